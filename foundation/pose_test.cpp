/*
 * Checks the pose functions against one another and against hand-worked cases, looping over a
 * fixed set of poses. Translations are compared with Near and rotations with SameRotation, since a
 * quaternion and its negation are the same rotation. Matrix tests check both the element layout
 * and the round trip back to a pose. A zero tolerance is used wherever identical doubles are
 * expected.
 */
#include "foundation/pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::string str(const double *v, int n) {
  std::string s = "(";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + ")";
}

::testing::AssertionResult Near(const double *a, const double *b, int n, double tol = 1e-9) {
  for (int i = 0; i < n; ++i) {
    // Written as not-less-or-equal so that a NaN difference also fails.
    if (!(std::fabs(a[i] - b[i]) <= tol)) {
      return ::testing::AssertionFailure() << str(a, n) << " vs " << str(b, n) << " at " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

// Equal as rotations: q and -q are the same rotation.
::testing::AssertionResult SameRotation(const q_type a, const q_type b, double tol = 1e-9) {
  // Negating all four components gives the same rotation, so a round trip that flips the sign
  // still passes.
  const q_type neg = {-b[0], -b[1], -b[2], -b[3]};
  if (Near(a, b, 4, tol) || Near(a, neg, 4, tol)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << str(a, 4) << " vs " << str(b, 4);
}

q_xyz_quat_type pose(double x, double y, double z, double ax, double ay, double az, double angle) {
  q_xyz_quat_type p;
  q_vec_set(p.xyz, x, y, z);
  q_make(p.quat, ax, ay, az, angle);
  return p;
}

// The set covers the identity (zero axis), a quarter turn, a non-unit axis, a half turn and a
// negative angle.
const std::vector<q_xyz_quat_type> kPoses = {
    pose(0, 0, 0, 0, 0, 0, 0),          pose(1, 0, 0, 0, 0, 1, Q_PI / 2),
    pose(-2, 3.5, 0.25, 1, 2, 3, 2.5),  pose(0.1, -0.2, 7, 1, 0, 0, Q_PI),
    pose(5, 5, -5, -1, 0.3, 0.2, -0.7),
};

const q_type kIdentity = {0, 0, 0, 1};
const q_vec_type kZero = {0, 0, 0};

TEST(PoseTest, InvertOfTranslatedQuarterTurn) {
  const q_xyz_quat_type p = pose(1, 0, 0, 0, 0, 1, Q_PI / 2);
  q_xyz_quat_type want;
  // -(1,0,0) turned -90 degrees about z is (0,1,0).
  q_vec_set(want.xyz, 0, 1, 0);
  q_make(want.quat, 0, 0, 1, -Q_PI / 2);
  q_xyz_quat_type inv;
  q_xyz_quat_invert(&inv, &p);
  EXPECT_TRUE(Near(inv.xyz, want.xyz, 3));
  EXPECT_TRUE(SameRotation(inv.quat, want.quat));
  q_xyz_quat_type in_place = p;
  // Checks that the destination may be the same object as the source.
  q_xyz_quat_invert(&in_place, &in_place);
  EXPECT_TRUE(Near(in_place.xyz, want.xyz, 3));
  EXPECT_TRUE(SameRotation(in_place.quat, want.quat));
}

TEST(PoseTest, ComposeWithInverseIsIdentity) {
  for (const q_xyz_quat_type &p : kPoses) {
    SCOPED_TRACE(str(p.xyz, 3) + str(p.quat, 4));
    q_xyz_quat_type inv, c;
    q_xyz_quat_invert(&inv, &p);
    // Both orders are checked; each must give zero translation and the identity rotation.
    q_xyz_quat_compose(&c, &p, &inv);
    EXPECT_TRUE(Near(c.xyz, kZero, 3));
    EXPECT_TRUE(SameRotation(c.quat, kIdentity));
    q_xyz_quat_compose(&c, &inv, &p);
    EXPECT_TRUE(Near(c.xyz, kZero, 3));
    EXPECT_TRUE(SameRotation(c.quat, kIdentity));
  }
}

TEST(PoseTest, ComposeAppliesSecondPoseFirst) {
  const q_vec_type point = {0.3, -1.2, 2.0};
  for (size_t i = 0; i + 1 < kPoses.size(); ++i) {
    SCOPED_TRACE(i);
    const q_xyz_quat_type &a = kPoses[i], &b = kPoses[i + 1];
    q_xyz_quat_type c;
    q_xyz_quat_compose(&c, &a, &b);
    q_vec_type once, twice;
    // c applied once must equal b followed by a, since C(p) == A(B(p)).
    q_xyz_quat_xform(once, &c, point);
    q_xyz_quat_xform(twice, &b, point);
    q_xyz_quat_xform(twice, &a, twice);
    EXPECT_TRUE(Near(once, twice, 3));
    // As row matrices the same composition is M(b)·M(a).
    q_matrix_type ma, mb, mc, prod;
    q_xyz_quat_to_row_matrix(ma, &a);
    q_xyz_quat_to_row_matrix(mb, &b);
    q_xyz_quat_to_row_matrix(mc, &c);
    // Row matrices act as p·M, so applying b first makes the product M(b)·M(a).
    q_matrix_mult(prod, mb, ma);
    EXPECT_TRUE(Near(&mc[0][0], &prod[0][0], 16));
  }
}

TEST(PoseTest, ComposeMayWriteOverEitherOperand) {
  const q_xyz_quat_type a = kPoses[2], b = kPoses[4];
  q_xyz_quat_type want;
  q_xyz_quat_compose(&want, &a, &b);
  q_xyz_quat_type c = a;
  q_xyz_quat_compose(&c, &c, &b);
  // Tolerance 0: aliased calls must give bit-identical results, because the same arithmetic runs
  // through the temporary.
  EXPECT_TRUE(Near(c.xyz, want.xyz, 3, 0.0));
  EXPECT_TRUE(Near(c.quat, want.quat, 4, 0.0));
  c = b;
  q_xyz_quat_compose(&c, &a, &c);
  EXPECT_TRUE(Near(c.xyz, want.xyz, 3, 0.0));
  EXPECT_TRUE(Near(c.quat, want.quat, 4, 0.0));
  q_xyz_quat_compose(&want, &a, &a);
  c = a;
  // All three arguments here are the same object.
  q_xyz_quat_compose(&c, &c, &c);
  EXPECT_TRUE(Near(c.xyz, want.xyz, 3, 0.0));
  EXPECT_TRUE(Near(c.quat, want.quat, 4, 0.0));
}

TEST(PoseTest, ComposeNormalisesTheRotation) {
  q_xyz_quat_type a = kPoses[1], b = kPoses[2], c;
  // Scaling by 2 and 3 gives the raw product a norm of 6, yet the result must still have norm 1.
  for (double &v : a.quat) v *= 2.0;
  for (double &v : b.quat) v *= 3.0;
  q_xyz_quat_compose(&c, &a, &b);
  EXPECT_NEAR(std::sqrt(c.quat[0] * c.quat[0] + c.quat[1] * c.quat[1] + c.quat[2] * c.quat[2] +
                        c.quat[3] * c.quat[3]),
              1.0, 1e-12);
}

TEST(PoseTest, XformRotatesThenTranslates) {
  const q_xyz_quat_type p = pose(1, 2, 3, 0, 0, 1, Q_PI / 2);
  q_vec_type v = {1, 0, 0};
  q_xyz_quat_xform(v, &p, v);  // in place
  // (1,0,0) turned 90 degrees about z is (0,1,0); adding (1,2,3) gives (1,3,3).
  const q_vec_type want = {1, 3, 3};
  EXPECT_TRUE(Near(v, want, 3, 1e-12));
}

TEST(PoseTest, RowMatrixRoundTripAndLayout) {
  const q_vec_type point = {0.3, -1.2, 2.0};
  for (const q_xyz_quat_type &p : kPoses) {
    SCOPED_TRACE(str(p.xyz, 3) + str(p.quat, 4));
    q_matrix_type m;
    q_xyz_quat_to_row_matrix(m, &p);
    // Row 3 holds the translation followed by 1, and column 3 of the other rows is 0.
    const double last_row[4] = {p.xyz[0], p.xyz[1], p.xyz[2], 1.0};
    EXPECT_TRUE(Near(m[3], last_row, 4, 0.0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i][3], 0.0);
    q_vec_type by_matrix, want;
    for (int j = 0; j < 3; ++j) {
      by_matrix[j] = m[3][j];
      // Computes point·M by hand from the upper 3x3 block plus row 3.
      for (int i = 0; i < 3; ++i) by_matrix[j] += point[i] * m[i][j];  // p·M
    }
    q_xyz_quat_xform(want, &p, point);
    EXPECT_TRUE(Near(by_matrix, want, 3));

    q_xyz_quat_type back;
    q_row_matrix_to_xyz_quat(&back, m);
    EXPECT_TRUE(Near(back.xyz, p.xyz, 3, 0.0));
    EXPECT_TRUE(SameRotation(back.quat, p.quat));
  }
}

TEST(PoseTest, OglMatrixRoundTripAndLayout) {
  for (const q_xyz_quat_type &p : kPoses) {
    SCOPED_TRACE(str(p.xyz, 3) + str(p.quat, 4));
    qogl_matrix_type ogl;
    q_matrix_type row;
    q_xyz_quat_to_ogl_matrix(ogl, &p);
    q_xyz_quat_to_row_matrix(row, &p);
    // The OpenGL array is the row matrix flattened row by row, which puts the translation at 12,
    // 13 and 14.
    EXPECT_TRUE(Near(ogl, &row[0][0], 16, 0.0));  // the same doubles in the same order
    EXPECT_TRUE(Near(ogl + 12, p.xyz, 3, 0.0));
    EXPECT_EQ(ogl[15], 1.0);

    q_xyz_quat_type back;
    q_ogl_matrix_to_xyz_quat(&back, ogl);
    EXPECT_TRUE(Near(back.xyz, p.xyz, 3, 0.0));
    EXPECT_TRUE(SameRotation(back.quat, p.quat));
  }
}

}  // namespace
