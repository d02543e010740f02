#include "foundation/diagnostics.h"
#include "drivers/trackers/tracker_serial.h"

#include <cstdio>
#include <cstring>

#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

constexpr uint64_t kRecoveryPause = 1000000;  // us on the deadline clock
constexpr int kMaxReportsPerPass = 256;       // records handled in one pass

}  // namespace

dulo_Tracker_Serial::dulo_Tracker_Serial(const char *name, dulo_Connection *c, const char *port,
                                         long baud)
    : dulo_Tracker(name, c), port_name_(port != nullptr ? port : ""), baud_(baud) {
  port_fd = dulo_open_commport(port_name_.c_str(), baud_, 8, dulo_SER_PARITY_NONE, false);
  if (port_fd < 0) {
    dulo_diagnostic("dulo_Tracker_Serial: Cannot open serial port %s; trying again every %d ms\n",
                 port_name_.c_str(), static_cast<int>(kRecoveryPause / 1000));
    state = dulo_TRACKER_FAIL;
    recovery_started_ = true;
    failed_at_ = dulo_deadline_now();
  }
}

dulo_Tracker_Serial::~dulo_Tracker_Serial() {
  if (port_fd >= 0) dulo_close_commport(port_fd);
}

void dulo_Tracker_Serial::mainloop() {
  server_mainloop();
  switch (state) {
    case dulo_TRACKER_RESETTING:
      reset();
      break;
    case dulo_TRACKER_SYNCING:
    case dulo_TRACKER_AWAITING_STATION:
    case dulo_TRACKER_PARTIAL:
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
      if (!warned_state_) {
        dulo_diagnostic("dulo_Tracker_Serial: %s: unknown state %d (internal error)\n",
                     device_name(), state);
        warned_state_ = true;
      }
      break;
  }
}

void dulo_Tracker_Serial::recover() {
  const timeval now = dulo_deadline_now();
  if (!recovery_started_) {
    if (port_fd >= 0) dulo_close_commport(port_fd);
    port_fd = -1;
    recovery_started_ = true;
    failed_at_ = now;
    dulo_diagnostic("dulo_Tracker_Serial: %s failed; reopening %s in %d ms\n", device_name(),
                 port_name_.c_str(), static_cast<int>(kRecoveryPause / 1000));
    send_text("Tracker failed, reopening its serial port", dulo_TEXT_ERROR);
    return;
  }
  if (dulo_TimevalDuration(now, failed_at_) < kRecoveryPause) return;
  port_fd = dulo_open_commport(port_name_.c_str(), baud_, 8, dulo_SER_PARITY_NONE, false);
  if (port_fd < 0) {
    failed_at_ = now;  // stays failed; tried again after another pause
    return;
  }
  recovery_started_ = false;
  read_count = 0;
  state = dulo_TRACKER_RESETTING;
  dulo_diagnostic("dulo_Tracker_Serial: %s: reopened %s, resetting\n", device_name(),
               port_name_.c_str());
}

int dulo_Tracker_Serial::write_port(const unsigned char *bytes, size_t length) {
  return dulo_write_characters(port_fd, bytes, length);
}

int dulo_Tracker_Serial::write_port(const char *text) {
  return write_port(reinterpret_cast<const unsigned char *>(text), std::strlen(text));
}

void dulo_Tracker_Serial::send_text(const char *text, int severity) {
  send_text_message(text, dulo_zero_time(), severity, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}
