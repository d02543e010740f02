// The eight buttons of a joystick that streams four-byte packets on a
// serial line (vpjoystick_protocol.h). No reset, no watchdog: wait for the
// sync byte, collect the packet without waiting (over several passes when
// it comes in pieces), report the changed buttons stamped with the time the
// sync byte was read, start over.
//
// The driver opens its port itself; without one it says so once.
//
// Configuration line:
//   dulo_VPJoystick <name> <port> <baud>
#ifndef DULO_DRIVERS_INPUT_BOXES_VPJOYSTICK_VPJOYSTICK_H
#define DULO_DRIVERS_INPUT_BOXES_VPJOYSTICK_VPJOYSTICK_H

#include "core/button.h"
#include "drivers/input_boxes/vpjoystick/vpjoystick_protocol.h"
#include "drivers/serial_line.h"

class dulo_VPJoystick : public dulo_Button_Filter {
 public:
  dulo_VPJoystick(const char *name, dulo_Connection *c, const char *port, int baud);
  ~dulo_VPJoystick() override;

  void mainloop() override;

  dulo_Serial_Line &serial_line() { return line_; }

 private:
  dulo_Serial_Line line_;

 public:
  int &port_fd = line_.fd;
  unsigned char buffer[dulo_vpjoystick::kPacketLength] = {};
  int buffer_count = 0;
  int button_masks[dulo_vpjoystick::kButtons] = {};
  int status = 0;  // 0 waiting for the sync byte, 1 collecting, 2 packet complete

 private:
  bool no_port_said_ = false;
};

#endif
