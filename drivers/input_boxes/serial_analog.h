// The base of analog devices on a serial line: it opens and owns the port.
// A driver derives from it, keeps its read state in `state` and writes its
// own mainloop(), which this base leaves abstract.
#ifndef DULO_DRIVERS_INPUT_BOXES_SERIAL_ANALOG_H
#define DULO_DRIVERS_INPUT_BOXES_SERIAL_ANALOG_H

#include <sys/time.h>

#include <string>

#include "core/analog.h"
#include "foundation/serial_port.h"

class dulo_Serial_Analog : public dulo_Analog {
 public:
  // Opens `port` with the given settings (see dulo_open_commport). Never
  // fails outright: a port that cannot be opened leaves port_fd -1, and
  // reopen_port() tries again later.
  dulo_Serial_Analog(const char *name, dulo_Connection *c, const char *port, int baud = 9600,
                     int bits = 8, dulo_SER_PARITY parity = dulo_SER_PARITY_NONE,
                     bool rtscts = false);
  // Closes the port.
  ~dulo_Serial_Analog() override;

  int port_fd = -1;
  int state = 0;

 protected:
  // True when the port is open. When it is not, tries to open it again, at
  // most once a second on the deadline clock, so that a driver whose device
  // is missing neither floods its log nor spins; false until that succeeds.
  bool reopen_port();

  const std::string &port_name() const { return port_name_; }

 private:
  std::string port_name_;
  int baud_;
  int bits_;
  dulo_SER_PARITY parity_;
  bool rtscts_;
  timeval last_try_ = {0, 0};  // deadline clock
};

#endif
