/*
 * Holds the non-template parts of the serial box loop: the paired time stamps, the count limit,
 * and the watchdog and unknown-state messages. The templates in the header call these with a box
 * and its style.
 */
#include "foundation/diagnostics.h"
#include "drivers/input_boxes/serial_box_pattern.h"

#include <cstdio>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

void dulo_box_mark_time(timeval *timestamp, timeval *mark) {
  gettimeofday(timestamp, nullptr);
  *mark = dulo_deadline_now();
}

int dulo_box_limit_count(const char *class_name, int asked, int max, const char *what) {
  if (asked > max) {
    dulo_diagnostic("%s: Can only support %d %s, not %d\n", class_name, max, what, asked);
    return max;
  }
  // A count within range passes unchanged. Asked 10 with max 8 prints the line and gives 8; -3
  // gives 0 with no message.
  return asked < 0 ? 0 : asked;
}

namespace {

void flush_if_connected(dulo_BaseClassUnique *box) {
  if (box->connection != nullptr && box->connection->connected()) box->connection->flush_outgoing();
}

}  // namespace

bool dulo_box_watchdog_fired(dulo_BaseClassUnique *box, const dulo_Box_Loop_Style &style,
                             const timeval &timestamp, const timeval &mark) {
  if (style.watchdog_usec == 0) return false;
  // The gap is measured on the deadline clock from the mark, and only a gap strictly greater than
  // the limit fires.
  if (dulo_TimevalDuration(dulo_deadline_now(), mark) <= style.watchdog_usec) return false;
  timeval now;
  gettimeofday(&now, nullptr);
  if (style.voice == dulo_BOX_SAY_IN_TEXT) {
    char text[dulo_MAX_TEXT_LEN];
    std::snprintf(text, sizeof text, "%sTimeout... current_time=%ld:%ld, timestamp=%ld:%ld",
                  style.text_prefix, static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec),
                  static_cast<long>(timestamp.tv_sec), static_cast<long>(timestamp.tv_usec));
    box->send_text_message(text, timestamp, dulo_TEXT_ERROR, 0);
  } else {
    dulo_diagnostic("%s failed to read... current_time=%ld:%ld, timestamp=%ld:%ld\n",
                    style.device_label, static_cast<long>(now.tv_sec),
                    static_cast<long>(now.tv_usec), static_cast<long>(timestamp.tv_sec),
                    static_cast<long>(timestamp.tv_usec));
    // This text is stamped with the current time, while the text voice above stamps it with the
    // box's timestamp.
    box->send_text_message("Too long since last report, resetting", now, dulo_TEXT_ERROR, 0);
  }
  // The message is flushed at once, because the caller goes on to reset the box.
  flush_if_connected(box);
  return true;
}

void dulo_box_unknown_state(dulo_BaseClassUnique *box, const dulo_Box_Loop_Style &style,
                            const timeval &timestamp) {
  if (style.voice == dulo_BOX_SAY_IN_TEXT) {
    char text[dulo_MAX_TEXT_LEN];
    std::snprintf(text, sizeof text, "%sUnknown mode (internal error)", style.text_prefix);
    box->send_text_message(text, timestamp, dulo_TEXT_ERROR, 0);
    flush_if_connected(box);
    return;
  }
  // The stderr voice sends nothing to the clients in this case, so there is nothing to flush.
  dulo_diagnostic("%s: Unknown mode (internal error)\n", style.class_name);
}
