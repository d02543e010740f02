/*
 * Runs a flock in which each bird has its own serial line. A master driver holds one slave per
 * bird, and each slave is a Flock driver for a single bird without group mode. The master's
 * constructor builds the slaves with a pointer back to itself, so each slave's records are sent
 * through the master with that slave's sensor number. The master's mainloop runs its server loop
 * and each slave's loop, then folds the slaves' states into its own: a resetting slave resets
 * everyone, and a failing one makes the master recover. A registration entry builds the master
 * from configuration and requires one slave port per bird.
 */
#include "drivers/trackers/flock_parallel/flock_parallel.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

namespace {

// Pause taken after each slave's "B" during reset, before its input is flushed and streaming
// starts.
constexpr int kSlaveResetPause = 500;  // ms after a slave's "B"
// Hemisphere code passed to the master and to every slave; by the protocol it gives the bytes 0c
// 00.
constexpr int kHemisphere = 4;

}  // namespace

// ---- Slave

dulo_Tracker_Flock_Parallel_Slave::dulo_Tracker_Flock_Parallel_Slave(
    const char *name, dulo_Connection *c, const char *port, long baud, dulo_Tracker *reporter,
    int sensor)
    : dulo_Tracker_Flock(name, c, 1, port, baud, 1, 1, false, kHemisphere),
      reporter_(reporter),
      sensor_(sensor) {
  group_mode = 0;  // one bird a line: records without an address byte
  // Fixed to this slave's number; get_report sets it again after each record.
  sensor_index = sensor;
  dulo_diagnostic("\ndulo_Tracker_Flock_Parallel_Slave %d: starting up ...", sensor_);
}

dulo_Tracker_Flock_Parallel_Slave::~dulo_Tracker_Flock_Parallel_Slave() {
  // A slave that never opened its line has nothing to stop.
  if (port_fd < 0) return;
  dulo_diagnostic("\ndulo_Tracker_Flock_Parallel_Slave %d: shutting down ...", sensor_);
  // Pending output is dropped, then "B" is written, which ends the bird's streaming before the
  // line is drained.
  dulo_flush_output_buffer(port_fd);
  if (serial_line().write("B") == 1) {
    dulo_drain_output_buffer(port_fd);
    dulo_diagnostic(" done.\n");
  } else {
    dulo_diagnostic("\ndulo_Tracker_Flock_Parallel_Slave %d: failed writing sleep cmd to tracker",
                    sensor_);
    state = dulo_TRACKER_FAIL;
  }
}

void dulo_Tracker_Flock_Parallel_Slave::reset() {
  // Clearing these counters, and first_report_pending in particular, lets the master's mainloop
  // tell when every slave has reported again.
  ++reset_attempts;
  sync_failures = 0;
  first_report_pending = 1;
  read_count = 0;
  dulo_drain_output_buffer(port_fd);
  if (write_port("B") != 1) {
    dulo_diagnostic("\ndulo_Tracker_Flock_Parallel_Slave %d: failed writing poll cmd to tracker",
                    sensor_);
    state = dulo_TRACKER_FAIL;
    return;
  }
  dulo_drain_output_buffer(port_fd);
  // The bird's answer to "B" is flushed: wait for it in real time too.
  const double floor = 20 / dulo_time_scale();
  dulo_SleepMsecs(kSlaveResetPause > floor ? kSlaveResetPause : floor);
  // Drops the bird's answer to "B", so that the first bytes read after "@" begin a streamed
  // record.
  serial_line().flush_input();
  if (write_port("@") != 1) {
    dulo_diagnostic(
        "\ndulo_Tracker_Flock_Parallel_Slave %d: failed writing set mode cmds to tracker", sensor_);
    state = dulo_TRACKER_FAIL;
    return;
  }
  dulo_drain_output_buffer(port_fd);
  dulo_diagnostic("\ndulo_Tracker_Flock_Parallel_Slave %d: done with reset ... running.\n", sensor_);
  gettimeofday(&report_time, nullptr);
  // Starts the silence timer at the reset, so a bird that never streams is caught by mainloop's
  // kSilenceMs check.
  last_record_ = dulo_deadline_now();
  state = dulo_TRACKER_SYNCING;
}

// Records on a slave's line carry no address byte, so after each record sensor_index is set to
// this slave's number, and the time of the record is noted for the silence check.
int dulo_Tracker_Flock_Parallel_Slave::get_report() {
  const int got = dulo_Tracker_Flock::get_report();
  if (got == 1) {
    sensor_index = sensor_;
    last_record_ = dulo_deadline_now();
  }
  return got;
}

// With a master, the pose and time are copied into the master and sent through its
// dulo_Tracker::send_report. The qualified call skips any override in the master's own class, so
// all birds share the master's connection and name.
int dulo_Tracker_Flock_Parallel_Slave::deliver_report(dulo_uint32 class_of_service) {
  if (reporter_ == nullptr) return dulo_Tracker::send_report(class_of_service);
  reporter_->sensor_index = sensor_;
  reporter_->report_time = report_time;
  for (int i = 0; i < 3; ++i) reporter_->position[i] = position[i];
  for (int i = 0; i < 4; ++i) reporter_->orientation[i] = orientation[i];
  return reporter_->dulo_Tracker::send_report(class_of_service);
}

void dulo_Tracker_Flock_Parallel_Slave::mainloop() {
  if (state == dulo_TRACKER_SYNCING || state == dulo_TRACKER_PARTIAL) {
    // At most 256 records are taken per pass, so a busy line cannot keep the loop here
    // indefinitely.
    for (int i = 0; i < 256 && get_report() == 1; ++i) send_report();
    // get_report can change state, for example on a sync failure, and then the silence check is
    // skipped.
    if (state != dulo_TRACKER_SYNCING && state != dulo_TRACKER_PARTIAL) return;
    const timeval now = dulo_deadline_now();
    // Silence longer than kSilenceMs fails the slave. The error text goes through the master when
    // there is one, and it is flushed at once if the connection is up.
    if (dulo_TimevalDurationSeconds(now, last_record_) * 1000.0 > kSilenceMs) {
      dulo_diagnostic("Tracker failed to read... current_time=%ld:%ld, timestamp=%ld:%ld\n",
                      static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec),
                      static_cast<long>(last_record_.tv_sec),
                      static_cast<long>(last_record_.tv_usec));
      dulo_Tracker *to = reporter_ != nullptr ? reporter_ : this;
      to->send_text_message("Too long since last report, resetting", dulo_zero_time(),
                            dulo_TEXT_ERROR, 0);
      if (to->connection != nullptr && to->connection->connected()) {
        to->connection->flush_outgoing();
      }
      state = dulo_TRACKER_FAIL;
    }
  } else if (state == dulo_TRACKER_FAIL) {
    dulo_diagnostic("\ndulo_Tracker_Flock_Parallel_Slave %d: tracker failed, trying to reset ...",
                    sensor_);
  }
}

// ---- Master

dulo_Tracker_Flock_Parallel::dulo_Tracker_Flock_Parallel(const char *name, dulo_Connection *c,
                                                         int cntSensors, const char *port,
                                                         long baud, const char **slavePortNames,
                                                         bool invertQuaternion)
    : dulo_Tracker_Flock(name, c, cntSensors, port, baud, 0, 1, invertQuaternion, kHemisphere) {
  reads_records_ = false;
  // Each early return leaves no slave built, so the master runs without birds of its own.
  if (cntSensors < 1) {
    dulo_diagnostic("\ndulo_Tracker_Flock_Parallel: must ask for pos num of sensors");
    return;
  }
  if (cntSensors > kMaxSlaves) {
    dulo_diagnostic("\ndulo_Tracker_Flock_Parallel: only %d birds can have lines of their own (%d asked)",
                    kMaxSlaves, cntSensors);
    return;
  }
  dulo_diagnostic("\ndulo_Tracker_Flock_Parallel: starting up ...");
  if (slavePortNames == nullptr) {
    dulo_diagnostic("\ndulo_Tracker_Flock_Parallel: null slave port array.");
    return;
  }
  // Building stops at the first null port name or failed allocation. slave_count_ counts only the
  // slaves built, and only those are run.
  for (int i = 0; i < cntSensors; ++i) {
    dulo_diagnostic("\ndulo_Tracker_Flock_Parallel: initing slave %d ...", i);
    if (slavePortNames[i] == nullptr) {
      dulo_diagnostic("\ndulo_Tracker_Flock_Parallel:slave %d: null port array entry.", i);
      break;
    }
    char slave_name[32];
    std::snprintf(slave_name, sizeof slave_name, "flockSlave%d", i);
    slaves[i] = new (std::nothrow)
        dulo_Tracker_Flock_Parallel_Slave(slave_name, c, slavePortNames[i], baud, this, i);
    if (slaves[i] == nullptr) break;
    slave_count_ = i + 1;
  }
}

dulo_Tracker_Flock_Parallel::~dulo_Tracker_Flock_Parallel() {
  // Deletes each slave, whose destructor writes "B" to stop its bird.
  for (dulo_Tracker_Flock_Parallel_Slave *&s : slaves) {
    delete s;
    s = nullptr;
  }
}

// Slaves are reset only after the master's own reset reached SYNCING; otherwise they keep their
// state until the next recovery.
void dulo_Tracker_Flock_Parallel::reset() {
  dulo_Tracker_Flock::reset();
  if (state != dulo_TRACKER_SYNCING) return;
  for (int i = 0; i < slave_count_; ++i) slaves[i]->reset();
}

void dulo_Tracker_Flock_Parallel::mainloop() {
  server_mainloop();
  if (slave_count_ == 0) return;
  for (int i = 0; i < slave_count_; ++i) slaves[i]->mainloop();

  // Every bird reports again: the resets so far worked.
  if (reset_attempts != 0 && state == dulo_TRACKER_SYNCING) {
    bool all_report = true;
    for (int i = 0; i < slave_count_; ++i) all_report = all_report && !slaves[i]->first_report_pending;
    if (all_report) reset_attempts = 0;
  }

  // FAIL takes precedence: a resetting slave met before a failing one still leaves the master in
  // FAIL, because the loop breaks on the failure.
  for (int i = 0; i < slave_count_; ++i) {
    if (slaves[i]->state == dulo_TRACKER_RESETTING) state = dulo_TRACKER_RESETTING;
    if (slaves[i]->state == dulo_TRACKER_FAIL) {
      state = dulo_TRACKER_FAIL;
      break;
    }
  }
  if (state == dulo_TRACKER_RESETTING) {
    reset();
    return;
  }
  if (state == dulo_TRACKER_FAIL) recover();
}

// Reads the master's error code. After kPausingAttempt attempts, it prints a checklist, pauses
// kPauseMs and starts counting again.
void dulo_Tracker_Flock_Parallel::recover() {
  checkError();
  if (reset_attempts == kPausingAttempt) {
    dulo_diagnostic(
        "\ndulo_Tracker_Flock_Parallel: problems resetting ... check that: a) all cables are "
        "attached, b) all units have FLY/STANDBY switches in FLY mode, and c) no receiver is laying "
        "too close to the transmitter.  When done checking, power cycle the flock.\nWill attempt "
        "to reset in 15 seconds.\n");
    dulo_SleepMsecs(kPauseMs);
    reset_attempts = 0;
  }
  dulo_diagnostic("\ndulo_Tracker_Flock_Parallel: tracker failed, trying to reset ...");
  // Reopens every line and marks master and slaves as resetting; the next mainloop then sees
  // RESETTING and calls reset.
  serial_line().open();
  for (int i = 0; i < slave_count_; ++i) {
    slaves[i]->serial_line().open();
    slaves[i]->state = dulo_TRACKER_RESETTING;
  }
  state = dulo_TRACKER_RESETTING;
}

// ---- Configuration entry.

namespace {

// birds is limited to 1 through kMaxSlaves, and every remaining argument is a slave port, one per
// bird.
dulo_DeviceRegistration flock_parallel_registration(
    "dulo_Tracker_Flock_Parallel",
    {dulo_arg_int("birds", 1, dulo_Tracker_Flock_Parallel::kMaxSlaves), dulo_arg_text("master_port"),
     dulo_arg_baud("baud"), dulo_arg_bool("invert"), dulo_arg_rest("slave_port")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const std::vector<std::string> &ports = a.rest();
      if (ports.size() != static_cast<size_t>(a.integer("birds"))) {
        dulo_diagnostic("%s: dulo_Tracker_Flock_Parallel: %d birds need %d slave ports, not %zu\n",
                        a.where().c_str(), a.integer("birds"), a.integer("birds"), ports.size());
        return nullptr;
      }
      std::vector<const char *> names;
      for (const std::string &p : ports) names.push_back(p.c_str());
      // The constructor reads names only during this call, while the strings in ports still exist;
      // the trailing null ends the array.
      names.push_back(nullptr);
      return new (std::nothrow) dulo_Tracker_Flock_Parallel(
          a.name(), c, a.integer("birds"), a.text("master_port"), a.long_integer("baud"),
          names.data(), a.flag("invert"));
    });

}  // namespace
