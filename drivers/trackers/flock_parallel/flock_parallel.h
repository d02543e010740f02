// A Flock of Birds whose birds each have a serial line of their own, for a
// higher total report rate. The master line configures the whole flock as
// dulo_Tracker_Flock does (an extended range transmitter at address 1,
// hemisphere 4, poll mode, in which the master itself asks for nothing);
// each bird is then read by a slave on its own line, streaming 14-byte
// records. The slaves report under the master's name, bird i as sensor i,
// so clients see one tracker.
//
// Configuration line (the slave ports last, as their number varies):
//   dulo_Tracker_Flock_Parallel <name> <birds 1-13> <master_port> <baud>
//       <invert 0|1> <slave_port> ... (one per bird)
//
// Supervision: a slave that reads no record for kSilenceMs (deadline
// clock), or fails, makes the master read the flock's error code, reopen
// every port and reset the whole flock. After four resets in a row without
// every bird reporting again the master pauses 15 s first, so that a flock
// that cannot run does not reset without end.
#ifndef DULO_DRIVERS_TRACKERS_FLOCK_PARALLEL_FLOCK_PARALLEL_H
#define DULO_DRIVERS_TRACKERS_FLOCK_PARALLEL_FLOCK_PARALLEL_H

#include <sys/time.h>

#include "drivers/trackers/flock/flock.h"

// One bird's line. Its reports go out through `reporter` (the master) as
// sensor `sensor`.
class dulo_Tracker_Flock_Parallel_Slave : public dulo_Tracker_Flock {
 public:
  // A slave without a record for this long fails (ms, deadline clock).
  static constexpr double kSilenceMs = 13000;

  dulo_Tracker_Flock_Parallel_Slave(const char *name, dulo_Connection *c, const char *port,
                                    long baud, dulo_Tracker *reporter, int sensor);
  // Stops the bird ("B") before the flock's own farewell.
  ~dulo_Tracker_Flock_Parallel_Slave() override;

  // Reads and reports while running, and fails after kSilenceMs without a
  // record. A failed or resetting slave waits for the master.
  void mainloop() override;
  // Puts the bird back into streaming (the master calls it).
  void reset() override;

  int sensor() const { return sensor_; }

 protected:
  int deliver_report(dulo_uint32 class_of_service) override;
  int get_report() override;

 private:
  dulo_Tracker *reporter_;
  const int sensor_;
  timeval last_record_ = {0, 0};  // deadline clock
};

class dulo_Tracker_Flock_Parallel : public dulo_Tracker_Flock {
 public:
  static constexpr int kMaxSlaves = 13;
  static constexpr int kPausingAttempt = 4;     // the recovery that pauses first
  static constexpr double kPauseMs = 15000;

  // `slavePortNames` holds one path per bird; a null entry ends the list.
  // More than 13 birds, fewer than 1 or no list: no slaves, a message, and
  // the master does nothing.
  dulo_Tracker_Flock_Parallel(const char *name, dulo_Connection *c, int cntSensors,
                              const char *port, long baud, const char **slavePortNames,
                              bool invertQuaternion = false);
  ~dulo_Tracker_Flock_Parallel() override;

  void mainloop() override;

  dulo_Tracker_Flock_Parallel_Slave *slaves[kMaxSlaves] = {};
  int slave_count() const { return slave_count_; }

 protected:
  // The flock's reset on the master line, then every slave's.
  void reset() override;
  // The master reads nothing.
  int get_report() override { return 0; }

 private:
  void recover();

  int slave_count_ = 0;
};

#endif
