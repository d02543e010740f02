// The Magellan fuzz entry: the packet reader, already streaming, fed the
// bytes of a serial line (a stray byte makes it resetting: the pump stops).
#include "drivers/input_boxes/magellan/magellan.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_Magellan *m = [c] {
    const double scale = dulo_time_scale();
    dulo_set_time_scale(0.001);  // the constructor's second
    dulo_Magellan *made = new dulo_Magellan("Mag0", c, "/nonexistent/fuzz-serial-port", 9600, false);
    dulo_set_time_scale(scale);
    return made;
  }();
  m->serial_line().attach(fd, false);
  m->state = dulo_BOX_SYNCING;
  m->buffer_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] { return m->state == dulo_BOX_RESETTING ? 0 : m->get_report(); });
  m->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("magellan", feed);

}  // namespace
