#include "foundation/diagnostics.h"
#include "drivers/input_boxes/serial_analog.h"

#include <cstdio>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

constexpr uint64_t kReopenPause = 1000000;  // us on the deadline clock

}  // namespace

dulo_Serial_Analog::dulo_Serial_Analog(const char *name, dulo_Connection *c, const char *port,
                                       int baud, int bits, dulo_SER_PARITY parity, bool rtscts)
    : dulo_Analog(name, c),
      port_name_(port != nullptr ? port : ""),
      baud_(baud),
      bits_(bits),
      parity_(parity),
      rtscts_(rtscts) {
  port_fd = dulo_open_commport(port_name_.c_str(), baud_, bits_, parity_, rtscts_);
  last_try_ = dulo_deadline_now();
  if (port_fd < 0) {
    dulo_diagnostic("dulo_Serial_Analog: Cannot open serial port %s; trying again every %d ms\n",
                 port_name_.c_str(), static_cast<int>(kReopenPause / 1000));
  }
}

dulo_Serial_Analog::~dulo_Serial_Analog() {
  if (port_fd >= 0) dulo_close_commport(port_fd);
}

bool dulo_Serial_Analog::reopen_port() {
  if (port_fd >= 0) return true;
  const timeval now = dulo_deadline_now();
  if (dulo_TimevalDuration(now, last_try_) < kReopenPause) return false;
  last_try_ = now;
  port_fd = dulo_open_commport(port_name_.c_str(), baud_, bits_, parity_, rtscts_);
  if (port_fd >= 0) dulo_diagnostic("dulo_Serial_Analog: opened %s\n", port_name_.c_str());
  return port_fd >= 0;
}
