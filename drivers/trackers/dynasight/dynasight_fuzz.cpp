// The Dynasight fuzz entry: the driver's record reader, already streaming,
// fed the bytes of a serial line. One driver, made on first use and kept.
#include "drivers/trackers/dynasight/dynasight.h"
#include "emulators/registry.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

class Dyna : public dulo_Tracker_Dyna {
 public:
  using dulo_Tracker_Dyna::dulo_Tracker_Dyna;
  int read_record() { return get_report(); }
};

void feed(dulo_Connection *c, uint8_t, int fd) {
  static Dyna *t = new Dyna("Dyna0", c, 1, kNoPort, 19200);
  t->serial_line().attach(fd, false);
  t->state = dulo_TRACKER_SYNCING;
  t->read_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] { return t->state == dulo_TRACKER_FAIL ? 0 : t->read_record(); });
  t->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("dynasight", feed);

}  // namespace
