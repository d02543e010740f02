// The predictor's self-test: a local tracker and a predictor listening to it
// on an in-process connection, checked through a client of the predictor.
#include "foundation/diagnostics.h"
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "core/connection.h"
#include "drivers/trackers/dead_reckoning/dead_reckoning.h"
#include "foundation/time_value.h"

namespace {

const double kPi = 3.14159265358979323846;
// Positions pass through the predictor without arithmetic, so they are compared almost exactly.
// Orientations go through quaternion products and slerps and get a looser bound.
const double kPositionTolerance = 1e-10;
const double kRotationTolerance = 1e-6;
// Each pump runs ten rounds of every mainloop, giving a report room to travel from the source
// through the predictor to the client.
const int kPumpRounds = 10;

// Keeps only the newest pose and velocity the client received, plus how many of each arrived; the
// steps check only the newest pose.
struct LastReports {
  int poses = 0;
  _dulo_TRACKERCB pose{};
  int velocities = 0;
  _dulo_TRACKERVELCB velocity{};
};

void store_pose(void *userdata, const _dulo_TRACKERCB info) {
  auto *last = static_cast<LastReports *>(userdata);
  last->pose = info;
  ++last->poses;
}

void store_velocity(void *userdata, const _dulo_TRACKERVELCB info) {
  auto *last = static_cast<LastReports *>(userdata);
  last->velocity = info;
  ++last->velocities;
}

// Owns the objects of one self-test run. Any pointer may stay null after a failed allocation,
// which the destructor allows for.
struct Rig {
  dulo_Connection *connection = nullptr;
  dulo_Tracker_Server *source = nullptr;
  dulo_Tracker_DeadReckoning_Rotation *predictor = nullptr;
  dulo_Tracker_Remote *client = nullptr;
  LastReports last;

  // Deleted in the reverse order of construction, with the connection released last because every
  // device was created on it.
  ~Rig() {
    delete client;
    delete predictor;
    delete source;
    if (connection != nullptr) connection->removeReference();
  }

  // Lets every report (and the predictions they cause) reach the client.
  void pump() {
    for (int i = 0; i < kPumpRounds; ++i) {
      // The order follows a report's path: the source reports, the predictor reacts, the
      // connection delivers, and the client's handlers run.
      source->mainloop();
      predictor->mainloop();
      connection->mainloop(nullptr);
      client->mainloop();
    }
  }
};

bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool position_is(const _dulo_TRACKERCB &r, const double pos[3]) {
  for (int i = 0; i < 3; ++i) {
    if (!near(r.position[i], pos[i], kPositionTolerance)) return false;
  }
  return true;
}

void print_failure_quat(const char *step, const _dulo_TRACKERCB &r) {
  dulo_diagnostic("dulo_Tracker_DeadReckoning_Rotation::test(): Got unexpected%s%g, %g, %g), quat (%g, "
               "%g, %g, %g) from sensor %d at time %ld:%ld\n",
               step, r.position[0], r.position[1], r.position[2], r.orientation[0],
               r.orientation[1], r.orientation[2], r.orientation[3], r.sensor_index,
               static_cast<long>(r.report_time.tv_sec), static_cast<long>(r.report_time.tv_usec));
}

void print_failure_axis(const char *step, const _dulo_TRACKERCB &r) {
  double x, y, z, angle;
  q_to_axis_angle(&x, &y, &z, &angle, r.orientation);
  dulo_diagnostic("dulo_Tracker_DeadReckoning_Rotation::test(): Got unexpected%s%g, %g, %g); axis = (%g, "
               "%g, %g), angle = %g from sensor %d at time %ld:%ld\n",
               step, r.position[0], r.position[1], r.position[2], x, y, z, angle, r.sensor_index,
               static_cast<long>(r.report_time.tv_sec), static_cast<long>(r.report_time.tv_usec));
}

// The report is of `sensor`, at `time`, at `pos`, rotated by `angle` about
// `axis` (a half turn matches either direction of the axis).
bool rotation_is(const _dulo_TRACKERCB &r, int sensor, const timeval &time, const double pos[3],
                 const double axis[3], double angle) {
  // A prediction is stamped with the pose time plus the prediction time, so the time must match
  // exactly, not within a tolerance.
  if (r.sensor_index != sensor || !dulo_TimevalEqual(r.report_time, time)) return false;
  if (!position_is(r, pos)) return false;
  double x, y, z, a;
  q_to_axis_angle(&x, &y, &z, &a, r.orientation);
  if (!near(a, angle, kRotationTolerance)) return false;
  // Half-turn quaternions about n and about -n differ only in sign and describe the same rotation,
  // so the axis sign from the conversion is arbitrary there and only magnitudes are compared.
  const bool half_turn = near(angle, kPi, kRotationTolerance);
  const double got[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    const double g = half_turn ? std::fabs(got[i]) : got[i];
    const double want = half_turn ? std::fabs(axis[i]) : axis[i];
    if (!near(g, want, kRotationTolerance)) return false;
  }
  return true;
}

}  // namespace

int dulo_Tracker_DeadReckoning_Rotation::test() {
  // Allocations use nothrow so that running out of memory becomes return code 100 instead of an
  // exception.
  std::unique_ptr<Rig> rig(new (std::nothrow) Rig);
  if (rig) {
    rig->connection = dulo_create_server_connection("loopback:");
    rig->source = new (std::nothrow) dulo_Tracker_Server("Tracker0", rig->connection, 2);
    rig->predictor = new (std::nothrow)
        dulo_Tracker_DeadReckoning_Rotation("Tracker1", rig->connection, "*Tracker0", 2, 1.0, true);
    rig->client = new (std::nothrow) dulo_Tracker_Remote("Tracker1", rig->connection);
  }
  if (!rig || rig->connection == nullptr || rig->source == nullptr || rig->predictor == nullptr ||
      rig->client == nullptr) {
    dulo_diagnostic("dulo_Tracker_DeadReckoning_Rotation::test: Out of memory\n");
    return 100;
  }
  Rig &r = *rig;
  r.client->register_change_handler(&r.last, store_pose, dulo_ALL_SENSORS);
  r.client->register_change_handler(&r.last, store_velocity, dulo_ALL_SENSORS);
  r.pump();

  timeval start;
  // Every expected time is an offset from this current time.
  gettimeofday(&start, nullptr);
  const double pos[3] = {1, 1, 1};
  const double z_axis[3] = {0, 0, 1};
  const double y_axis[3] = {0, 1, 0};
  const double zero[3] = {0, 0, 0};
  q_type identity = {0, 0, 0, 1};

  // 1: the first pose of a sensor is sent a prediction time later, unrotated.
  r.source->report_pose(0, start, pos, identity);
  // Sensor 1 reports last, so its prediction is the one the check sees. Neither sensor has a rate
  // yet, so w stays at 1.
  r.source->report_pose(1, start, pos, identity);
  r.pump();
  if (r.last.poses == 0 || r.last.pose.sensor_index != 1 ||
      !dulo_TimevalEqual(r.last.pose.report_time, dulo_offset_time(start, 1.0)) ||
      !position_is(r.last.pose, pos) || !near(r.last.pose.orientation[Q_W], 1, kRotationTolerance)) {
    print_failure_quat(" initial response: pos (", r.last.pose);
    return 1;
  }

  // 2: a fifth of a turn in 0.4 s, predicted 1 s ahead, is 0.7 of a turn.
  q_type q;
  // Sensor 0 last stood at the identity at start, so the estimated rate is pi/5 per 0.4 s. One
  // second ahead is 2.5 intervals, adding pi/2 to pi/5 for 0.7 pi.
  q_make(q, 0, 0, 1, kPi / 5);
  const timeval t2 = dulo_offset_time(start, 0.4);
  r.source->report_pose(0, t2, pos, q);
  r.pump();
  if (!rotation_is(r.last.pose, 0, dulo_offset_time(t2, 1.0), pos, z_axis, 0.7 * kPi)) {
    print_failure_axis(" predicted pose response: pos (", r.last.pose);
    return 2;
  }

  // 3: a velocity report sets the rate of sensor 1 (still unrotated).
  r.source->report_pose_velocity(1, t2, zero, q, 0.4);
  r.pump();
  if (!rotation_is(r.last.pose, 1, dulo_offset_time(start, 1.0), pos, z_axis, kPi / 2)) {
    print_failure_axis(" predicted velocity response: pos (", r.last.pose);
    return 3;
  }

  // 4: half a turn about x, then half a turn about z per second on top.
  q_type half_x, half_z;
  q_make(half_x, 1, 0, 0, kPi);
  q_make(half_z, 0, 0, 1, kPi);
  const timeval t4 = dulo_offset_time(start, 1.0);
  r.source->report_pose(1, t4, pos, half_x);
  // Only the newest prediction, the one made after this velocity report, is checked.
  r.source->report_pose_velocity(1, t4, zero, half_z, 1.0);
  r.pump();
  // One interval of a half turn about z, applied on the left of a half turn about x. Since k times
  // i is j, the result is a half turn about y.
  if (!rotation_is(r.last.pose, 1, dulo_offset_time(t4, 1.0), pos, y_axis, kPi)) {
    print_failure_axis(" predicted pose + velocity response: pos (", r.last.pose);
    return 4;
  }

  // 5: half a turn about x, then a quarter turn about z one second later.
  q_type quarter_z, turned;
  q_make(quarter_z, 0, 0, 1, kPi / 2);
  // quarter_z is applied on the left of half_x, so sensor 0's two poses differ by a quarter turn
  // about z over one second.
  q_mult(turned, quarter_z, half_x);
  const timeval t5 = dulo_offset_time(start, 2.0);
  const timeval t6 = dulo_offset_time(start, 3.0);
  r.source->report_pose(0, t5, pos, half_x);
  r.source->report_pose(0, t6, pos, turned);
  r.pump();
  // The estimated rate is a quarter turn per second, so one more second puts half_z on the left of
  // half_x, again a half turn about y.
  if (!rotation_is(r.last.pose, 0, dulo_offset_time(t6, 1.0), pos, y_axis, kPi)) {
    print_failure_axis(" predicted pose + pose response: pos (", r.last.pose);
    return 5;
  }
  return 0;
}
