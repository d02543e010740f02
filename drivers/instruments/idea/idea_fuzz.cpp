// The IDEA drive's fuzz entry: the driver's reply reader, polling, fed the
// bytes of a serial line (replies, stray characters, over-long texts).
//
// Mode bits: 0-2 the high limit input (0-7: none, inputs 1-4, numbers
// beyond), 3-5 the low one. One driver per set-up is made on first use and
// kept. Its waits (a re-sync sleeps 10 ms) run at 1/1000.
#include <string>

#include "drivers/instruments/idea/idea.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

dulo_IDEA *drive(dulo_Connection *c, uint8_t mode) {
  static dulo_IDEA *made[64] = {};
  const int key = mode & 63;
  if (made[key] != nullptr) return made[key];
  dulo_IDEA_Settings s;
  s.high_limit_input = (key & 7) - 1;
  s.low_limit_input = ((key >> 3) & 7) - 1;
  const std::string name = "Drive" + std::to_string(key);
  made[key] = new dulo_IDEA(name.c_str(), c, kNoPort, s);
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  dulo_set_time_scale(0.001);
  dulo_IDEA *d = drive(c, mode);
  d->serial_line().attach(fd, false);
  d->state = 0;
  d->buffer_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [d] { return d->state == -1 ? 0 : d->get_report(); });
  d->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("idea", feed);

}  // namespace
