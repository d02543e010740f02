// The 16-sensor glove fuzz entry: the packet reader and its realignment,
// fed the bytes of a serial line. One glove, kept.
#include "drivers/input_boxes/5dt16/5dt16.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_5dt16 *g = new dulo_5dt16("Glove16", c, "/nonexistent/fuzz-serial-port", 19200);
  g->serial_line().attach(fd, false);
  g->glove_state = 1;
  g->buffer_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] {
    if (g->glove_state != 1) return 0;
    const int before = g->buffer_count;
    g->get_report();
    return g->buffer_count != before ? 1 : 0;
  });
  g->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("5dt16", feed);

}  // namespace
