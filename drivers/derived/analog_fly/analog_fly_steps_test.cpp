/*
 * gtest checks of the fly arithmetic: the axis-shaping table, the documented rotation sense,
 * absolute-mode clutch re-engagement without a jump, world-frame against own-frame translation,
 * the rollback of steps that leave the finite range, and the rigid inverse.
 */
#include "drivers/derived/analog_fly/analog_fly_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/pose.h"

namespace {

const double kPi = 3.14159265358979323846;

// Each row is traced through dulo_fly_axis_value. For example, 0.5 with scale 2 and power 3 gives
// pow(1, 3) = 1.
TEST(FlyAxisValue, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    double raw, offset, dead_zone, scale, power, expected;
  } cases[] = {
      {0.5, 0, 0, 1, 1, 0.5},
      {0.05, 0, 0.1, 1, 1, 0},        // inside the dead zone
      {0.6, 0.5, 0.1, 1, 1, 0},       // on its edge
      {-0.5, 0, 0.1, 2, 2, -1.0},     // below the offset: -pow(|v| scale, power)
      {0.5, 0, 0, 2, 3, 1.0},
      {0.25, 0, 0, -1, 1, -0.25},     // a negative scale turns the sense
      {-0.25, 0, 0, 1, 0.5, -0.5},
      {-4, 0, 0, -1, 0.5, 0},         // pow of a negative base: not a number -> 0
      {nan, 0, 0, 1, 1, 0},
  };
  for (const auto &c : cases) {
    // Tags a failure with the row's raw value.
    SCOPED_TRACE(c.raw);
    EXPECT_NEAR(dulo_fly_axis_value(c.raw, c.offset, c.dead_zone, c.scale, c.power), c.expected,
                1e-12);
  }
}

void pose_of(const dulo_FlyState &s, q_xyz_quat_type *p) { q_row_matrix_to_xyz_quat(p, s.current); }

// rot_z 0.25 held one second reports -90 degrees about z, and x 0.5 moves +x.
TEST(FlyUpdate, RotationSenseAsDocumented) {
  dulo_FlyState s;
  s.clutch_engaged = true;
  const double values[kFlyAxes] = {0, 0, 0, 0, 0, 0.25};
  // Ten steps of 0.1 s at 0.25 rev/s make a quarter turn, which the documented sense reports as
  // -π/2 about z.
  for (int i = 0; i < 10; ++i) dulo_fly_update(&s, values, 0.1, false, false);
  q_xyz_quat_type p;
  pose_of(s, &p);
  q_type expected;
  q_make(expected, 0, 0, 1, -kPi / 2);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.quat[i], expected[i], 1e-9);

  dulo_FlyState t;
  t.clutch_engaged = true;
  const double move[kFlyAxes] = {0.5, 0, 0, 0, 0, 0};
  // 0.5 m/s held for 1 s gives x = 0.5.
  dulo_fly_update(&t, move, 1.0, false, false);
  pose_of(t, &p);
  EXPECT_NEAR(p.xyz[0], 0.5, 1e-12);
}

TEST(FlyUpdate, AbsoluteClutchReengagesWithoutAJump) {
  dulo_FlyState s;
  s.clutch_engaged = true;
  const double a[kFlyAxes] = {0.3, -0.2, 0.1, 0.05, 0.1, 0.2};
  dulo_fly_update(&s, a, 0.01, true, false);
  q_xyz_quat_type before, after;
  pose_of(s, &before);
  s.clutch_engaged = false;
  const double b[kFlyAxes] = {-0.4, 0.7, 0.2, -0.1, 0.15, -0.3};
  // The values differ from a, so without the clutch matrix set to D(b)^-1 × current, the
  // re-engaged pose would jump to D(b).
  dulo_fly_update(&s, b, 0.01, true, false);  // held: nothing moves
  s.clutch_engaged = true;
  dulo_fly_update(&s, b, 0.01, true, false);  // re-engaged: goes on from where it stood
  pose_of(s, &after);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(after.xyz[i], before.xyz[i], 1e-9);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(after.quat[i], before.quat[i], 1e-9);
}

TEST(FlyUpdate, WorldFrameTranslatesAlongWorldAxes) {
  dulo_FlyState s;
  s.clutch_engaged = true;
  const double turn[kFlyAxes] = {0, 0, 0, 0, 0, 0.25};
  // After a quarter turn, world-frame x = 1 must land at (1, 0). The own-frame pair below ends one
  // unit along the turned axis, at |y| = 1.
  dulo_fly_update(&s, turn, 1.0, false, true);
  const double move[kFlyAxes] = {1, 0, 0, 0, 0, 0};
  dulo_fly_update(&s, move, 1.0, false, true);
  q_xyz_quat_type p;
  pose_of(s, &p);
  EXPECT_NEAR(p.xyz[0], 1, 1e-9);
  EXPECT_NEAR(p.xyz[1], 0, 1e-9);
  dulo_FlyState own;
  own.clutch_engaged = true;
  dulo_fly_update(&own, turn, 1.0, false, false);
  dulo_fly_update(&own, move, 1.0, false, false);
  pose_of(own, &p);
  EXPECT_NEAR(std::hypot(p.xyz[0], p.xyz[1]), 1, 1e-9);
  EXPECT_NEAR(std::fabs(p.xyz[1]), 1, 1e-9);  // along the turned axis
}

// A huge but finite rate held long enough would carry the pose past every
// number; those steps are not taken and the pose stays usable.
TEST(FlyUpdate, StepsBeyondEveryNumberAreNotTaken) {
  struct Case {
    const char *what;
    bool absolute, world_frame;
    int axis;
  } cases[] = {
      {"differential x", false, false, kFlyX},
      {"world frame z", false, true, kFlyZ},
      {"absolute y", true, false, kFlyY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dulo_FlyState s;
    s.clutch_engaged = true;
    double values[kFlyAxes] = {0, 0, 0, 0, 0, 0};
    values[c.axis] = 0.5;
    // With t = 1 in every mode, 0.5 goes straight into translation row 3, which gives the held
    // value checked next.
    dulo_fly_update(&s, values, 1.0, c.absolute, c.world_frame);
    const double held = s.current[3][c.axis];
    EXPECT_EQ(held, 0.5);
    values[c.axis] = 1e308;
    // 1e308 × 10 overflows to infinity already in the step matrix, so each of these steps must be
    // rolled back.
    for (int i = 0; i < 4; ++i) dulo_fly_update(&s, values, 10.0, c.absolute, c.world_frame);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(s.current[i][j])) << i << j;
    }
    // A finite step afterwards must still work on the restored pose.
    values[c.axis] = 0.25;
    dulo_fly_update(&s, values, 1.0, c.absolute, c.world_frame);
    EXPECT_TRUE(std::isfinite(s.current[3][c.axis]));
  }
}

TEST(FlyRigidInverse, UndoesAStep) {
  q_matrix_type d, inv, product;
  const double v[kFlyAxes] = {0.3, -0.2, 0.1, 0.05, 0.1, 0.2};
  dulo_fly_step_matrix(d, v, 1.0);
  dulo_fly_rigid_inverse(inv, d);
  // inverse × step must give the identity within 1e-12.
  q_matrix_mult(product, inv, d);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product[i][j], i == j ? 1 : 0, 1e-12);
  }
}

}  // namespace
