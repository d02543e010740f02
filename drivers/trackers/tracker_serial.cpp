/*
 * Runs a serial-line tracker driver from the server loop. Each mainloop() pass dispatches on
 * `state`: to the driver's reset(), to draining parsed records through send_report(), or to
 * recover(). A read error in read_record_rest() moves the state to failed. recover() then closes
 * the line and reopens it on later passes. A successful reopen clears the record and hands back to
 * reset().
 */
#include "drivers/trackers/tracker_serial.h"

#include "foundation/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Only printed in the messages; no pause is timed in this file.
constexpr int kRecoveryPauseMs = 1000;  // the line's reopen pause, for messages
constexpr int kMaxReportsPerPass = 256;  // records handled in one pass

// Only the baud is set; every other line setting keeps its Settings default.
dulo_Serial_Line::Settings settings_for(long baud) {
  dulo_Serial_Line::Settings s;
  s.baud = baud;
  return s;
}

}  // namespace

dulo_Tracker_Serial::dulo_Tracker_Serial(const char *name, dulo_Connection *c, const char *port,
                                         long baud)
    : dulo_Tracker(name, c), line_(port, settings_for(baud)) {
  // A failed open sets recovery_started_, so the first recover() pass skips closing and messaging
  // and goes straight to reopening.
  if (!line_.open()) {
    dulo_diagnostic("dulo_Tracker_Serial: Cannot open serial port %s; trying again every %d ms\n",
                    line_.path().c_str(), kRecoveryPauseMs);
    state = dulo_TRACKER_FAIL;
    recovery_started_ = true;
  }
}

dulo_Tracker_Serial::~dulo_Tracker_Serial() = default;

void dulo_Tracker_Serial::mainloop() {
  server_mainloop();
  switch (state) {
    case dulo_TRACKER_RESETTING:
      reset();
      break;
    case dulo_TRACKER_SYNCING:
    case dulo_TRACKER_AWAITING_STATION:
    case dulo_TRACKER_PARTIAL:
      // Ends when get_report() has no whole record, or after 256 records in one pass. A failed
      // send is only logged, and the next record is still read.
      for (int i = 0; i < kMaxReportsPerPass && get_report() == 1; ++i) {
        if (send_report() != 0) {
          dulo_diagnostic("dulo_Tracker_Serial: %s: cannot send report\n", device_name());
        }
      }
      break;
    case dulo_TRACKER_FAIL:
      recover();
      break;
    default:
      // Warned once per tracker, so a bad state is not logged on every pass.
      if (!warned_state_) {
        dulo_diagnostic("dulo_Tracker_Serial: %s: unknown state %d (internal error)\n",
                     device_name(), state);
        warned_state_ = true;
      }
      break;
  }
}

void dulo_Tracker_Serial::recover() {
  // First pass in the failed state closes the line, tells the client and returns; reopening starts
  // on the next pass.
  if (!recovery_started_) {
    line_.fail();
    recovery_started_ = true;
    dulo_diagnostic("dulo_Tracker_Serial: %s failed; reopening %s in %d ms\n", device_name(),
                    line_.path().c_str(), kRecoveryPauseMs);
    send_text("Tracker failed, reopening its serial port", dulo_TEXT_ERROR);
    return;
  }
  // On failure, state and recovery_started_ stay as they are, so each later pass calls reopen()
  // again.
  if (!line_.reopen()) return;  // tried again after another pause
  recovery_started_ = false;
  // A record half-read before the failure is dropped, so the driver starts from an empty buffer.
  read_count = 0;
  state = dulo_TRACKER_RESETTING;
  dulo_diagnostic("dulo_Tracker_Serial: %s: reopened %s, resetting\n", device_name(),
                  line_.path().c_str());
}

int dulo_Tracker_Serial::write_port(const unsigned char *bytes, size_t length) {
  return line_.write(bytes, length);
}

int dulo_Tracker_Serial::write_port(const char *text) {
  return write_port(reinterpret_cast<const unsigned char *>(text), std::strlen(text));
}

void dulo_Tracker_Serial::send_text(const char *text, int severity) {
  send_text_message(text, dulo_zero_time(), severity, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

dulo_Serial_Line::Rest dulo_Tracker_Serial::read_record_rest(int wanted, const char *error_text) {
  // Keeps the request within read_buffer: a wanted of 600 is read as 512.
  if (wanted > dulo_TRACKER_SERIAL_BUFFER) wanted = dulo_TRACKER_SERIAL_BUFFER;
  const dulo_Serial_Line::Rest r = line_.read_rest(read_buffer, &read_count, wanted);
  // Only an error changes the state; other results go back to the caller.
  if (r == dulo_Serial_Line::Rest::kError) {
    send_text(error_text, dulo_TEXT_ERROR);
    state = dulo_TRACKER_FAIL;
  }
  return r;
}
