// The Wanda fuzz entry: the packet parser, past the identification, fed
// the bytes of a serial line. Mode bit 0: start before the identification.
#include "drivers/input_boxes/wanda/wanda.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static dulo_Wanda *w = new dulo_Wanda("Wand0", c, "/nonexistent/fuzz-serial-port", 1200, 60);
  w->serial_line().attach(fd, false);
  w->expect_id = (mode & 1) != 0;
  w->read_count = 0;
  w->packet_pos = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] {
    w->mainloop();
    return 0;
  });
  w->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("wanda", feed);

}  // namespace
