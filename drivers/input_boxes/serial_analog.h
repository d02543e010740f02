// The base of analog devices on a serial line: it opens and owns the port
// (a dulo_Serial_Line, serial_line.h; `port_fd` is its descriptor). A driver
// derives from it, keeps its read state in `state` and writes its own
// mainloop(), which this base leaves abstract.
//
// A failed read or write is a failure of the device: the driver calls
// device_failed(), which prints one line and closes the port; reopen_port()
// opens it again a second later at the earliest.
#ifndef DULO_DRIVERS_INPUT_BOXES_SERIAL_ANALOG_H
#define DULO_DRIVERS_INPUT_BOXES_SERIAL_ANALOG_H

#include <cstddef>
#include <string>

#include "core/analog.h"
#include "drivers/serial_line.h"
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

 private:
  dulo_Serial_Line line_;  // before port_fd, which refers to it

 public:
  // The line's descriptor (-1 while closed).
  int &port_fd = line_.fd;
  int state = 0;

  // The line itself: its read steps, and the seams tests and fuzzers use.
  dulo_Serial_Line &serial_line() { return line_; }

 protected:
  // True when the port is open. When it is not, tries to open it again, at
  // most once a second on the deadline clock, so that a driver whose device
  // is missing neither floods its log nor spins; false until that succeeds.
  bool reopen_port();
  // A failed read or write: `what` and the system error in perror's form,
  // then the port is closed and reopened no sooner than a second later.
  void device_failed(const char *what);

  // The one way drivers write to the port: the result of one write() of the
  // bytes through the line. Tests override it to make writes fail.
  virtual int write_port(const unsigned char *bytes, size_t length);
  int write_port(const char *text);  // a NUL-terminated text

  const std::string &port_name() const { return line_.path(); }
};

#endif
