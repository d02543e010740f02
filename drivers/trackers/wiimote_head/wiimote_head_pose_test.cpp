/*
 * Table-driven tests of the three Wii remote helpers: which points count as present and are
 * copied, poses checked to 1e-12 against values from the camera model, refused pairs that must
 * leave the output untouched, and gravity rotations checked by turning the sample average onto +z.
 */
#include "drivers/trackers/wiimote_head/wiimote_head_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WiimotePoints, LeadingPresentPointsOnly) {
  struct Case {
    const char *what;
    double v[16];
    int channel_count;
    int count;
  } cases[] = {
      {"none", {0, 0, 0, 1, -1, -1, -1}, 16, 0},
      {"two", {0, 0, 0, 1, 10, 20, 2, 30, 40, 3, -1, -1, -1}, 16, 2},
      {"1 and 3 without 2", {0, 0, 0, 1, 10, 20, 2, 30, 40, 0, 50, 60, 1}, 16, 1},
      {"all four", {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 16, 4},
      {"size 0 is absent", {0, 0, 0, 1, 10, 20, 0}, 16, 0},
      {"NaN is absent", {0, 0, 0, 1, 10, 20, 2, kNaN, 40, 3}, 16, 1},
      {"infinity is absent", {0, 0, 0, 1, 10, 20, 2, 30, kInf, 3}, 16, 1},
      {"a short record ends the run", {0, 0, 0, 1, 10, 20, 2, 30, 40, 3}, 9, 1},
      {"too short for any", {0, 0, 0, 1, 10, 20, 2}, 6, 0},
  };
  // A fresh points array for each case, so nothing carries over between cases.
  for (const Case &c : cases) {
    dulo_WiimotePoint p[kWiimotePoints];
    EXPECT_EQ(dulo_wiimote_leading_points(c.v, c.channel_count, p), c.count) << c.what;
  }
  // Beyond the count, the two accepted points must be copied field for field.
  const double v[16] = {0, 0, 0, 1, 10, 20, 2, 30, 40, 3};
  dulo_WiimotePoint p[kWiimotePoints];
  ASSERT_EQ(dulo_wiimote_leading_points(v, 16, p), 2);
  EXPECT_EQ(p[0].x, 10);
  EXPECT_EQ(p[0].y, 20);
  EXPECT_EQ(p[0].size, 2);
  EXPECT_EQ(p[1].x, 30);
  EXPECT_EQ(p[1].y, 40);
  EXPECT_EQ(p[1].size, 3);
}

TEST(WiimoteTwoPointPose, Table) {
  // Computed from the camera model: 0.00036645 rad a pixel, centre
  // (512, 384), focal lengths 1299.79 and 1339.17 pixels.
  struct Case {
    dulo_WiimotePoint a, b;
    double spacing;
    double x, y, z, angle;
  } cases[] = {
      {{612, 384, 1}, {412, 384, 1}, 0.2, 0, 0, 1.36199514668397, 0},
      {{412, 384, 1}, {612, 384, 1}, 0.2, 0, 0, 1.36199514668397, Q_PI},
      {{300, 200, 1}, {500, 260, 1}, 0.15, -0.0842944534585671, -0.112496585635894,
       0.97825799720578, -2.85013585911193},
      {{700, 500, 1}, {700, 400, 1}, 1.0, 1.97262753988641, 0.672154054099399, 13.6382822211053,
       Q_PI / 2},
      {{10, 10, 1}, {1014, 758, 1}, 0.2, 0, 0, 0.202448088089181, -2.50128642210508},
  };
  // A rotation by angle a about z is the quaternion (0, 0, sin(a/2), cos(a/2)), which the checks
  // below expect.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y);
    q_xyz_quat_type p;
    ASSERT_TRUE(dulo_wiimote_two_point_pose(c.a, c.b, c.spacing, &p));
    EXPECT_NEAR(p.xyz[0], c.x, 1e-12);
    EXPECT_NEAR(p.xyz[1], c.y, 1e-12);
    EXPECT_NEAR(p.xyz[2], c.z, 1e-12);
    // A rotation by the slant about the viewing axis.
    EXPECT_NEAR(p.quat[0], 0, 1e-12);
    EXPECT_NEAR(p.quat[1], 0, 1e-12);
    EXPECT_NEAR(p.quat[2], std::sin(c.angle / 2), 1e-12);
    EXPECT_NEAR(p.quat[3], std::cos(c.angle / 2), 1e-12);
  }
}

TEST(WiimoteTwoPointPose, NoPairNoPose) {
  struct Case {
    const char *what;
    dulo_WiimotePoint a, b;
  } cases[] = {
      {"the same point twice", {500, 300, 2}, {500, 300, 2}},
      {"two pixels apart", {500, 300, 2}, {502, 300, 2}},
      {"overflowing coordinates", {1e308, 1, 1}, {-1e308, 1, 1}},
  };
  for (const Case &c : cases) {
    // Values the call could not produce, so any write to the pose shows up.
    q_xyz_quat_type p = {{7, 8, 9}, {0, 0, 0, 1}};
    EXPECT_FALSE(dulo_wiimote_two_point_pose(c.a, c.b, 0.2, &p)) << c.what;
    EXPECT_EQ(p.xyz[0], 7) << c.what;
    EXPECT_EQ(p.xyz[2], 9) << c.what;
  }
  q_xyz_quat_type p;
  // Three pixels is exactly kWiimoteMinPairPixels, which the >= comparison accepts.
  EXPECT_TRUE(dulo_wiimote_two_point_pose({500, 300, 2}, {503, 300, 2}, 0.2, &p));
  EXPECT_TRUE(std::isfinite(p.xyz[2]));
}

TEST(WiimoteGravity, TurnsTheAverageOntoUp) {
  struct Case {
    q_vec_type s[3];
  } cases[] = {
      {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
      {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
      {{{0, 0, 1}, {0, 0, 1}, {0.3, -0.2, 0.9}}},
      {{{0, 0, -1}, {0, 0, -1}, {0, 0.1, -1}}},
  };
  for (const Case &c : cases) {
    q_type q;
    ASSERT_TRUE(dulo_wiimote_gravity_rotation(c.s, q));
    // The plain sum points the same way as the average; normalising after the turn removes the
    // length.
    q_vec_type avg = {0, 0, 0};
    for (const q_vec_type &v : c.s) q_vec_add(avg, avg, v);
    q_vec_type turned;
    q_xform(turned, q, avg);
    q_vec_normalize(turned, turned);
    EXPECT_NEAR(turned[0], 0, 1e-9);
    EXPECT_NEAR(turned[1], 0, 1e-9);
    EXPECT_NEAR(turned[2], 1, 1e-9);
  }
  // Along +x: a quarter turn about -y.
  const q_vec_type x[3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  q_type q;
  ASSERT_TRUE(dulo_wiimote_gravity_rotation(x, q));
  EXPECT_NEAR(q[0], 0, 1e-12);
  // A quarter turn about -y is (0, -sin 45 degrees, 0, cos 45 degrees).
  EXPECT_NEAR(q[1], -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(q[2], 0, 1e-12);
  EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-12);
}

TEST(WiimoteGravity, NonFiniteAverageLeavesTheRotation) {
  const q_vec_type bad[3] = {{1e308, 0, 0}, {1e308, 0, 0}, {1e308, 0, 0}};
  // Preset to something other than the identity so a write would be seen.
  q_type q = {0, 0, 0.6, 0.8};
  // 1e308 * 3 overflows: no rotation comes of it.
  EXPECT_FALSE(dulo_wiimote_gravity_rotation(bad, q));
  EXPECT_EQ(q[2], 0.6);
  EXPECT_EQ(q[3], 0.8);
}

}  // namespace
