// The ad-box: a polled serial box with 16 or 24 digital inputs (buttons)
// and 6 or 8 analog inputs of 10 bits (channels in [0, 1]), its model found
// by the length of its answer to "U" (adbox_protocol.h).
//
// The driver opens its port itself. Nothing in it waits: detection sends
// "U" and counts the bytes that come until the line has been quiet for
// 200 ms; a box not found is asked again a second later. Once found, one
// "U" is always outstanding: each pass takes what has come of its answer,
// and a complete answer is reported and answered with the next "U". An
// answer that stops short for 200 ms sends the driver back to detection.
// A port that could not be opened leaves the driver inert.
//
// Configuration line:
//   dulo_ADBox <name> <port> <baud>
#ifndef DULO_DRIVERS_INPUT_BOXES_ADBOX_ADBOX_H
#define DULO_DRIVERS_INPUT_BOXES_ADBOX_ADBOX_H

#include <sys/time.h>

#include "core/analog.h"
#include "core/button.h"
#include "drivers/input_boxes/adbox/adbox_protocol.h"
#include "drivers/serial_line.h"

class dulo_ADBox : public dulo_Analog, public dulo_Button_Filter {
 public:
  dulo_ADBox(const char *name, dulo_Connection *c, const char *port, int baud);
  ~dulo_ADBox() override;

  void mainloop() override;

  dulo_Serial_Line &serial_line() { return line_; }

 private:
  dulo_Serial_Line line_;

 public:
  int ready = 0;
  int &port_fd = line_.fd;  // -1 when the port did not open
  timeval timestamp = {0, 0};
  unsigned char buffer[256] = {};
  int byte_count = 0;  // answer length once detected; 0 while undetected
  int digital_bytes = 0;
  int history[dulo_adbox::kMaxChannels][dulo_adbox::kHistory] = {};
  int history_index = 0;

 private:
  void detect();
  void poll();
  bool send_poll();
  // True once an answer window of `window_ms` (with its real-time floor
  // under a test's scale) has passed since `since_mark` on the deadline
  // clock.
  static bool quiet_for(const timeval &since_mark, double window_ms);
  void mark(timeval *mark);

  bool detecting_ = false;      // a detection "U" is out
  int received_ = 0;            // bytes of the answer being read
  timeval last_byte_mark_ = {0, 0};
  timeval next_detect_ = {0, 0};  // deadline clock
};

#endif
