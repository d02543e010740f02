// The arithmetic of a tracker flown by six analog axes: axis shaping, the
// step matrix of one update, and how steps combine into the pose. Matrices
// are in row-vector form (a point p maps to p·M, translation in row 3).
//
// Rotation sense: the step's rotation is q_euler_to_col_matrix(yaw = rot_z,
// pitch = rot_y, roll = rot_x) used as a row-vector matrix, which is the
// inverse rotation: a positive rot_z value turns the tracker clockwise seen
// from +z (rot_z 0.25 held one second reports -90 degrees about z). Existing
// configurations set each axis's sense through the sign of its scale.
#ifndef DULO_DRIVERS_DERIVED_ANALOG_FLY_ANALOG_FLY_STEPS_H
#define DULO_DRIVERS_DERIVED_ANALOG_FLY_ANALOG_FLY_STEPS_H

#include "foundation/quat.h"

// One axis's value from a channel value `raw`: 0 within `dead_zone` of
// `offset`, else +-pow(|raw - offset| * scale, power) with the sign of
// raw - offset. A non-finite result is 0.
double dulo_fly_axis_value(double raw, double offset, double dead_zone, double scale,
                           double power);

// A rate scale from a channel value: m = pow(|(raw - offset) * scale|,
// power), +m for raw >= offset, -m below. A non-finite result is 1 (no
// scaling).
double dulo_fly_scale_value(double raw, double offset, double scale, double power);

enum { kFlyX, kFlyY, kFlyZ, kFlyRotX, kFlyRotY, kFlyRotZ, kFlyAxes };

// The step of `values` (metres and revolutions per second, or metres and
// revolutions in absolute mode) over `t` seconds.
void dulo_fly_step_matrix(q_matrix_type d, const double values[kFlyAxes], double t);

// The rigid inverse of a row-vector matrix (rotation transposed, translation
// -t·R^T).
void dulo_fly_rigid_inverse(q_matrix_type out, const q_matrix_type m);

struct dulo_FlyState {
  q_matrix_type init;
  q_matrix_type current;
  q_matrix_type clutch;
  bool clutch_engaged = false;
  bool clutch_was_released = false;
  dulo_FlyState();
  // current and clutch back to init.
  void reset();
};

// One update with `values` over `t` seconds (absolute mode: t is taken as
// 1). While the clutch is out nothing moves; on the first update after it is
// engaged again the clutch matrix is set so that the pose goes on from where
// it stood. A step that would carry the pose beyond every number (finite
// but huge rates) is not taken: the state stays as it was.
void dulo_fly_update(dulo_FlyState *s, const double values[kFlyAxes], double t, bool absolute,
                     bool world_frame);

#endif
