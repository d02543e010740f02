// The Flock of Birds fuzz entry: the driver's record reader, already
// running, fed the bytes of a serial line.
//
// Mode bits: 0-1 birds - 1, 2 poll mode, 3 an extended range transmitter,
// 4 inverted quaternions. One driver per set-up is made on first use and
// kept.
#include <string>

#include "drivers/trackers/flock/flock_fuzz.h"
#include "emulators/registry.h"

namespace {

using Flock = dulo_emu::FuzzedFlock<dulo_Tracker_Flock>;

Flock *flock(dulo_Connection *c, uint8_t mode) {
  static Flock *made[32] = {};
  const int key = mode & 31;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Flock" + std::to_string(key);
  made[key] = new Flock(name.c_str(), c, 1 + (key & 3), dulo_emu::kFuzzNoPort, 115200,
                        (key & 4) ? 0 : 1, (key >> 3) & 1, (key & 16) != 0, 1);
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) { flock(c, mode)->feed(fd); }

dulo_emu::FuzzRegistration registration("flock", feed);

}  // namespace
