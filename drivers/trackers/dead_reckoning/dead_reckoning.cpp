/*
 * Predicts each sensor's orientation prediction_time ahead of the poses of a tracker it listens
 * to. The constructor opens that tracker and registers two handlers. Pose reports refresh the
 * sensor's RotationState and, when estimation is on and no velocity has arrived, derive a rate
 * from the last two poses. Velocity reports set the rate directly and are passed on. Both handlers
 * then call sendNewPrediction, and mainloop must pump the server and the listened tracker.
 */
#include "foundation/diagnostics.h"
#include "drivers/trackers/dead_reckoning/dead_reckoning.h"

#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/time_value.h"
#include "core/device_registry.h"

namespace {

// Beyond this many whole intervals a prediction means nothing: the rate is
// not known to better than one part in 2^53.
const double kMaxIntervals = 9007199254740992.0;  // 2^53
// Largest time-stamp offset, seconds.
const double kMaxOffsetSeconds = 1e9;

// out = q^n for a unit quaternion q, by repeated squaring.
void quat_power(q_type out, const q_type q, uint64_t n) {
  // Repeated squaring: for n = 5 (binary 101), q goes into result, base is squared twice to q^4,
  // and a second multiply gives q^5; n = 0 leaves the identity.
  q_type result = {0, 0, 0, 1};
  q_type base;
  q_copy(base, q);
  while (n != 0) {
    if (n & 1u) {
      q_mult(result, base, result);
      // Renormalizing after each product keeps rounding from pulling the quaternion off unit
      // length over many squarings.
      q_normalize(result, result);
    }
    n >>= 1;
    if (n != 0) {
      q_mult(base, base, base);
      q_normalize(base, base);
    }
  }
  q_copy(out, result);
}

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

void dulo_predict_orientation(q_type out, const q_type orientation, const q_type rotation_amount,
                              double rotation_interval, double prediction_time) {
  const double ratio = prediction_time / rotation_interval;
  // An interval that is not positive and finite, or a ratio that is not finite or beyond
  // kMaxIntervals, predicts no motion.
  if (!(rotation_interval > 0) || !std::isfinite(rotation_interval) || !std::isfinite(ratio) ||
      std::fabs(ratio) > kMaxIntervals) {
    q_copy(out, orientation);
    return;
  }
  q_type amount;
  q_normalize(amount, rotation_amount);  // the zero quaternion becomes the identity

  // Whole intervals while more than one interval remains, then the rest as a
  // fraction in (0, 1] (or the prediction itself when it is not positive).
  uint64_t whole = 0;
  // A ratio of 2.5 gives whole 2 and fraction 0.5, a ratio of 3 gives whole 2 and fraction 1, and
  // any ratio up to 1 gives whole 0.
  if (ratio > 1) whole = static_cast<uint64_t>(std::ceil(ratio)) - 1;
  const double fraction = ratio - static_cast<double>(whole);

  q_type q;
  q_copy(q, orientation);
  if (whole > 0) {
    q_type steps;
    quat_power(steps, amount, whole);
    // Steps multiply on the left, matching how the rate is measured: the new orientation times the
    // inverse of the old.
    q_mult(q, steps, q);
  }
  const q_type identity = {0, 0, 0, 1};
  q_type part;
  // The remaining fraction of one interval's rotation, interpolated from the identity, is applied
  // last on the same side.
  q_slerp(part, identity, amount, fraction);
  q_mult(out, part, q);
}

timeval dulo_offset_time(const timeval &t, double seconds) {
  // A non-finite offset leaves the time stamp as it was; any other offset is clamped to plus or
  // minus 1e9 seconds.
  if (!std::isfinite(seconds)) return t;
  if (seconds > kMaxOffsetSeconds) seconds = kMaxOffsetSeconds;
  if (seconds < -kMaxOffsetSeconds) seconds = -kMaxOffsetSeconds;
  const double whole = std::trunc(seconds);
  timeval offset;
  offset.tv_sec = static_cast<time_t>(whole);
  // The microsecond part takes the sign of seconds: -1.25 gives tv_sec -1 and tv_usec -250000.
  offset.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1000000.0);
  return dulo_TimevalSum(t, offset);
}

dulo_Tracker_DeadReckoning_Rotation::dulo_Tracker_DeadReckoning_Rotation(
    const char *name, dulo_Connection *c, const char *listen_tracker_name, int sensors,
    double prediction_time_in, bool estimate_velocity_in)
    : dulo_Tracker_Server(name, c, sensors),
      prediction_time(prediction_time_in),
      estimate_velocity(estimate_velocity_in) {
  // One RotationState per sensor, indexed by sensor number; every handler checks the index against
  // sensor_count before using it.
  states.resize(static_cast<size_t>(sensor_count));
  listen_tracker.open("dulo_Tracker_DeadReckoning_Rotation", "tracker", listen_tracker_name,
                      device_name(), c);
  // If the tracker could not be opened, no handlers are registered and no reports arrive to
  // predict from.
  if (listen_tracker.get() == nullptr) return;
  listen_tracker.get()->register_change_handler(this, handle_tracker_report, dulo_ALL_SENSORS);
  listen_tracker.get()->register_change_handler(this, handle_tracker_velocity_report,
                                                dulo_ALL_SENSORS);
}

dulo_Tracker_DeadReckoning_Rotation::~dulo_Tracker_DeadReckoning_Rotation() {
  if (dulo_Tracker_Remote *t = listen_tracker.get()) {
    t->unregister_change_handler(this, handle_tracker_report, dulo_ALL_SENSORS);
    t->unregister_change_handler(this, handle_tracker_velocity_report, dulo_ALL_SENSORS);
  }
}

void dulo_Tracker_DeadReckoning_Rotation::mainloop() {
  server_mainloop();
  listen_tracker.mainloop();
}

void dulo_Tracker_DeadReckoning_Rotation::warn_sensor(const char *prefix, dulo_int32 sensor) {
  char msg[256];
  std::snprintf(msg, sizeof msg, "%s%d but I only have %dsensors.  Discarding.", prefix,
                static_cast<int>(sensor), static_cast<int>(sensor_count));
  send_text_message(msg, now(), dulo_TEXT_WARNING);
  // Flushes at once, so the warning leaves even if nothing else is sent this pass.
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_Tracker_DeadReckoning_Rotation::handle_tracker_report(void *userdata,
                                                                const _dulo_TRACKERCB info) {
  auto *me = static_cast<dulo_Tracker_DeadReckoning_Rotation *>(userdata);
  const dulo_int32 s = info.sensor_index;
  if (s < 0 || s >= me->sensor_count) {
    me->warn_sensor("Received tracker message from sensor ", s);
    return;
  }
  RotationState &st = me->states[static_cast<size_t>(s)];
  // Estimation stops for good once any velocity report has arrived for this sensor. It also needs
  // a previous pose, so the first pose only seeds last_orientation.
  if (!st.velocity_received && me->estimate_velocity && st.last_report_time.tv_sec != 0) {
    q_type inverse;
    q_invert(inverse, st.last_orientation);
    // rotation_amount is the step from the previous orientation to this one, so new = amount *
    // old.
    q_mult(st.rotation_amount, info.orientation, inverse);
    st.rotation_interval = dulo_TimevalDurationSeconds(info.report_time, st.last_report_time);
    // Two poses at the same time (or out of order) tell nothing of the rate.
    if (!(st.rotation_interval > 0)) {
      st.rotation_interval = 1.0;
      // The zero quaternion normalizes to the identity in dulo_predict_orientation, so the
      // prediction stays at the last orientation.
      q_make(st.rotation_amount, 0, 0, 0, 0);
    }
  }
  q_vec_copy(st.last_position, info.position);
  q_copy(st.last_orientation, info.orientation);
  st.last_report_time = info.report_time;
  me->sendNewPrediction(s);
}

void dulo_Tracker_DeadReckoning_Rotation::handle_tracker_velocity_report(
    void *userdata, const _dulo_TRACKERVELCB info) {
  auto *me = static_cast<dulo_Tracker_DeadReckoning_Rotation *>(userdata);
  const dulo_int32 s = info.sensor_index;
  if (s < 0 || s >= me->sensor_count) {
    me->warn_sensor("Received velocity message from sensor ", s);
    return;
  }
  RotationState &st = me->states[static_cast<size_t>(s)];
  // From now on, pose reports for this sensor no longer estimate the rate.
  st.velocity_received = true;
  q_copy(st.rotation_amount, info.velocity_orientation);
  st.rotation_interval = info.velocity_dt;
  // A rotation over no time (or negative time) gives no rate.
  if (!(st.rotation_interval > 0)) {
    st.rotation_interval = 1.0;
    q_make(st.rotation_amount, 0, 0, 0, 0);
  }
  me->sendNewPrediction(s);
  me->report_pose_velocity(s, info.report_time, info.velocity, info.velocity_orientation,
                           info.velocity_dt, dulo_CONNECTION_LOW_LATENCY);
}

void dulo_Tracker_DeadReckoning_Rotation::sendNewPrediction(dulo_int32 sensor) {
  if (sensor < 0 || sensor >= sensor_count) {
    warn_sensor("sendNewPrediction: Asked for sensor ", sensor);
    return;
  }
  const RotationState &st = states[static_cast<size_t>(sensor)];
  // Nothing is reported before the sensor's first pose.
  if (dulo_is_zero_time(st.last_report_time)) return;

  // With no source of rate at all, the pose passes through as received, with its own time stamp.
  if (!st.velocity_received && !estimate_velocity) {
    report_pose(sensor, st.last_report_time, st.last_position, st.last_orientation,
                dulo_CONNECTION_LOW_LATENCY);
    return;
  }
  q_type q;
  dulo_predict_orientation(q, st.last_orientation, st.rotation_amount, st.rotation_interval,
                           prediction_time);
  // Only the orientation and the time stamp are predicted; the position is the one last received.
  const timeval t = dulo_offset_time(st.last_report_time, prediction_time);
  if (report_pose(sensor, t, st.last_position, q, dulo_CONNECTION_LOW_LATENCY) != 0) {
    dulo_diagnostic("dulo_Tracker_DeadReckoning_Rotation::sendNewPrediction(): Can't report pose\n");
  }
}

// ---- configuration

namespace {

dulo_DeviceRegistration registration(
    "dulo_Tracker_DeadReckoning_Rotation",
    {dulo_arg_text("listen_tracker_name"), dulo_arg_int("sensors", 1, dulo_TRACKER_MAX_SENSORS),
     dulo_arg_double("prediction_time"), dulo_arg_bool("estimate_velocity")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_Tracker_DeadReckoning_Rotation(
          a.name(), c, a.text("listen_tracker_name"), a.integer("sensors"),
          a.real("prediction_time"), a.flag("estimate_velocity"));
    });

}  // namespace
