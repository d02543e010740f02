// The trackers that need no device: one the program feeds, one that reports
// a fixed pose at a rate.
#include "core/tracker.h"

#include <sys/time.h>

#include <cstring>

#include "core/report_schedule.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Wall-clock time, used when a caller passes a zero time and for each round of the NULL tracker's
// reports.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

dulo_Tracker_Server::dulo_Tracker_Server(const char *name, dulo_Connection *c, int sensors)
    : dulo_Tracker(name, c) {
  // Clamps the count into 1 .. dulo_TRACKER_MAX_SENSORS. For example, 0 becomes 1 and any count
  // past the maximum becomes the maximum.
  sensor_count =
      sensors < 1 ? 1 : (sensors > dulo_TRACKER_MAX_SENSORS ? dulo_TRACKER_MAX_SENSORS : sensors);
}

// Fills the shared report fields and then sends them. The fields stay set afterward. A sensor
// outside 0 .. sensor_count - 1 returns -1 before anything is touched; for example, sensor 3 on a
// three-sensor server fails.
int dulo_Tracker_Server::report_pose(int sensor, timeval time, const dulo_float64 pos[3],
                                     const dulo_float64 quat[4], dulo_uint32 class_of_service) {
  if (sensor < 0 || sensor >= sensor_count) return -1;
  sensor_index = sensor;
  // A zero time stands for "now", so callers may pass dulo_zero_time() instead of reading the
  // clock themselves.
  report_time = dulo_is_zero_time(time) ? now() : time;
  std::memcpy(position, pos, sizeof position);
  std::memcpy(orientation, quat, sizeof orientation);
  return send_report(class_of_service);
}

int dulo_Tracker_Server::report_pose_velocity(int sensor, timeval time, const dulo_float64 vel[3],
                                              const dulo_float64 quat[4], dulo_float64 interval,
                                              dulo_uint32 class_of_service) {
  if (sensor < 0 || sensor >= sensor_count) return -1;
  sensor_index = sensor;
  report_time = dulo_is_zero_time(time) ? now() : time;
  std::memcpy(velocity, vel, sizeof velocity);
  std::memcpy(velocity_orientation, quat, sizeof velocity_orientation);
  // The interval is stored unchanged; 0.125 passed here reaches the client's velocity_dt as 0.125.
  velocity_dt = interval;
  return send_vel_report(class_of_service);
}

int dulo_Tracker_Server::report_pose_acceleration(int sensor, timeval time,
                                                  const dulo_float64 acc[3],
                                                  const dulo_float64 quat[4], dulo_float64 interval,
                                                  dulo_uint32 class_of_service) {
  if (sensor < 0 || sensor >= sensor_count) return -1;
  sensor_index = sensor;
  report_time = dulo_is_zero_time(time) ? now() : time;
  std::memcpy(acceleration, acc, sizeof acceleration);
  std::memcpy(acceleration_orientation, quat, sizeof acceleration_orientation);
  acceleration_dt = interval;
  return send_acc_report(class_of_service);
}

dulo_Tracker_NULL::dulo_Tracker_NULL(const char *name, dulo_Connection *c, int sensors, double rate)
    : dulo_Tracker(name, c), rate_(rate) {
  sensor_count =
      sensors < 1 ? 1 : (sensors > dulo_TRACKER_MAX_SENSORS ? dulo_TRACKER_MAX_SENSORS : sensors);
}

// server_mainloop runs on every call. Reports are skipped when rate_ is not positive or there is
// no connection. dulo_report_due advances next_report_ by the interval, so at 50 Hz a round goes
// out about every 20 ms.
void dulo_Tracker_NULL::mainloop() {
  server_mainloop();
  if (rate_ <= 0 || connection == nullptr) return;
  if (!dulo_report_due(&next_report_, dulo_report_interval_msecs(rate_), dulo_deadline_now())) {
    return;
  }
  report_time = now();
  // Each round sends a pose, a velocity and an acceleration for every sensor, all zero with
  // orientation[3] = 1. A two-sensor tracker therefore sends six messages per round, all sharing
  // one report_time.
  for (int s = 0; s < sensor_count; ++s) {
    sensor_index = s;
    for (int i = 0; i < 3; ++i) position[i] = velocity[i] = acceleration[i] = 0;
    for (int i = 0; i < 4; ++i) {
      orientation[i] = velocity_orientation[i] = acceleration_orientation[i] = i == 3 ? 1 : 0;
    }
    send_report(dulo_CONNECTION_LOW_LATENCY);
    send_vel_report(dulo_CONNECTION_LOW_LATENCY);
    send_acc_report(dulo_CONNECTION_LOW_LATENCY);
  }
}
