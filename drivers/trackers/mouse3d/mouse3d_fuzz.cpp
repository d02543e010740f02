// The 3D mouse fuzz entry: the driver's demand reader, already reset, fed
// the bytes of a serial line. One driver, made on first use and kept.
#include "drivers/trackers/mouse3d/mouse3d.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

class Mouse : public dulo_Tracker_3DMouse {
 public:
  using dulo_Tracker_3DMouse::dulo_Tracker_3DMouse;
  int read_record() { return get_report(); }
};

void feed(dulo_Connection *c, uint8_t, int fd) {
  static Mouse *m = new Mouse("Mouse0", c, kNoPort, 19200, 1);
  m->serial_line().attach(fd, false);
  m->state = dulo_TRACKER_SYNCING;
  m->record_bytes = 0;
  const double scale = dulo_time_scale();
  dulo_set_time_scale(1e-4);  // a short record waits its read time-out
  dulo_emu::fuzz_pump(fd, 4096, [fd] {
    if (m->state != dulo_TRACKER_SYNCING) return 0;
    if (dulo_emu::bytes_waiting(fd) == 0) return 0;  // a demand would only wait
    const int got = m->read_record();
    if (got == 1) m->send_report();
    return got;
  });
  dulo_set_time_scale(scale);
  m->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("3dmouse", feed);

}  // namespace
