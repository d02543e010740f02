// The Biosciences controller's fuzz entry: the driver's reading reader fed
// the bytes of a serial line (readings, letters, signs, replies that never
// end). Mode bit 0 picks the control status of the driver's set-up; one
// driver per set-up is made on first use and kept.
#include <string>

#include "drivers/instruments/biosciences/biosciences.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

dulo_BiosciencesTools *controller(dulo_Connection *c, uint8_t mode) {
  static dulo_BiosciencesTools *made[2] = {};
  const int key = mode & 1;
  if (made[key] == nullptr) {
    const std::string name = "Temp" + std::to_string(key);
    made[key] = new dulo_BiosciencesTools(name.c_str(), c, kNoPort, 37.5f, 20.0f, key == 1);
  }
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  dulo_set_time_scale(0.001);
  dulo_BiosciencesTools *d = controller(c, mode);
  d->serial_line().attach(fd, false);
  d->state = 0;
  d->buffer_count = 0;
  d->current_channel = 0;
  dulo_emu::fuzz_pump(fd, 4096, [d] { return d->state == -1 ? 0 : d->get_report(); });
  d->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("biosciences", feed);

}  // namespace
