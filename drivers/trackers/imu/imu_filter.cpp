#include "drivers/trackers/imu/imu_filter.h"

#include <cmath>

namespace {

// A horizontal magnetometer part shorter than this (of a unit reading) has
// no heading: the field points straight up or down.
const double kNoHeading = 1e-6;

const q_type kIdentity = {0, 0, 0, 1};

// The share of a correction taken in one step: never less than none nor
// more than all of it, whatever the gain and the time since the last step.
double share(double gain, double confidence, double dt) {
  const double t = gain * confidence * dt;
  if (!(t > 0)) return 0;
  return t > 1 ? 1 : t;
}

// v / |v| without overflow for any finite v; false (and zero) for the zero
// vector.
bool direction(const double v[3], q_vec_type out) {
  double biggest = 0;
  for (int i = 0; i < 3; ++i) biggest = std::fmax(biggest, std::fabs(v[i]));
  if (!(biggest > 0) || !std::isfinite(biggest)) {
    q_vec_set(out, 0, 0, 0);
    return false;
  }
  const q_vec_type scaled = {v[0] / biggest, v[1] / biggest, v[2] / biggest};
  q_vec_normalize(out, scaled);
  return true;
}

// The rotation of the rates `r` over `seconds`; the identity when an angle
// is too large to be a number.
void turn(q_type out, const double r[3], double seconds) {
  const double yaw = r[2] * seconds, pitch = r[1] * seconds, roll = r[0] * seconds;
  if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(roll)) {
    q_copy(out, kIdentity);
    return;
  }
  q_from_euler(out, yaw, pitch, roll);
}

// orientation = slerp(identity, rotation that turns `from` onto `to`, t) x
// orientation.
void pull(q_type orientation, const q_vec_type from, const q_vec_type to, double t) {
  q_type full, part;
  q_from_two_vecs(full, from, to);
  q_slerp(part, kIdentity, full, t);
  q_mult(orientation, part, orientation);
  q_normalize(orientation, orientation);
}

}  // namespace

int dulo_imu_read_axes(const double *values, int count, const int channels[3],
                       const double offsets[3], const double scales[3], double components[3]) {
  int changed = 0;
  for (int i = 0; i < 3; ++i) {
    if (channels[i] < 0 || channels[i] >= count) continue;
    const double c = (values[channels[i]] - offsets[i]) * scales[i];
    if (!std::isfinite(c)) continue;
    components[i] = c;
    changed |= 1 << i;
  }
  return changed;
}

void dulo_imu_widen(dulo_ImuCalibration *calibration, const double components[3], int axes) {
  for (int i = 0; i < 3; ++i) {
    if ((axes & (1 << i)) == 0) continue;
    if (components[i] < calibration->minimum[i]) calibration->minimum[i] = components[i];
    if (components[i] > calibration->maximum[i]) calibration->maximum[i] = components[i];
  }
}

void dulo_imu_calibrated_direction(const dulo_ImuCalibration &calibration,
                                   const double components[3], double out[3]) {
  double v[3];
  for (int i = 0; i < 3; ++i) {
    const double lo = calibration.minimum[i], hi = calibration.maximum[i];
    v[i] = 0;
    if (components[i] == lo || hi == lo) continue;
    // Halved so that extremes far apart cannot overflow the difference.
    const double t = (components[i] / 2 - lo / 2) / (hi / 2 - lo / 2);
    const double value = 2 * t - 1;
    if (std::isfinite(value)) v[i] = value;
  }
  if (!direction(v, out)) q_vec_set(out, 1, 0, 0);
}

double dulo_imu_gravity_confidence(const double a[3]) {
  return 1 - std::fabs(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) - dulo_IMU_GRAVITY);
}

void dulo_imu_update_orientation(dulo_ImuOrientation *state, const double r[3],
                                 const double a[3], const double *m, double gravity_gain,
                                 double north_gain, double dt) {
  q_type start, start_inverse, step;
  q_copy(start, state->orientation);
  q_invert(start_inverse, start);

  // The gyroscope turns the device about its own axes.
  turn(step, r, dt);
  q_mult(state->orientation, start, step);
  q_normalize(state->orientation, state->orientation);

  q_type last;  // where the last correction started from
  q_copy(last, start);
  const double confidence = dulo_imu_gravity_confidence(a);
  if (confidence > 0) {
    q_copy(last, state->orientation);
    q_vec_type down_in_device, down;
    direction(a, down_in_device);
    q_xform(down, state->orientation, down_in_device);
    const q_vec_type world_down = {0, -1, 0};
    pull(state->orientation, down, world_down, share(gravity_gain, confidence, dt));

    if (m != nullptr) {
      q_copy(last, state->orientation);
      q_vec_type field, heading;
      direction(m, field);
      q_xform(heading, state->orientation, field);
      heading[1] = 0;
      if (q_vec_magnitude(heading) > kNoHeading) {
        const q_vec_type north = {0, 0, -1};
        pull(state->orientation, heading, north, share(north_gain, confidence, dt));
      }
    }
  }

  q_type ahead;
  turn(ahead, r, dulo_IMU_VELOCITY_DT);
  q_mult(state->velocity_orientation, last, ahead);
  q_mult(state->velocity_orientation, state->velocity_orientation, start_inverse);
  q_normalize(state->velocity_orientation, state->velocity_orientation);
  state->velocity_dt = dulo_IMU_VELOCITY_DT;
}
