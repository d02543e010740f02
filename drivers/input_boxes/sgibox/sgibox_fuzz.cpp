// The SGI box fuzz entry: the event reader fed the bytes of a serial line.
// Surprises reset the box, which waits a second: the entry runs time at a
// thousandth of its pace, so the fuzzer spends its time on the reads.
#include "drivers/input_boxes/sgibox/sgibox.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_raw_SGIBox *b = new dulo_raw_SGIBox("SGI0", c, "/nonexistent/fuzz-serial-port");
  dulo_set_time_scale(0.001);
  b->serial_line().attach(fd, false);
  dulo_emu::fuzz_pump(fd, 4096, [] {
    if (b->port_fd < 0) return 0;
    b->get_report();
    return 0;
  });
  b->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("sgibox", feed);

}  // namespace
