// The Crossbow fuzz entry: the driver's poll reader, already polling, fed
// the bytes of a serial line. One driver, made on first use and kept.
#include "drivers/trackers/crossbow/crossbow.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

class Crossbow : public dulo_Tracker_Crossbow {
 public:
  using dulo_Tracker_Crossbow::dulo_Tracker_Crossbow;
  int read_packet() { return get_report(); }
};

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static Crossbow *t = new Crossbow("Crossbow0", c, kNoPort, 38400, 2.0f, 100.0f);
  t->serial_line().attach(fd, false);
  t->state = dulo_TRACKER_SYNCING;
  t->read_count = 0;
  t->just_reported = mode & 1;
  // A poll whose answer ran out waits its read time-out: run it on a fast
  // clock (the line's real-time floor still applies).
  const double scale = dulo_time_scale();
  dulo_set_time_scale(1e-4);
  dulo_emu::fuzz_pump(fd, 4096, [fd] {
    if (t->state == dulo_TRACKER_FAIL) return 0;
    // A poll with nothing left to answer it would only wait.
    if (dulo_emu::bytes_waiting(fd) == 0 && t->state == dulo_TRACKER_SYNCING && !t->just_reported) {
      return 0;
    }
    const int got = t->read_packet();
    if (got == 1) t->send_report();
    return got;
  });
  dulo_set_time_scale(scale);
  t->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("crossbow", feed);

}  // namespace
