// The record reader the Flock fuzz entries drive (a whole flock, a bird on
// its own line). A flock that would reset (too many bytes without the
// phasing bit) is put back to reading, as a finished reset would; every
// whole record is sent as the server loop would send it.
#ifndef DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_FUZZ_H
#define DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_FUZZ_H

#include "drivers/trackers/flock/flock.h"
#include "drivers/trackers/tracker_serial_fuzz.h"

namespace dulo_emu {

template <class Flock>
class FuzzedFlock : public Flock {
 public:
  using Flock::Flock;

  // One record read: 1 when a whole one was read (and sent), else 0.
  int read_record() {
    if (this->state == dulo_TRACKER_RESETTING) this->state = dulo_TRACKER_SYNCING;
    if (this->state != dulo_TRACKER_SYNCING && this->state != dulo_TRACKER_PARTIAL) return 0;
    const int got = this->get_report();
    if (got == 1) this->send_report();
    return got;
  }

  // Reads the fuzz input waiting on `fd` (fuzz_serial_tracker).
  void feed(int fd) {
    fuzz_serial_tracker(*this, fd, [this] { return read_record(); });
  }
};

}  // namespace dulo_emu

#endif
