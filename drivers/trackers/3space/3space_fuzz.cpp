// The 3Space fuzz entry: the driver's record reader, already streaming, fed
// the bytes of a serial line. One driver, kept.
#include "drivers/trackers/3space/3space.h"
#include "emulators/registry.h"

namespace {

class ThreeSpace : public dulo_Tracker_3Space {
 public:
  using dulo_Tracker_3Space::dulo_Tracker_3Space;
  int read_record() { return get_report(); }
};

void feed(dulo_Connection *c, uint8_t, int fd) {
  static ThreeSpace *t = new ThreeSpace("ThreeSpace0", c, "/nonexistent/fuzz-serial-port", 115200);
  t->serial_line().attach(fd, false);
  t->state = dulo_TRACKER_SYNCING;
  t->read_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] { return t->state == dulo_TRACKER_FAIL ? 0 : t->read_record(); });
  t->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("3space", feed);

}  // namespace
