// The fuzz entry of a bird's own line: a slave's record reader (14-byte
// records without an address), already running, fed the bytes of a serial
// line; its reports go out through a master tracker. One slave per mode bit
// 0 (the sensor) is made on first use and kept.
#include <string>

#include "core/tracker.h"
#include "drivers/trackers/flock_parallel/flock_parallel.h"
#include "emulators/registry.h"

namespace {

const char kNoPort[] = "/nonexistent/fuzz-serial-port";

class Slave : public dulo_Tracker_Flock_Parallel_Slave {
 public:
  using dulo_Tracker_Flock_Parallel_Slave::dulo_Tracker_Flock_Parallel_Slave;
  int read_record() {
    if (state == dulo_TRACKER_RESETTING) state = dulo_TRACKER_SYNCING;
    if (state != dulo_TRACKER_SYNCING && state != dulo_TRACKER_PARTIAL) return 0;
    const int got = get_report();
    if (got == 1) send_report();
    return got;
  }
};

Slave *slave(dulo_Connection *c, uint8_t mode) {
  static dulo_Tracker *master = new dulo_Tracker_Server("FuzzFlockMaster", c, 2);
  static Slave *made[2] = {};
  const int key = mode & 1;
  if (made[key] == nullptr) {
    made[key] = new Slave(("fuzzFlockSlave" + std::to_string(key)).c_str(), c, kNoPort, 115200,
                          master, key);
  }
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  Slave *s = slave(c, mode);
  s->serial_line().attach(fd, false);
  s->state = dulo_TRACKER_SYNCING;
  s->read_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [s] { return s->state == dulo_TRACKER_FAIL ? 0 : s->read_record(); });
  s->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("flock-slave", feed);

}  // namespace
