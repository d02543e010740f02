// The Biosciences Tools temperature controller on a serial line (115200
// baud, 8N1, RTS/CTS handshake).
//
// Clients set its two reference temperatures (analog outputs 0 and 1, in
// degrees) and switch its temperature control (output 2: 0 off, anything
// else on) with analog-output requests (see
// drivers/instruments/analog_output_requests.h). A set point goes out
// rounded to the nearest tenth of a degree; one the command cannot carry
// (below 0, above 999.9) is refused with an error text and nothing is sent.
// The six temperatures are read in turn, one request outstanding, and
// reported as analog channels 0-5, one report per reading; the control
// status is button 0.
//
// A reading that is not one, a reply of 127 characters without its carriage
// return, a failed request, a read error or 2 s without a reading reset the
// controller: the reset sends both reference temperatures and the control
// status again from the outputs. A reset blocks the server loop for 200 ms;
// every wait runs on the time seam. The command language is in
// biosciences_protocol.h.
//
// Configuration line (docs/configuration.md):
//   dulo_BiosciencesTools name port temp1 temp2 control_on
#ifndef DULO_DRIVERS_INSTRUMENTS_BIOSCIENCES_BIOSCIENCES_H
#define DULO_DRIVERS_INSTRUMENTS_BIOSCIENCES_BIOSCIENCES_H

#include <sys/time.h>

#include "core/analog_output.h"
#include "core/button.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/instruments/analog_output_requests.h"
#include "drivers/instruments/biosciences/biosciences_protocol.h"

class dulo_BiosciencesTools : public dulo_Serial_Analog,
                              public dulo_Analog_Output,
                              public dulo_Button_Filter,
                              private dulo_Output_Actuator {
 public:
  // Opens the port and registers the request handlers; the first pass of
  // mainloop() resets the controller. A set point the command cannot carry
  // is said on stderr and not sent by resets until a client sets another.
  dulo_BiosciencesTools(const char *name, dulo_Connection *c, const char *port, float temp1,
                        float temp2, bool control_on);

  // State: -1 resetting, 0 waiting for a reading's first character, 1
  // reading the rest of it.
  void mainloop() override;

  // Sends the set points and the control status, asks for temperature 1.
  // 0 (state 0) or -1 (state -1).
  virtual int reset();
  // 1 when it completed and reported one reading, else 0.
  virtual int get_report();
  // The temperatures (changed only) / all of them, then the button if it
  // changed, all stamped with `timestamp`. These hide the bases' operations
  // of the same names on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
#pragma GCC diagnostic pop

  // Output `index` to `value`: 0 and 1 send a reference temperature, 2 the
  // control status (and sets button 0). False, with nothing sent and the
  // output unchanged, for another index or a set point that cannot be sent.
  bool set_specified_channel(int index, double value);
  // Each true when the whole command was written (a set point that cannot
  // be sent is not written).
  bool set_reference_temperature(int channel, double degrees);  // channel 1 or 2
  bool set_control_status(bool on);
  bool request_temperature(int channel);  // 1-6

  char buffer[dulo_bios::kMaxReply + 1] = {};  // the reply being read, NUL-terminated
  int buffer_count = 0;
  timeval timestamp = {0, 0};      // real time of the reading being read / last reset
  timeval watchdog_mark = {0, 0};  // the same moment on the deadline clock
  int current_channel = 0;         // 0-5: the temperature whose reading is awaited

 private:
  // dulo_Output_Actuator.
  void move_channel(int channel, double value) override;
  void report_all() override;
  timeval request_time() const override { return timestamp; }

  bool send(const dulo_bios::Command &c);
  // A command of the reset not written: the line on stderr, the port closed.
  void write_failed(const char *text);
  int read_failed();
  void mark_time();
  void warning(const char *text);
  void error(const char *text);

  dulo_Analog_Output_Requests requests_;
  // What each output was before a request changed it: a refused set point
  // puts it back.
  double accepted_[3] = {};
};

#endif
