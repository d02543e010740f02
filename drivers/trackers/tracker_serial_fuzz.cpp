/*
 * Runs a serial tracker's record parsing over a fuzz descriptor, starting in syncing with an empty
 * buffer, then detaches the line.
 */
#include "drivers/trackers/tracker_serial_fuzz.h"

#include "emulators/registry.h"

namespace dulo_emu {

void fuzz_serial_tracker(dulo_Tracker_Serial &tracker, int fd,
                         const std::function<int()> &read_one) {
  tracker.serial_line().attach(fd, false);
  tracker.state = dulo_TRACKER_SYNCING;
  tracker.read_count = 0;
  // Once the tracker has failed, read_one is not called again.
  fuzz_pump(fd, 4096, [&] { return tracker.state == dulo_TRACKER_FAIL ? 0 : read_one(); });
  tracker.serial_line().detach();
}

}  // namespace dulo_emu
