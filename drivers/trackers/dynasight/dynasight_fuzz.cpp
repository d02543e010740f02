// The Dynasight fuzz entry: the driver's record reader, already streaming,
// fed the bytes of a serial line. One driver, made on first use and kept.
#include "drivers/trackers/dynasight/dynasight.h"
#include "drivers/trackers/tracker_serial_fuzz.h"
#include "emulators/registry.h"

namespace {

class Dyna : public dulo_Tracker_Dyna {
 public:
  using dulo_Tracker_Dyna::dulo_Tracker_Dyna;
  int read_record() { return get_report(); }
};

void feed(dulo_Connection *c, uint8_t, int fd) {
  static Dyna *t = new Dyna("Dyna0", c, 1, dulo_emu::kFuzzNoPort, 19200);
  dulo_emu::fuzz_serial_tracker(*t, fd, [] { return t->read_record(); });
}

dulo_emu::FuzzRegistration registration("dynasight", feed);

}  // namespace
