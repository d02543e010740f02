// The TNG-3 fuzz entry: the frame reader, already locked on, fed the bytes
// of a serial line. Mode bit 0: expect 0xAA first.
#include "drivers/input_boxes/tng3/tng3.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static dulo_Tng3 *t = new dulo_Tng3("Tng0", c, "/nonexistent/fuzz-serial-port", 19200, 8, 8);
  t->serial_line().attach(fd, false);
  t->state = dulo_BOX_SYNCING;
  t->frame_count = 0;
  t->expected_sync = (mode & 1) ? 0xAA : 0x55;
  dulo_emu::fuzz_pump(fd, 4096, [] { return t->state == dulo_BOX_RESETTING ? 0 : t->get_report(); });
  t->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("tng3", feed);

}  // namespace
