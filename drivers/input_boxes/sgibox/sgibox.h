// The SGI button box (32 lit buttons) and dial box (8 knobs) on a serial
// line, 9600 8N1 (sgibox_protocol.h). Buttons are 32 buttons; each knob is
// both a dial (turns since its last event) and an analog channel (its
// position in a window that follows it). The lamps show the buttons that
// are toggled on: the filter's toggle alerts send the lamp pattern.
//
// One event per pass; any surprise (an unexpected reset answer, a knob
// event whose position does not follow within 10 ms, an unknown byte)
// resets the box, which blocks the loop for a second. A port that cannot
// be opened is said once and tried again each second without waiting; a
// port that fails is closed and tried again the same way. Reports carry
// the time their event byte was read.
//
// Configuration line:
//   dulo_raw_SGIBox <name> <port>
#ifndef DULO_DRIVERS_INPUT_BOXES_SGIBOX_SGIBOX_H
#define DULO_DRIVERS_INPUT_BOXES_SGIBOX_SGIBOX_H

#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "drivers/input_boxes/sgibox/sgibox_protocol.h"
#include "drivers/serial_line.h"

class dulo_raw_SGIBox : public dulo_Analog, public dulo_Dial, public dulo_Button_Filter {
 public:
  dulo_raw_SGIBox(const char *name, dulo_Connection *c, const char *port);
  ~dulo_raw_SGIBox() override;

  void mainloop() override;
  // Resets and configures the box; blocks about a second. 0 or -1.
  int reset();
  // Handles at most one event byte.
  void get_report();
  // Writes the lamp pattern of the toggled-on buttons. 0, or -1 (after a
  // line and a reset) when it cannot be written.
  int send_light_command();

  dulo_Serial_Line &serial_line() { return line_; }

 private:
  dulo_Serial_Line line_;

 public:
  int &port_fd = line_.fd;
  int dial_center[dulo_sgibox::kKnobs] = {};
  int dial_last_position[dulo_sgibox::kKnobs] = {};

  // Restarts of a reset whose lamp pattern cannot be written.
  static constexpr int kLampTries = 3;

 private:
  static int sgibox_raw_con_cb(void *userdata, dulo_HANDLERPARAM p);
  static int sgibox_raw_alert_handler(void *userdata, dulo_HANDLERPARAM p);
  int write_command(const uint8_t *bytes, size_t length);
  void stamp_now();
  bool port_ready();
  bool open_said_ = false;
  bool in_reset_ = false;
};

#endif
