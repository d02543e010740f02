#include "foundation/diagnostics.h"
#include "drivers/input_boxes/serial_box_pattern.h"

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

void dulo_box_mark_time(timeval *timestamp, timeval *mark) {
  gettimeofday(timestamp, nullptr);
  *mark = dulo_deadline_now();
}

bool dulo_box_watchdog_fired(dulo_BaseClassUnique *box, const dulo_Box_Loop_Style &style,
                             const timeval &timestamp, const timeval &mark) {
  if (dulo_TimevalDuration(dulo_deadline_now(), mark) <= style.watchdog_usec) return false;
  timeval now;
  gettimeofday(&now, nullptr);
  dulo_diagnostic("%s failed to read... current_time=%ld:%ld, timestamp=%ld:%ld\n",
               style.device_label, static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec),
               static_cast<long>(timestamp.tv_sec), static_cast<long>(timestamp.tv_usec));
  box->send_text_message("Too long since last report, resetting", now, dulo_TEXT_ERROR, 0);
  if (box->connection != nullptr && box->connection->connected()) box->connection->flush_outgoing();
  return true;
}
