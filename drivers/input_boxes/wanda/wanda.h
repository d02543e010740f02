// The Wanda wand: a two-axis thumb joystick (analog channels 0 and 1 in
// [-1, 1]) and three buttons on a 7-bit serial line (wanda_protocol.h).
//
// No reset and no read states: every pass parses what has arrived. The
// first two bytes are the wand's "M3"; after that, bytes are synchronised
// on the first-byte bit and decoded packet by packet. A joystick that has
// not reported for 0.2 s (deadline clock) is set back to the centre.
// The report rate is taken and not used. DBUG_WANDA in the environment
// switches on debug lines.
//
// Configuration line:
//   dulo_Wanda <name> <port> <baud> <report_rate>
#ifndef DULO_DRIVERS_INPUT_BOXES_WANDA_WANDA_H
#define DULO_DRIVERS_INPUT_BOXES_WANDA_WANDA_H

#include <sys/time.h>

#include "core/button.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/wanda/wanda_protocol.h"

class dulo_Wanda : public dulo_Serial_Analog, public dulo_Button_Filter {
 public:
  dulo_Wanda(const char *name, dulo_Connection *c, const char *port, int baud,
             double update_rate);

  void mainloop() override;
  void report_new_button_info();
  void report_new_valuator_info();

  static bool dbug_wanda;  // DBUG_WANDA was set at start

  unsigned char read_buffer[1024] = {};
  int read_count = 0;
  bool expect_id = true;
  int packet_pos = 0;
  double last_valuator_time = 0;  // seconds, real time

 private:
  void drop_front(int n);
  timeval valuator_mark_ = {0, 0};  // the last joystick report, deadline clock
  bool read_error_said_ = false;
};

// Debug: each byte's eight bits, most significant first, on one line.
void print_bits(const unsigned char *bytes, int count);

#endif
