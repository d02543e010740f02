// The focus drive of a Nikon microscope on a serial line (9600 baud, 8N1),
// in its short ASCII protocol (nikon_protocol.h).
//
// The focus position is analog channel 0; a client moves the focus with an
// analog-output change request on channel 0
// (drivers/instruments/analog_output_requests.h), which the drive accepts
// and later reports done: channel 0 then shows the position asked for.
//
// Every reset asks for the focus position and blocks the server loop for
// about 2 s. A drive that stays quiet is asked for its position every 10 s
// and reset when such a request finds the previous one unanswered and the
// drive quiet for more than 10 s (about 20 s after its last reply). Every
// wait runs on the time seam.
//
// Configuration line (docs/configuration.md):
//   dulo_Nikon_Controls name port
#ifndef DULO_DRIVERS_INSTRUMENTS_NIKON_NIKON_H
#define DULO_DRIVERS_INSTRUMENTS_NIKON_NIKON_H

#include <sys/time.h>

#include "core/analog_output.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/instruments/analog_output_requests.h"
#include "drivers/instruments/nikon/nikon_protocol.h"
#include "drivers/instruments/poll_watchdog.h"

class dulo_Nikon_Controls : public dulo_Serial_Analog,
                            public dulo_Analog_Output,
                            private dulo_Output_Actuator {
 public:
  // Opens the port and registers the request handlers; the first pass
  // resets the drive.
  dulo_Nikon_Controls(const char *name, dulo_Connection *c, const char *port);

  // State: -1 resetting, 0 waiting for a reply's first character, 1
  // reading a reply.
  void mainloop() override;

  // Reads the focus position. 0 (state 0) or -1 (still resetting).
  virtual int reset();
  // 1 when it read and acted on one reply, else 0.
  virtual int get_report();
  // Moves the focus (channel 0 only) to `value`. 0 when the command left
  // the port; -1 after an error text (a channel other than 0, a value the
  // command cannot carry) or a line on the diagnostic stream (a failed
  // write).
  virtual int set_channel(int channel, double value);
  // Every channel / those that changed, stamped with `timestamp`. These
  // hide the bases' operations of the same names on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
#pragma GCC diagnostic pop

  static constexpr int kBufferSize = 512;
  char buffer[kBufferSize + 1] = {};  // the reply being read, NUL after it
  int buffer_count = 0;
  timeval timestamp = {0, 0};       // real time of the reply being read / last reset
  dulo_Poll_Watchdog watchdog;      // marked with `timestamp`
  double requested_focus = 0;       // the last position asked for (or read at reset)

 private:
  // dulo_Output_Actuator: set_channel.
  void move_channel(int channel, double value) override;
  void report_all() override;
  timeval request_time() const override { return timestamp; }

  // Writes `text` whole; false otherwise.
  bool send(const char *text);
  // The parser's complaint about `text`, if any, on the diagnostic stream.
  void say_problem(const dulo_nikon::Parsed &p, const char *text);
  int read_failed();
  void mark_time();
  void text(const char *message, dulo_TEXT_SEVERITY severity);
  void warning(const char *message) { text(message, dulo_TEXT_WARNING); }
  void error(const char *message) { text(message, dulo_TEXT_ERROR); }

  dulo_Analog_Output_Requests requests_;
};

#endif
