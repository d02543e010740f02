// The Liberty fuzz entry: the driver's record reader, already streaming, fed
// the bytes of a serial line. Mode bits 0-2: stations - 1; bit 3: a stylus
// on station 0. One driver per set-up, kept.
#include <string>

#include "drivers/trackers/liberty/liberty.h"
#include "drivers/trackers/tracker_serial_fuzz.h"
#include "emulators/registry.h"

namespace {

class Liberty : public dulo_Tracker_Liberty {
 public:
  using dulo_Tracker_Liberty::dulo_Tracker_Liberty;
  int read_record() { return get_report(); }
};

Liberty *liberty(dulo_Connection *c, uint8_t mode) {
  static Liberty *made[16] = {};
  const int key = mode & 15;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Liberty" + std::to_string(key);
  Liberty *t = new Liberty(name.c_str(), c, dulo_emu::kFuzzNoPort, 115200, 0,
                           1 + (key & 7), nullptr, 64);
  if ((key & 8) != 0) t->add_stylus_button(("Stylus" + name).c_str(), 0);
  made[key] = t;
  return t;
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  Liberty *t = liberty(c, mode);
  t->awaiting_second_byte = 0;
  dulo_emu::fuzz_serial_tracker(*t, fd, [t] { return t->read_record(); });
}

dulo_emu::FuzzRegistration registration("liberty", feed);

}  // namespace
