// The Flock of Birds fuzz entry: the driver's record reader, already
// running, fed the bytes of a serial line.
//
// Mode bits: 0-1 birds - 1, 2 poll mode, 3 an extended range transmitter,
// 4 inverted quaternions. One driver per set-up is made on first use and
// kept. A flock that would reset (too many bytes without the phasing bit)
// is put back to reading, as a finished reset would.
#include <string>

#include "drivers/trackers/flock/flock.h"
#include "emulators/registry.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

class Flock : public dulo_Tracker_Flock {
 public:
  using dulo_Tracker_Flock::dulo_Tracker_Flock;
  int read_record() {
    if (state == dulo_TRACKER_RESETTING) state = dulo_TRACKER_SYNCING;
    if (state != dulo_TRACKER_SYNCING && state != dulo_TRACKER_PARTIAL) return 0;
    const int got = get_report();
    if (got == 1) send_report();
    return got;
  }
};

Flock *flock(dulo_Connection *c, uint8_t mode) {
  static Flock *made[32] = {};
  const int key = mode & 31;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Flock" + std::to_string(key);
  made[key] = new Flock(name.c_str(), c, 1 + (key & 3), kNoPort, 115200, (key & 4) ? 0 : 1,
                        (key >> 3) & 1, (key & 16) != 0, 1);
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  Flock *t = flock(c, mode);
  t->serial_line().attach(fd, false);
  t->state = dulo_TRACKER_SYNCING;
  t->read_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [t] { return t->state == dulo_TRACKER_FAIL ? 0 : t->read_record(); });
  t->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("flock", feed);

}  // namespace
