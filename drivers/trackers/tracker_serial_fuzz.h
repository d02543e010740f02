// What the fuzz entries of the serial trackers share: a driver, made on a
// port that does not exist, is given the fuzz input's line and reads it as
// it would while streaming.
#ifndef DULO_DRIVERS_TRACKERS_TRACKER_SERIAL_FUZZ_H
#define DULO_DRIVERS_TRACKERS_TRACKER_SERIAL_FUZZ_H

#include <functional>

#include "drivers/trackers/tracker_serial.h"

namespace dulo_emu {

// No such port: a driver made on it starts without one.
constexpr char kFuzzNoPort[] = "/nonexistent/fuzz-serial-port";

// Attaches `fd` (not owned) to the tracker's line, puts the tracker into
// syncing with an empty record, calls `read_one` (1: a record, 0: none)
// while bytes wait or records come, stopping once the tracker has failed,
// and detaches the line again.
void fuzz_serial_tracker(dulo_Tracker_Serial &tracker, int fd,
                         const std::function<int()> &read_one);

}  // namespace dulo_emu

#endif
