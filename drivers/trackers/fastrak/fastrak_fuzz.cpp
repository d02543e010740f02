// The Fastrak / IS-900 fuzz entry: the driver's record reader, already
// streaming, fed the bytes of a serial line.
//
// Mode bits: 0-1 stations - 1, 2 IS-900 time stamps, 3-4 buttons on even
// stations (1 wand, 2 stylus), 5 a joystick on stations 0 and 3. One driver
// per set-up is made on first use and kept.
#include <string>

#include "drivers/trackers/fastrak/fastrak.h"
#include "drivers/trackers/tracker_serial_fuzz.h"
#include "emulators/registry.h"

namespace {

class Fastrak : public dulo_Tracker_Fastrak {
 public:
  using dulo_Tracker_Fastrak::dulo_Tracker_Fastrak;
  int read_record() { return get_report(); }
};

Fastrak *fastrak(dulo_Connection *c, uint8_t mode) {
  static Fastrak *made[64] = {};
  const int key = mode & 63;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Tracker" + std::to_string(key);
  const int stations = 1 + (key & 3);
  Fastrak *t = new Fastrak(name.c_str(), c, dulo_emu::kFuzzNoPort, 115200, 0, stations, nullptr,
                           (key >> 2) & 1);
  const int buttons = (key >> 3) & 3;
  for (int s = 0; s < stations; ++s) {
    const std::string station = name + "_" + std::to_string(s);
    if (s % 2 == 0 && buttons == 1) t->add_is900_button(("Wand" + station).c_str(), s, 5);
    if (s % 2 == 0 && buttons == 2) t->add_fastrak_stylus_button(("Stylus" + station).c_str(), s);
    if ((key & 32) != 0 && (s == 0 || s == 3)) t->add_is900_analog(("Stick" + station).c_str(), s);
  }
  made[key] = t;
  return t;
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  Fastrak *t = fastrak(c, mode);
  dulo_emu::fuzz_serial_tracker(*t, fd, [t] { return t->read_record(); });
}

dulo_emu::FuzzRegistration registration("fastrak", feed);

}  // namespace
