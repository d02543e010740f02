// The Tektronix 4662 interactive digital plotter on a serial line, as a
// poser and a tracker under one name.
//
// Clients send the pen position they want as a poser pose request (metres:
// x along 0.381 m, y along 0.254 m; z and the orientation are kept but not
// used); the request is clamped to the plotter's surface and the pen moves
// there. The driver keeps asking the plotter where the pen is (graphic-input
// mode, one request outstanding, about four times a second while nothing
// else is asked) and reports that as sensor 0 of a tracker, z 0, identity
// orientation. A pose request of the wrong length or with a value that is
// not a number is refused with two (one) lines on stderr. Velocity requests
// are kept and move nothing.
//
// A reset turns the plotter on, resets it and reads the pen once, waiting up
// to 1 s for its reply, and blocks the server loop for that long; without a
// valid reply the next pass resets again. A read error, or 5 s without a
// reply while running, resets. A port that cannot be opened is tried again
// once a second; without a connection or a port name the device stays
// failed. Every wait runs on the time seam. The bytes are in
// tek4662_protocol.h.
//
// Configuration line (docs/configuration.md):
//   dulo_Poser_Tek4662 name port baud bits parity
#ifndef DULO_DRIVERS_INSTRUMENTS_TEK4662_TEK4662_H
#define DULO_DRIVERS_INSTRUMENTS_TEK4662_TEK4662_H

#include <sys/time.h>

#include "core/poser.h"
#include "core/tracker.h"
#include "drivers/instruments/tek4662/tek4662_protocol.h"
#include "drivers/serial_line.h"
#include "foundation/serial_port.h"

class dulo_Poser_Tek4662 : public dulo_Poser, public dulo_Tracker {
 public:
  dulo_Poser_Tek4662(const char *name, dulo_Connection *c, const char *port, int baud = 1200,
                     int bits = 8, dulo_SER_PARITY parity = dulo_SER_PARITY_NONE);

  // By status: 0 resets, 1 and 2 run one step of the reading loop, -1
  // nothing.
  void mainloop() override;

  // The request handlers, with `userdata` the device; public so that tests
  // and fuzzers can feed them payloads. 0, or -1 for a refused request.
  static int handle_change_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_vel_change_message(void *userdata, dulo_HANDLERPARAM p);

  // One step of the reading loop (status 1 or 2): a pending move, the
  // reply, a poll, the time-out. 1 when it completed a reply, else 0.
  int run_step();

  dulo_Serial_Line &serial_line() { return line_; }

 private:
  dulo_Serial_Line line_;  // before port_fd, which refers to it

 public:
  int &port_fd = line_.fd;  // -1 while the port is closed
  // -1 failed for good, 0 resetting, 1 waiting for a reply, 2 reading one.
  int status = -1;
  uint8_t buffer[dulo_tek::kGinReplyLength] = {};  // the reply being read
  int buffer_count = 0;
  bool move_pending = false;      // a requested position waits to be sent
  int requests_outstanding = 0;   // graphic-input requests not yet answered
  timeval timestamp = {0, 0};     // real time the last reply began / the reset read it
  timeval watchdog_mark = {0, 0};  // the same moment on the deadline clock

 private:
  void reset();
  // The pen at (x, y) counts becomes the tracker's sensor 0, reported.
  void report_pen(int x, int y);
  bool write_bytes(const uint8_t *bytes, size_t length);
  void mark_time();
  void error_text(const char *text, const timeval &when);
};

#endif
