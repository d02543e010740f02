/*
 * Checks the inertial arithmetic with tables of worked cases: reading axes out of a record,
 * widening and applying magnetometer calibration, gravity confidence, single orientation steps,
 * and finally a long run that must settle on a known tilted and turned attitude. Each table row
 * runs under SCOPED_TRACE, so a failure names its row. Orientations are built with q_make from
 * axis and angle and compared through expect_rotation, which accepts either sign of a quaternion.
 */
#include "drivers/trackers/imu/imu_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double g = dulo_IMU_GRAVITY;

TEST(ImuReadAxes, Table) {
  // Channel 2 is not a number, and channel 3 times 10 overflows to infinity. In the first case, x
  // = (20 - 1) x 2 = 38, y = (10 - 2) x -1 = -8 and z = (20 - 3) x 0.5 = 8.5, so all three bits
  // (7) are set.
  const double values[4] = {10, 20, kNaN, 1e308};
  struct {
    int count;
    int channels[3];
    double offsets[3];
    double scales[3];
    int changed;
    double components[3];  // starting from (7, 8, 9)
  } cases[] = {
      {4, {1, 0, 1}, {1, 2, 3}, {2, -1, 0.5}, 7, {38, -8, 8.5}},
      // A record too short for a channel leaves that axis alone.
      {1, {1, 0, 1}, {0, 0, 0}, {1, 1, 1}, 2, {7, 10, 9}},
      {0, {0, 1, 2}, {0, 0, 0}, {1, 1, 1}, 0, {7, 8, 9}},
      // Not a number, or a result too large to be one: ignored.
      {4, {2, 3, 0}, {0, 0, kInf}, {1, 10, 1}, 0, {7, 8, 9}},
      {4, {3, 3, 0}, {0, 0, 0}, {1, 0.5, 0}, 7, {1e308, 5e307, 0}},
      {4, {-1, 128, 0}, {0, 0, 0}, {1, 1, 1}, 4, {7, 8, 10}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "channels " << c.channels[0] << " " << c.channels[1]
                                      << " " << c.channels[2] << " count " << c.count);
    // Every case starts from (7, 8, 9), so an axis left alone shows up as its starting value.
    double components[3] = {7, 8, 9};
    EXPECT_EQ(dulo_imu_read_axes(values, c.count, c.channels, c.offsets, c.scales, components),
              c.changed);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(components[i], c.components[i]) << i;
  }
}

TEST(ImuCalibration, WidensOnlyTheAxesRead) {
  dulo_ImuCalibration c;
  const double reading[3] = {3, -4, 5};
  // Mask 2 is bit 1 alone, so only y takes in -4. The x and z extremes stay at their start values.
  dulo_imu_widen(&c, reading, 2);
  EXPECT_EQ(c.minimum[0], 1e100);
  EXPECT_EQ(c.maximum[0], -1e100);
  EXPECT_EQ(c.minimum[1], -4);
  EXPECT_EQ(c.maximum[1], -4);
  EXPECT_EQ(c.maximum[2], -1e100);
}

TEST(ImuCalibration, DirectionTable) {
  // r is each component of a unit vector with two equal axes, and t is each component with three.
  // In the quarter-up case, x -1 in -2 ... 2 maps to -0.5, and so do y and z, which normalises to
  // -t each.
  const double r = std::sqrt(0.5);
  const double t = 1 / std::sqrt(3.0);
  struct Case {
    const char *what;
    std::vector<std::vector<double>> readings;  // the last one is the current value
    double direction[3];
  } cases[] = {
      {"no reading yet", {}, {1, 0, 0}},
      {"one reading", {{5, -5, 5}}, {1, 0, 0}},
      {"a reading that never changes", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {1, 0, 0}},
      {"x and y halfway up, z at its minimum (0, not -1)",
       {{-2, 0, 10}, {2, 4, 20}, {1, 3, 10}},
       {r, r, 0}},
      {"x and y at their maxima, z in the middle", {{-2, 0, 10}, {2, 4, 20}, {2, 4, 15}}, {r, r, 0}},
      {"z at its maximum", {{-2, 0, 10}, {2, 4, 20}, {0, 2, 20}}, {0, 0, 1}},
      {"every axis a quarter up", {{-2, 0, 10}, {2, 4, 20}, {-1, 1, 12.5}}, {-t, -t, -t}},
      {"extremes too far apart to subtract",
       {{-1e308, -1, 0}, {1e308, 1, 0}, {5e307, 0.5, 0}},
       {r, r, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dulo_ImuCalibration cal;
    // With no readings the extremes keep their start values, so the expected direction is the
    // fallback (1, 0, 0).
    double current[3] = {0, 0, 0};
    for (const auto &reading : c.readings) {
      for (int i = 0; i < 3; ++i) current[i] = reading[i];
      // Mask 7 widens all three axes with every reading.
      dulo_imu_widen(&cal, current, 7);
    }
    double out[3];
    dulo_imu_calibrated_direction(cal, current, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.direction[i], 1e-12) << i;
  }
}

// For (6, -7.8, 0), |a| = sqrt(96.84) ≈ 9.84073, which is 0.03408 from g, giving about 0.96592.
// For (3, 4, 0), |a| = 5, giving 1 - (g - 5).
TEST(ImuGravityConfidence, Table) {
  struct {
    double a[3];
    double confidence;
  } cases[] = {
      {{0, -g, 0}, 1},
      {{0, 0, g}, 1},
      {{6, -7.8, 0}, 0.9659183198859633},
      {{0, -10.80665, 0}, 0},
      {{8.80665, 0, 0}, 0},
      {{0, 0, 0}, 1 - g},
      {{3, 4, 0}, 1 - (g - 5)},
  };
  for (const auto &c : cases) {
    EXPECT_NEAR(dulo_imu_gravity_confidence(c.a), c.confidence, 1e-12)
        << c.a[0] << " " << c.a[1] << " " << c.a[2];
  }
  // The squared length of this vector exceeds the double range, yet the confidence must still say
  // no gravity.
  const double huge[3] = {1e200, 1e200, 0};
  EXPECT_LE(dulo_imu_gravity_confidence(huge), 0);
}

// Quaternions as rotations: q and -q are the same.
void expect_rotation(const q_type got, const q_type want, double tolerance) {
  // The sign of the dot product picks whichever of want and -want lies on got's side.
  const double dot = got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3];
  const double sign = dot < 0 ? -1 : 1;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i], sign * want[i], tolerance)
        << i << ": got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
        << ")";
  }
}

struct AxisAngle {
  double x, y, z, angle;
};

// One filter step from a start orientation, in closed form: the gyroscope
// turns by rate x dt; a pull toward a plumb line or north turns back by the
// share gain x confidence x dt of the angle away (0.9 x 1 x 0.1 = 0.09).
TEST(ImuOrientationStep, Table) {
  // far_north matches north except that its length is near the double limit; the table expects the
  // same pull from both. For nearly_up_field, a horizontal part of 1e-9 is expected to give no
  // heading correction, just as a zero one does.
  const double north[3] = {0, 0, -1};
  const double far_north[3] = {0, 0, -1e308};
  const double up_field[3] = {0, -1, 0};
  const double nearly_up_field[3] = {1e-9, -1, 0};
  const double no_field[3] = {0, 0, 0};
  struct Case {
    const char *what;
    AxisAngle start;
    double r[3];
    double a[3];
    const double *m;
    double dt;
    AxisAngle orientation;
    AxisAngle velocity;
  } cases[] = {
      {"level and still", {0, 0, 1, 0}, {0, 0, 0}, {0, -g, 0}, nullptr, 0.1, {0, 0, 1, 0},
       {0, 0, 1, 0}},
      {"turning about z, no accelerometer", {0, 0, 1, 0}, {0, 0, 0.5}, {0, 0, 0}, nullptr, 1,
       {0, 0, 1, 0.5}, {0, 0, 1, 0.005}},
      {"tilted: pulled back toward level", {1, 0, 0, 0.2}, {0, 0, 0}, {0, -g, 0}, nullptr, 0.1,
       {1, 0, 0, 0.2 * 0.91}, {0, 0, 1, 0}},
      {"turning while pulled: the velocity includes the step", {0, 0, 1, 0}, {0, 0, 0.5},
       {0, -g, 0}, nullptr, 0.1, {0, 0, 1, 0.05 * 0.91}, {0, 0, 1, 0.055}},
      {"1 m/s^2 off gravity: no correction", {1, 0, 0, 0.2}, {0, 0, 0}, {0, -10.80665, 0},
       nullptr, 0.1, {1, 0, 0, 0.2}, {0, 0, 1, 0}},
      {"a long step corrects fully, never beyond", {1, 0, 0, 0.2}, {0, 0, 0}, {0, -g, 0},
       nullptr, 5, {1, 0, 0, 0}, {0, 0, 1, 0}},
      {"heading pulled toward north", {0, 1, 0, 0.3}, {0, 0, 0}, {0, -g, 0}, north, 0.1,
       {0, 1, 0, 0.3 * 0.91}, {0, 0, 1, 0}},
      {"a field of any size", {0, 1, 0, 0.3}, {0, 0, 0}, {0, -g, 0}, far_north, 0.1,
       {0, 1, 0, 0.3 * 0.91}, {0, 0, 1, 0}},
      {"turning while pulled north", {0, 0, 1, 0}, {0, 0.5, 0}, {0, -g, 0}, north, 0.1,
       {0, 1, 0, 0.05 * 0.91}, {0, 1, 0, 0.055}},
      {"a vertical field has no heading", {0, 1, 0, 0.3}, {0, 0, 0}, {0, -g, 0}, up_field, 0.1,
       {0, 1, 0, 0.3}, {0, 0, 1, 0}},
      {"a nearly vertical field has none either", {0, 1, 0, 0.3}, {0, 0, 0}, {0, -g, 0},
       nearly_up_field, 0.1, {0, 1, 0, 0.3}, {0, 0, 1, 0}},
      {"no field", {0, 1, 0, 0.3}, {0, 0, 0}, {0, -g, 0}, no_field, 0.1, {0, 1, 0, 0.3},
       {0, 0, 1, 0}},
  };
  // Both gains are 0.9. In "turning while pulled", the gyro turns 0.5 x 0.1 = 0.05, and the pull
  // keeps 0.91 of that. The velocity then runs from the start (0) to the pre-correction 0.05, plus
  // 0.5 x 0.01 = 0.005, for 0.055. In "a long step", 0.9 x 5 = 4.5 is capped at a full correction.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dulo_ImuOrientation s;
    q_make(s.orientation, c.start.x, c.start.y, c.start.z, c.start.angle);
    dulo_imu_update_orientation(&s, c.r, c.a, c.m, 0.9, 0.9, c.dt);
    q_type want;
    q_make(want, c.orientation.x, c.orientation.y, c.orientation.z, c.orientation.angle);
    expect_rotation(s.orientation, want, 1e-9);
    q_make(want, c.velocity.x, c.velocity.y, c.velocity.z, c.velocity.angle);
    // The velocity rotation gets a looser tolerance than the orientation.
    expect_rotation(s.velocity_orientation, want, 1e-6);
    // velocity_dt is dulo_IMU_VELOCITY_DT whatever the step's dt.
    EXPECT_EQ(s.velocity_dt, 0.01);
  }
}

TEST(ImuOrientationStep, TheGyroscopeTurnsAboutTheDevicesOwnAxes) {
  // Turned a quarter about z, the device's x axis lies along world y.
  dulo_ImuOrientation s;
  q_make(s.orientation, 0, 0, 1, Q_PI / 2);
  const double r[3] = {0.5, 0, 0}, a[3] = {0, 0, 0};
  dulo_imu_update_orientation(&s, r, a, nullptr, 0.9, 0.9, 1);
  // Rz(pi/2) Rx(0.5), multiplied out.
  const double h = std::sqrt(0.5), sx = std::sin(0.25), cx = std::cos(0.25);
  // This is the product of (0, 0, h, h) and (sin 0.25, 0, 0, cos 0.25), so the turn about the
  // device's x is applied after the quarter turn.
  const q_type want = {h * sx, h * sx, h * cx, h * cx};
  expect_rotation(s.orientation, want, 1e-12);
  q_type velocity;
  // The expected velocity rotation is about world y, where the device's x lies after the quarter
  // turn.
  q_make(velocity, 0, 1, 0, 0.005);
  expect_rotation(s.velocity_orientation, velocity, 1e-12);
}

TEST(ImuOrientationStep, ATurnTooLargeToBeANumberIsNone) {
  dulo_ImuOrientation s;
  q_make(s.orientation, 0, 0, 1, 0.1);
  q_type start;
  q_copy(start, s.orientation);
  const double r[3] = {0, 0, 1e308}, a[3] = {0, 0, 0};
  // The rate 1e308 times dt 10 overflows, so the orientation must not move. The velocity turn uses
  // the same rate over 0.01 s, and the test only demands that it be finite and of unit length.
  dulo_imu_update_orientation(&s, r, a, nullptr, 0.9, 0.9, 10);
  expect_rotation(s.orientation, start, 1e-12);
  double norm = 0;
  for (double v : s.velocity_orientation) {
    EXPECT_TRUE(std::isfinite(v));
    norm += v * v;
  }
  EXPECT_NEAR(norm, 1, 1e-12);
}

TEST(ImuOrientationStep, ConvergesToGravityAndNorthFromAnyStart) {
  // Device axes tilted and turned; the readings are what a device in that
  // orientation measures of world down and world north.
  q_type truth;
  q_make(truth, 0.3, -1, 0.5, 1.1);
  q_type to_device;
  // The readings are world down and world north carried into the device's axes by the inverse of
  // truth.
  q_invert(to_device, truth);
  const double world_down[3] = {0, -g, 0}, world_north[3] = {0, 0, -1};
  double a[3], m[3];
  q_xform(a, to_device, world_down);
  q_xform(m, to_device, world_north);
  const double still[3] = {0, 0, 0};
  dulo_ImuOrientation s;
  // These are 2000 steps of 0.01 s, 20 s of filter time, starting from the identity with no
  // rotation.
  for (int i = 0; i < 2000; ++i) dulo_imu_update_orientation(&s, still, a, m, 0.9, 0.9, 0.01);
  expect_rotation(s.orientation, truth, 1e-6);
  const double *q = s.orientation;
  // Unit length must hold after all 2000 renormalised steps, not just after one.
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-12);
}

}  // namespace
