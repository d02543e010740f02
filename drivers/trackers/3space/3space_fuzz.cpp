// The 3Space fuzz entry: the driver's record reader, already streaming, fed
// the bytes of a serial line. One driver, kept.
#include "drivers/trackers/3space/3space.h"
#include "drivers/trackers/tracker_serial_fuzz.h"
#include "emulators/registry.h"

namespace {

class ThreeSpace : public dulo_Tracker_3Space {
 public:
  using dulo_Tracker_3Space::dulo_Tracker_3Space;
  int read_record() { return get_report(); }
};

void feed(dulo_Connection *c, uint8_t, int fd) {
  static ThreeSpace *t = new ThreeSpace("ThreeSpace0", c, dulo_emu::kFuzzNoPort, 115200);
  dulo_emu::fuzz_serial_tracker(*t, fd, [] { return t->read_record(); });
}

dulo_emu::FuzzRegistration registration("3space", feed);

}  // namespace
