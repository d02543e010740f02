/*
 * Runs the 5DT glove as a three-state machine driven by mainloop: state -1 reopens the port and
 * resets the glove, state 0 prepares the next report, and state 1 collects report bytes into
 * buffer and sends the decoded channels. Wired gloves are identified with "A" and "G" and then
 * polled with "C" (mode 1) or left streaming after "D" (mode 2). Wireless gloves are only listened
 * to, locking on first to a header byte and then to a capability byte. The fields wireless, mode
 * and expected_length are fixed in the constructor and steer every later step, and timestamp and
 * watchdog_mark are restamped when a report starts, so the watchdog measures silence while
 * reading.
 */
#include "drivers/input_boxes/5dt/5dt.h"

#include <cstdio>
#include <new>

#include "drivers/input_boxes/serial_box_pattern.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_fivedt;

namespace {

// Bound on each wait for an answer byte during a wired or wireless reset.
constexpr double kAnswerTimeoutMs = 2000;
// A glove silent for 2 s while reading is reset; the loop's messages go
// to the clients as text.
const dulo_Box_Loop_Style kLoopStyle = {"dulo_5dt", "5dt", 2000000, dulo_BOX_SAY_IN_TEXT,
                                        "dulo_5dt::mainloop: "};

}  // namespace

dulo_5dt::dulo_5dt(const char *name, dulo_Connection *c, const char *port, int baud, int mode_,
                   bool tenbytes)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false) {
  // A 9600-baud line always means the receive-only wireless glove, which forces ten-byte reports
  // and mode 2 below; e.g. baud 9600, mode 1 and tenbytes false give wireless, mode 2 and
  // expected_length 10.
  wireless = baud == kWirelessBaud;
  ten_byte_reports = tenbytes || wireless;
  channel_count = num_channels;
  clear_values();
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  // Starting at -1 makes the first mainloop pass reset the glove.
  glove_state = -1;
  mode = wireless ? 2 : mode_;
  expected_length = ten_byte_reports ? 10 : 9;
}

void dulo_5dt::say(const char *text, int severity) {
  send_text_message(text, timestamp, severity, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_5dt::clear_values() {
  dulo_box_clear(this, num_channels);
}

int dulo_5dt::send_command(const unsigned char *data, int length) {
  // A short write counts as a failure just as an error does, and callers treat -1 as a reason to
  // stay or go back to resetting.
  if (write_port(data, static_cast<size_t>(length)) == length) return 0;
  device_failed("dulo_5dt: Cannot write to the glove");
  return -1;
}

int dulo_5dt::reset() {
  // A failed reopen leaves the state at -1, so the next mainloop pass tries again.
  if (!reopen_port()) return -1;
  return wireless ? reset_wireless() : reset_wired();
}

int dulo_5dt::reset_wired() {
  // Stale bytes are dropped before each command so the answer read next belongs to that command.
  serial_line().flush_input();
  if (send_command(reinterpret_cast<const unsigned char *>("A"), 1) != 0) return -1;
  dulo_SleepMsecs(100);
  unsigned char answer[kInfoLength] = {};
  int got = serial_line().read_answer(answer, 1, kAnswerTimeoutMs);
  // Zero bytes (a timeout) is only reported as text; a negative count is also a device failure.
  if (got <= 0) {
    say("dulo_5dt: Unable to read from the glove\n", dulo_TEXT_ERROR);
    if (got < 0) device_failed("dulo_5dt: Unable to read from the glove");
    return -1;
  }
  if (answer[0] != kInitAnswer) {
    say("dulo_5dt: Cannot get response on init command", dulo_TEXT_ERROR);
    return -1;
  }
  serial_line().flush_input();
  if (send_command(reinterpret_cast<const unsigned char *>("G"), 1) != 0) return -1;
  dulo_SleepMsecs(100);
  got = serial_line().read_answer(answer, kInfoLength, kAnswerTimeoutMs);
  // Anything shorter than the full 32 bytes is rejected, since decode_info needs all of them.
  if (got < static_cast<int>(kInfoLength)) {
    say("dulo_5dt: Cannot get info. from the glove", dulo_TEXT_ERROR);
    if (got < 0) device_failed("dulo_5dt: Cannot get info. from the glove");
    return -1;
  }
  Info info;
  if (!decode_info(answer, kInfoLength, &info)) {
    say("dulo_5dt: Cannot get good header on info command", dulo_TEXT_ERROR);
    return -1;
  }
  char text[128];
  std::snprintf(text, sizeof text, "dulo_5dt: glove \"%s\"version %d.%d\n", info.name.c_str(),
                info.major, info.minor);
  say(text, dulo_TEXT_NORMAL);
  say(info.right ? "A right glove is ready" : "A left glove is ready", dulo_TEXT_NORMAL);
  say(info.pitch_and_roll ? "Pitch and Roll are available" : "Pitch and Roll are not available",
      dulo_TEXT_NORMAL);
  // Only mode 2 sends "D" to start streaming; mode 1 asks for each report from syncing instead.
  if (mode == 2 && send_command(reinterpret_cast<const unsigned char *>("D"), 1) != 0) return -1;
  glove_state = 0;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

int dulo_5dt::reset_wireless() {
  // Cleared so the "ready and reporting" text is sent again for the first report after this reset.
  wireless_ready_sent = false;
  dulo_SleepMsecs(100);
  unsigned char b = 0;
  const int got = serial_line().read_answer(&b, 1, kAnswerTimeoutMs);
  if (got <= 0) {
    say("dulo_5dt: Unable to read from the glove\n", dulo_TEXT_ERROR);
    if (got < 0) device_failed("dulo_5dt: Unable to read from the glove");
    return -1;
  }
  // Any byte other than the header is dropped and 0 is returned with glove_state still -1, so the
  // hunt goes on one byte per pass.
  if (b != kHeader) return 0;  // not yet: the next pass looks again
  glove_state = 0;
  // The header is kept as the first buffer byte so syncing reads only the remaining bytes of that
  // report.
  buffer[0] = kHeader;
  buffer_count = 1;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  say("dulo_5dt: Got a possible header byte!", dulo_TEXT_NORMAL);
  return 0;
}

void dulo_5dt::read_failed() {
  say("Error reading the glove", dulo_TEXT_ERROR);
  device_failed("dulo_5dt: Error reading the glove");
  // Back to resetting, so the next pass reopens the port.
  glove_state = -1;
}

void dulo_5dt::syncing() {
  if (wireless) {
    // read_rest adds bytes until buffer_count reaches expected_length; kShort leaves the partial
    // report for the next pass.
    switch (serial_line().read_rest(buffer, &buffer_count, expected_length)) {
      case dulo_Serial_Line::Rest::kError:
        read_failed();
        return;
      case dulo_Serial_Line::Rest::kShort:
        return;
      case dulo_Serial_Line::Rest::kComplete:
        break;
    }
    // The report that confirmed the lock is checked only for its last byte and then discarded;
    // reading starts with the next report.
    if (capability_byte(buffer[expected_length - 1])) {
      say("Got capability byte as expected - switching into read mode.", dulo_TEXT_NORMAL);
      buffer_count = 0;
      glove_state = 1;
    } else {
      say("Got a header byte, but capability byte not found - resetting.", dulo_TEXT_WARNING);
      buffer_count = 0;
      glove_state = -1;
    }
    return;
  }
  // For a wired glove syncing only arms the next read: mode 1 asks for one report with "C", mode 2
  // is already streaming.
  switch (mode) {
    case 1:
      if (send_command(reinterpret_cast<const unsigned char *>("C"), 1) != 0) {
        glove_state = -1;
        return;
      }
      break;
    case 2:
      break;
    default:
      say("dulo_5dt::syncing : internal error : unknown state", dulo_TEXT_ERROR);
      std::printf("mode %d\n", mode);
      break;
  }
  buffer_count = 0;
  glove_state = 1;
}

void dulo_5dt::get_report() {
  // The count before the read tells whether this pass got the first bytes of a new report.
  const int before = buffer_count;
  const dulo_Serial_Line::Rest r = serial_line().read_rest(buffer, &buffer_count, expected_length);
  if (r == dulo_Serial_Line::Rest::kError) {
    read_failed();
    return;
  }
  // A report arriving in pieces is timed from its first piece, not its last.
  if (before == 0 && buffer_count > 0) dulo_box_mark_time(&timestamp, &watchdog_mark);
  if (r == dulo_Serial_Line::Rest::kShort) return;
  // A wrong header or capability byte throws the whole buffer away and resets, which for a
  // wireless glove means hunting for a header again.
  if (buffer[0] != kHeader) {
    say("Unexpected first character in report, resetting", dulo_TEXT_WARNING);
    glove_state = -1;
    buffer_count = 0;
    return;
  }
  if (wireless && !capability_byte(buffer[expected_length - 1])) {
    say("Unexpected last character in report, resetting", dulo_TEXT_WARNING);
    glove_state = -1;
    buffer_count = 0;
    return;
  }
  decode_report(buffer, values);
  if (wireless && !wireless_ready_sent) {
    // Byte 9 is the tenth report byte, present because wireless forces expected_length 10; 1 is
    // announced as a right glove, any other value as left.
    say(buffer[9] == 1 ? "A 'wireless-type' right glove is ready and reporting"
                       : "A 'wireless-type' left glove is ready and reporting",
        dulo_TEXT_NORMAL);
    wireless_ready_sent = true;
  }
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  // Mode 1 goes back to syncing to poll the next report with "C"; mode 2 empties the buffer and
  // stays reading the stream.
  switch (mode) {
    case 1:
      glove_state = 0;
      break;
    case 2:
      buffer_count = 0;
      break;
    default:
      say("dulo_5dt::get_report : internal error : unknown state", dulo_TEXT_ERROR);
      buffer_count = 0;
      break;
  }
}

void dulo_5dt::mainloop() {
  server_mainloop();
  if (wireless && !wireless_notice_sent) {
    say("Will connect to a receive-only 'wireless-type' glove - there may be a few warnings "
        "before we succeed.",
        dulo_TEXT_NORMAL);
    wireless_notice_sent = true;
  }
  switch (glove_state) {
    case 1:
      get_report();
      // The watchdog is consulted only when the read left the glove reading; a pass that already
      // fell back to resetting needs no timeout.
      if (glove_state == 1 &&
          dulo_box_watchdog_fired(this, kLoopStyle, timestamp, watchdog_mark)) {
        glove_state = -1;
      }
      break;
    case 0:
      syncing();
      break;
    case -1:
      if (reset() == -1) say("dulo_Analog_5dt: Cannot reset the glove!", dulo_TEXT_ERROR);
      break;
    default:
      dulo_box_unknown_state(this, kLoopStyle, timestamp);
      break;
  }
}

int dulo_5dt::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_5dt::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

namespace {

// Registers the config-line arguments port, baud, mode and the ten-byte flag, passed in that order
// to the constructor; the nothrow new yields null instead of throwing when allocation fails.
dulo_DeviceRegistration fivedt_registration(
    "dulo_5dt",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_int("mode"),
     dulo_arg_bool("ten_byte_reports")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_5dt(a.name(), c, a.text("port"), a.integer("baud"),
                                         a.integer("mode"), a.flag("ten_byte_reports"));
    });

}  // namespace
