// The Nikon focus drive's fuzz entry: the driver's reply reader, fed the
// bytes of a serial line (replies, error codes, stray characters, replies
// that never end). One driver is made on first use and kept.
#include "drivers/instruments/nikon/nikon.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

void feed(dulo_Connection *c, uint8_t, int fd) {
  dulo_set_time_scale(0.001);
  static dulo_Nikon_Controls *focus = new dulo_Nikon_Controls("Focus0", c, kNoPort);
  focus->serial_line().attach(fd, false);
  focus->state = 0;
  focus->buffer_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] { return focus->state == -1 ? 0 : focus->get_report(); });
  focus->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("nikon", feed);

}  // namespace
