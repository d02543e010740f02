// The inertia-mouse fuzz entry: the record reader, already reading, fed the
// bytes of a serial line.
#include "drivers/input_boxes/inertiamouse/inertiamouse.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_inertiamouse *m =
      new dulo_inertiamouse("Inertia0", c, "/nonexistent/fuzz-serial-port", 115200);
  m->serial_line().attach(fd, false);
  m->mouse_state = dulo_BOX_SYNCING;
  m->buffer_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] {
    // An unknown record byte asks for a reset; the reader starts over.
    if (m->mouse_state == dulo_BOX_RESETTING) m->mouse_state = dulo_BOX_SYNCING;
    m->get_report();
    return 0;
  });
  m->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("inertiamouse", feed);

}  // namespace
