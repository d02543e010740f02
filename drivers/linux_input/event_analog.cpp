/*
 * Opens the event file at construction and reads whole input_event records from it through the
 * shared record reader. state is -1 while a file is open and -2 otherwise. When the file ends or
 * fails, read_available_data sends one diagnostic and one error text message, closes the file and
 * sets state to -2, so later reads return 0.
 */
#include "drivers/linux_input/event_analog.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "drivers/linux_input/event_nodes.h"
#include "foundation/diagnostics.h"
#include "foundation/event_reader.h"

dulo_Event_Analog::dulo_Event_Analog(const char *name, dulo_Connection *c, const char *path)
    : dulo_Analog(name, c), event_data(16, input_event{}) {
  if (path == nullptr) {
    dulo_diagnostic("dulo_Event_Analog: No file name.\n");
    state = -2;
    return;
  }
  device_fd = dulo_Event::dulo_open_event(path);
  if (device_fd == -1) {
    dulo_diagnostic("dulo_Event_Analog: Failed to open event interface file.\n");
    state = -2;
  } else {
    state = -1;
  }
  gettimeofday(&report_time, nullptr);
}

dulo_Event_Analog::~dulo_Event_Analog() {
  if (device_fd != -1) dulo_Event::dulo_close_event(device_fd);
  device_fd = -1;
}

int dulo_Event_Analog::read_available_data() {
  // A batch larger than this would hold a client's worth of motion for long.
  if (max_events == 0 || max_events > 4096) max_events = 16;
  event_data.resize(static_cast<size_t>(max_events), input_event{});
  if (device_fd < 0) return 0;
  const dulo_input::ReadResult r = dulo_input::read_records(
      device_fd, event_data.data(), sizeof(input_event), static_cast<int>(max_events));
  switch (r.status) {
    case dulo_input::ReadStatus::kNothing:
      return 0;
    case dulo_input::ReadStatus::kShort:
    case dulo_input::ReadStatus::kRecords:
      // A trailing part of a record is discarded, with a line on stderr, and only whole records
      // are counted.
      if (r.dropped_bytes > 0) {
        dulo_diagnostic("dulo_Event_Analog: dropped a partial event record (%d bytes)\n",
                        r.dropped_bytes);
      }
      return r.records;
    case dulo_input::ReadStatus::kEnd:
    case dulo_input::ReadStatus::kError:
      break;
  }
  // Said once: the file is closed and not read again.
  char text[256];
  std::snprintf(text, sizeof text, "dulo_Event_Analog: Lost the event file (%s)",
                r.status == dulo_input::ReadStatus::kEnd ? "end of file" : std::strerror(r.error));
  dulo_diagnostic("%s\n", text);
  send_text_message(text, dulo_zero_time(), dulo_TEXT_ERROR, 0);
  // Flushes when a client is connected, so the text message goes out without waiting for a later
  // pass.
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
  dulo_Event::dulo_close_event(device_fd);
  device_fd = -1;
  state = -2;
  return 0;
}
