/*
 * Does the pose arithmetic without any device: it shapes axis values, builds one update's step
 * matrix, inverts rigid matrices, and combines steps into dulo_FlyState under the clutch rules.
 * dulo_fly_update wraps the step and puts the whole state back when the result is not finite.
 */
#include "drivers/derived/analog_fly/analog_fly_steps.h"

#include <cmath>

namespace {

// Converts revolutions to radians.
const double kTwoPi = 6.283185307179586;

void identity(q_matrix_type m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1 : 0;
  }
}

}  // namespace

// The sign is taken outside pow, so power shapes only the magnitude. Example: raw -0.5, offset 0,
// dead_zone 0.1, scale 2, power 2 gives -pow(1.0, 2) = -1. A negative scale with a fractional
// power makes pow's base negative: NaN, returned as 0.
double dulo_fly_axis_value(double raw, double offset, double dead_zone, double scale,
                           double power) {
  const double v = raw - offset;
  double value;
  if (std::fabs(v) <= dead_zone) {
    value = 0;
  } else if (v >= 0) {
    value = std::pow(v * scale, power);
  } else {
    value = -std::pow(std::fabs(v) * scale, power);
  }
  return std::isfinite(value) ? value : 0;
}

// There is no dead zone, and the absolute value is taken before pow, so a negative scale gives no
// NaN here.
double dulo_fly_scale_value(double raw, double offset, double scale, double power) {
  const double v = raw - offset;
  const double m = std::pow(std::fabs(v * scale), power);
  const double value = v >= 0 ? m : -m;
  return std::isfinite(value) ? value : 1.0;
}

// Each angle is rev/s × t × 2π: rot_z 0.25 over 1 s gives π/2. The translation goes into row 3
// unrotated, as the row-vector form needs.
void dulo_fly_step_matrix(q_matrix_type d, const double values[kFlyAxes], double t) {
  const double ax = values[kFlyRotX] * t * kTwoPi;
  const double ay = values[kFlyRotY] * t * kTwoPi;
  const double az = values[kFlyRotZ] * t * kTwoPi;
  q_euler_to_col_matrix(d, az, ay, ax);
  d[3][0] = values[kFlyX] * t;
  d[3][1] = values[kFlyY] * t;
  d[3][2] = values[kFlyZ] * t;
}

// Holds only for rigid matrices, where the transpose undoes the rotation. identity() supplies
// column 3 as (0, 0, 0, 1).
void dulo_fly_rigid_inverse(q_matrix_type out, const q_matrix_type m) {
  q_matrix_type r;
  identity(r);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
  }
  for (int j = 0; j < 3; ++j) {
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += m[3][k] * r[k][j];
    r[3][j] = -sum;
  }
  q_matrix_copy(out, r);
}

dulo_FlyState::dulo_FlyState() {
  identity(init);
  reset();
}

void dulo_FlyState::reset() {
  q_matrix_copy(current, init);
  q_matrix_copy(clutch, init);
}

namespace {

bool finite_matrix(const q_matrix_type m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!std::isfinite(m[i][j])) return false;
    }
  }
  return true;
}

void fly_update(dulo_FlyState *s, const double values[kFlyAxes], double t, bool absolute,
                bool world_frame) {
  // In absolute mode the values are displacements, so t = 1 makes the step equal to them.
  if (absolute) t = 1.0;
  q_matrix_type d;
  dulo_fly_step_matrix(d, values, t);
  if (!s->clutch_engaged) {
    s->clutch_was_released = true;
    return;
  }
  // Only the absolute branch reads clutch; the differential branches just clear the flag.
  if (s->clutch_was_released) {
    s->clutch_was_released = false;
    // D x clutch must give the pose as it stands: clutch = D^-1 x current.
    q_matrix_type inverse;
    dulo_fly_rigid_inverse(inverse, d);
    q_matrix_mult(s->clutch, inverse, s->current);
  }
  if (absolute) {
    q_matrix_mult(s->current, d, s->clutch);
  } else if (world_frame) {
    double moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = s->current[3][i] + d[3][i];
    for (int i = 0; i < 3; ++i) d[3][i] = s->current[3][i] = 0;
    q_matrix_mult(s->current, s->current, d);
    for (int i = 0; i < 3; ++i) s->current[3][i] = moved[i];
  } else {
    // Pre-multiplying applies the step in the tracker's own frame, so after a turn, x moves along
    // the turned axis.
    q_matrix_mult(s->current, d, s->current);
  }
}

}  // namespace

void dulo_fly_update(dulo_FlyState *s, const double values[kFlyAxes], double t, bool absolute,
                     bool world_frame) {
  // Finite values can still add up beyond every number (a huge rate held):
  // such a step is not taken, so the pose never turns into infinities and
  // NaN for good.
  const dulo_FlyState before = *s;
  fly_update(s, values, t, absolute, world_frame);
  if (!finite_matrix(s->current) || !finite_matrix(s->clutch)) *s = before;
}
