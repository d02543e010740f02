// The Orb fuzz entry: the event reader fed the bytes of a serial line. An
// unknown byte makes it resetting, which the entry undoes so that the rest
// is read too. One Orb, kept.
#include "drivers/input_boxes/orb/orb.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_GlobalHapticsOrb *orb =
      new dulo_GlobalHapticsOrb("Orb0", c, "/nonexistent/fuzz-serial-port", 9600);
  orb->serial_line().attach(fd, false);
  dulo_emu::fuzz_pump(fd, 4096, [] {
    orb->orb_state = 0;
    return orb->get_report();
  });
  orb->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("orb", feed);

}  // namespace
