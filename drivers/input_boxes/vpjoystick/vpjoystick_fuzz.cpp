// The eight-button joystick fuzz entry: its packet reader fed the bytes of
// a serial line.
#include "drivers/input_boxes/vpjoystick/vpjoystick.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_VPJoystick *j = new dulo_VPJoystick("Stick0", c, "/nonexistent/fuzz-serial-port", 9600);
  j->serial_line().attach(fd, false);
  j->status = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] {
    j->mainloop();
    return 0;
  });
  j->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("vpjoystick", feed);

}  // namespace
