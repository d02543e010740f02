// The serial-mouse fuzz entry: the byte decoder of either mouse type fed
// the bytes of a serial line. Mode bit 0: the mouse type.
#include "drivers/input_boxes/serialmouse/serialmouse.h"
#include "emulators/registry.h"

namespace {

dulo_Button_SerialMouse *mouse(dulo_Connection *c, uint8_t mode) {
  static dulo_Button_SerialMouse *made[2] = {};
  const int key = mode & 1;
  if (made[key] == nullptr) {
    made[key] = new dulo_Button_SerialMouse(key ? "Mouse1" : "Mouse0", c,
                                            "/nonexistent/fuzz-serial-port", 1200, key);
  }
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  dulo_Button_SerialMouse *m = mouse(c, mode);
  m->serial_line().attach(fd, false);
  m->status = 1;
  m->mouse_type = mode & 1;
  dulo_emu::fuzz_pump(fd, 4096, [m] {
    m->read();
    m->report_changes();
    return 0;
  });
  m->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("serialmouse", feed);

}  // namespace
