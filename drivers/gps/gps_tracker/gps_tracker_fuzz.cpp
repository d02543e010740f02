// The GPS tracker's fuzz entry: the driver's sentence reader, already
// streaming, fed the bytes of a serial line.
//
// Mode bits: 0 UTM metres (else latitude/longitude), 1 start sentence GGA
// (else RMC). One driver per set-up is made on first use and kept.
#include <string>

#include "drivers/gps/gps_tracker/gps_tracker.h"
#include "emulators/registry.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

class Gps : public dulo_Tracker_GPS {
 public:
  using dulo_Tracker_GPS::dulo_Tracker_GPS;
  int read_record() { return get_report(); }
};

Gps *gps(dulo_Connection *c, uint8_t mode) {
  static Gps *made[4] = {};
  const int key = mode & 3;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Gps" + std::to_string(key);
  made[key] = new Gps(name.c_str(), c, kNoPort, 4800, key & 1, 0, (key & 2) ? "GGA" : nullptr);
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  Gps *t = gps(c, mode);
  t->serial_line().attach(fd, false);
  t->state = dulo_TRACKER_SYNCING;
  t->read_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [t] { return t->state != dulo_TRACKER_SYNCING &&
                                                    t->state != dulo_TRACKER_PARTIAL
                                                ? 0
                                                : t->read_record(); });
  t->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("gps", feed);

}  // namespace
