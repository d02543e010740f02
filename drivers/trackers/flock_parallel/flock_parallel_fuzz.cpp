// The fuzz entry of a bird's own line: a slave's record reader (14-byte
// records without an address), already running, fed the bytes of a serial
// line; its reports go out through a master tracker. One slave per mode bit
// 0 (the sensor) is made on first use and kept.
#include <string>

#include "core/tracker.h"
#include "drivers/trackers/flock/flock_fuzz.h"
#include "drivers/trackers/flock_parallel/flock_parallel.h"
#include "emulators/registry.h"

namespace {

using Slave = dulo_emu::FuzzedFlock<dulo_Tracker_Flock_Parallel_Slave>;

Slave *slave(dulo_Connection *c, uint8_t mode) {
  static dulo_Tracker *master = new dulo_Tracker_Server("FuzzFlockMaster", c, 2);
  static Slave *made[2] = {};
  const int key = mode & 1;
  if (made[key] == nullptr) {
    made[key] = new Slave(("fuzzFlockSlave" + std::to_string(key)).c_str(), c,
                          dulo_emu::kFuzzNoPort, 115200, master, key);
  }
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) { slave(c, mode)->feed(fd); }

dulo_emu::FuzzRegistration registration("flock-slave", feed);

}  // namespace
