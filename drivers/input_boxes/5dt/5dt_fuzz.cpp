// The 5DT glove fuzz entry: the report reader fed the bytes of a serial
// line. Mode bit 0: wireless (capability bytes checked); bit 1: polled.
#include <string>

#include "drivers/input_boxes/5dt/5dt.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static dulo_5dt *made[4] = {};
  const int key = mode & 3;
  if (made[key] == nullptr) {
    const std::string name = "Glove" + std::to_string(key);
    made[key] = new dulo_5dt(name.c_str(), c, "/nonexistent/fuzz-serial-port",
                             (key & 1) ? 9600 : 19200, (key & 2) ? 1 : 2, false);
  }
  dulo_5dt *g = made[key];
  g->serial_line().attach(fd, false);
  g->glove_state = 1;
  g->buffer_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [g] {
    if (g->glove_state != 1) {
      g->buffer_count = 0;
      g->glove_state = 1;  // resync as the reset would, without its waits
      return 0;
    }
    g->get_report();
    return 0;
  });
  g->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("5dt", feed);

}  // namespace
