// The BG Systems CerealBox on a serial line: up to 24 buttons, 8 analog
// inputs and 8 rotary encoders, published under one device name as button,
// analog and dial reports on one connection.
//
// The box is polled: reset() identifies it ("T"), tells it which inputs to
// send and asks for the first report; every complete report is answered at
// once with the next poll. The read loop is the serial-input-box pattern
// (serial_box_pattern.h) with a 2 s watchdog; the byte protocol is in
// cerealbox_protocol.h. A failed read or write is a device failure: one
// line, the port closed and reopened a second later (dulo_Serial_Analog).
//
// Configuration line:
//   dulo_CerealBox <name> <port> <baud> <buttons> <channels> <encoders>
#ifndef DULO_DRIVERS_INPUT_BOXES_CEREALBOX_CEREALBOX_H
#define DULO_DRIVERS_INPUT_BOXES_CEREALBOX_CEREALBOX_H

#include <sys/time.h>

#include "core/button.h"
#include "core/dial.h"
#include "drivers/input_boxes/cerealbox/cerealbox_protocol.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"

class dulo_CerealBox : public dulo_Serial_Analog, public dulo_Button_Filter, public dulo_Dial {
 public:
  // Counts above 24 buttons, 8 channels, 8 encoders are cut (with a line on
  // stderr each); negative counts count as 0. The first mainloop resets.
  dulo_CerealBox(const char *name, dulo_Connection *c, const char *port, int baud, int numbuttons,
                 int numchannels, int numencoders);

  // One turn of the serial-input-box pattern.
  void mainloop() override;

  // Zeroes the current and previous states of the configured buttons and
  // channels and the configured dial deltas.
  virtual void clear_values();
  // Identifies and configures the box; blocks up to 4 s (two 2-s waits on
  // the deadline clock). 0 (state syncing), or -1 (state stays resetting).
  virtual int reset();
  // 1 when it decoded and sent a complete report during this call, else 0.
  virtual int get_report();
  // Every report of the three bases carries `timestamp`: analog values that
  // changed, changed buttons (without the toggle filter), dials that turned.
  // These two hide the bases' operations of the same names on purpose; those
  // stay reachable by their qualified names (dulo_Dial::report()).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  // The same, but every analog value and every dial.
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  int num_buttons = 0;
  int num_channels = 0;
  int num_encoders = 0;
  int expected_length = 0;
  unsigned char buffer[512] = {};
  int buffer_count = 0;
  timeval timestamp = {0, 0};      // real time, carried by the reports
  timeval watchdog_mark = {0, 0};  // the same moment on the deadline clock

 private:
  dulo_cerealbox::Counts counts() const { return {num_buttons, num_channels, num_encoders}; }
  int write_bytes(const unsigned char *bytes, size_t length);
  // Reads an answer of `length` bytes within the answer time-out. 0; -1 with
  // a line for no answer ("No <what> from box") or a short one; -1 after
  // device_failed(read_error) for a read error.
  int read_answer(unsigned char *answer, size_t length, const char *what, const char *read_error);
  void decode(const dulo_cerealbox::Report &r);
  // A read error while streaming: the text message, then the device failure
  // (port closed, reopened a second later), then resetting. 0.
  int read_failed();
};

#endif
