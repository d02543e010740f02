// The joystick fuzz entry: the pair reader, already streaming, fed the
// bytes of a serial line.
#include "drivers/input_boxes/joystick/joystick.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_Joystick *j = new dulo_Joystick("Joy0", c, "/nonexistent/fuzz-serial-port", 9600, 0);
  j->serial_line().attach(fd, false);
  j->state = dulo_Joystick::kWaitFirst;
  dulo_emu::fuzz_pump(fd, 4096, [] {
    if (j->state != dulo_Joystick::kWaitFirst && j->state != dulo_Joystick::kWaitSecond) return 0;
    const int r = j->get_report();
    if (r == 1) j->report(timeval{1, 0});
    return r;
  });
  j->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("joystick", feed);

}  // namespace
