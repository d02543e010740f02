// The Isotrak fuzz entry: the driver's record reader, already streaming,
// fed the bytes of a serial line. Mode bit 0: two stations (else one); bit
// 1: a stylus device on station 0. One driver per set-up, kept.
#include <string>

#include "drivers/trackers/isotrak/isotrak.h"
#include "drivers/trackers/tracker_serial_fuzz.h"
#include "emulators/registry.h"

namespace {

class Isotrak : public dulo_Tracker_Isotrak {
 public:
  using dulo_Tracker_Isotrak::dulo_Tracker_Isotrak;
  int read_record() { return get_report(); }
};

Isotrak *isotrak(dulo_Connection *c, uint8_t mode) {
  static Isotrak *made[4] = {};
  const int key = mode & 3;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Isotrak" + std::to_string(key);
  Isotrak *t =
      new Isotrak(name.c_str(), c, dulo_emu::kFuzzNoPort, 115200, 0, 1 + (key & 1), nullptr);
  if ((key & 2) != 0) t->add_stylus_button(("Stylus" + name).c_str(), 0);
  made[key] = t;
  return t;
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  Isotrak *t = isotrak(c, mode);
  dulo_emu::fuzz_serial_tracker(*t, fd, [t] { return t->read_record(); });
}

dulo_emu::FuzzRegistration registration("isotrak", feed);

}  // namespace
