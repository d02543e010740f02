/*
 * Exercises the quat.h contract with GoogleTest: known values, round trips between quaternions,
 * axis-angle, Euler angles and the three matrix layouts, composition order, slerp, vector
 * arithmetic and in-place calls. Comparisons go through Near, which checks each element against a
 * tolerance, or SameRotation, which also accepts the negated quaternion, since q and -q are the
 * same rotation. Most tests loop over kRotations or a local case table and tag each case with
 * SCOPED_TRACE so that a failure names its input. A tolerance of 0 marks results that must be
 * bit-identical, such as the aliased calls.
 */
#include "foundation/quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Default tolerance for results computed in a few floating-point steps from exact inputs; the
// looser values below mark ill-conditioned cases.
constexpr double kTol = 1e-12;

// Formats n doubles as "(a, b, ...)" through std::to_string, which prints six decimals, for
// failure messages and traces.
std::string str(const double *v, int n) {
  std::string s = "(";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + ")";
}

// Equal as rotations: q and -q are the same rotation.
::testing::AssertionResult SameRotation(const q_type a, const q_type b, double tol = 1e-9) {
  // plus is the largest elementwise gap to b and minus the largest gap to -b; for a = (0, 0, -h,
  // -h) and b = (0, 0, h, h), plus is 2h but minus is 0, so they pass.
  double plus = 0.0, minus = 0.0;
  for (int i = 0; i < 4; ++i) {
    plus = std::fmax(plus, std::fabs(a[i] - b[i]));
    minus = std::fmax(minus, std::fabs(a[i] + b[i]));
  }
  if (std::fmin(plus, minus) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << str(a, 4) << " vs " << str(b, 4);
}

::testing::AssertionResult Near(const double *a, const double *b, int n, double tol = 1e-9) {
  for (int i = 0; i < n; ++i) {
    // Written as !(gap <= tol) so that a NaN in either array fails instead of passing.
    if (!(std::fabs(a[i] - b[i]) <= tol)) {
      return ::testing::AssertionFailure() << str(a, n) << " vs " << str(b, n) << " at " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult NearMatrix(const q_matrix_type a, const q_matrix_type b,
                                      double tol = 1e-9) {
  // Treats the 4x4 array as 16 contiguous doubles in row-major order, so a reported index i is
  // element [i/4][i%4].
  return Near(&a[0][0], &b[0][0], 16, tol);
}

// Length over all four components, used to check that results are unit quaternions.
double norm4(const q_type q) {
  return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

// A spread of rotations used by several tests (axis, angle); the half turns
// and the last two reach every branch of the matrix-to-quaternion conversion.
struct AxisAngle {
  double x, y, z, angle;
};
const std::vector<AxisAngle> kRotations = {
    {0, 0, 1, Q_PI / 2}, {1, 0, 0, 0.3},        {0, 1, 0, -1.2},         {1, 2, 3, 2.5},
    {-1, 0.5, 0.2, 3.0}, {1, 0, 0, Q_PI},       {0, 1, 0, Q_PI},         {0, 0, 1, Q_PI},
    {1, 1, 0, Q_PI},     {0.3, -0.7, 0.1, 0.0}, {2, -1, 1, Q_PI - 1e-7}, {0.2, 1, 0.5, 2.8},
    {0.3, 0.4, 1, 2.9},
};

std::string str(const AxisAngle &r) {
  const double v[4] = {r.x, r.y, r.z, r.angle};
  return str(v, 4);
}

// The identity rotation, also the expected result wherever an input has zero length.
const q_type kIdentity = {0, 0, 0, 1};

TEST(QuatTest, MakeKnownValues) {
  // h is both sin and cos of pi/4, so a quarter turn about z is (0, 0, h, h); a half turn about x
  // is (sin pi/2, 0, 0, cos pi/2) = (1, 0, 0, about 6e-17), which is within kTol.
  const double h = std::sqrt(0.5);
  struct Case {
    AxisAngle in;
    q_type want;
  } cases[] = {
      {{0, 0, 1, Q_PI / 2}, {0, 0, h, h}},
      {{0, 0, 5, Q_PI / 2}, {0, 0, h, h}},  // axis length does not matter
      {{1, 0, 0, Q_PI}, {1, 0, 0, 0}},
      {{0, 0, 0, 1.0}, {0, 0, 0, 1}},  // zero axis: identity
      {{0, 1, 0, 0.0}, {0, 0, 0, 1}},
  };
  // Both names are called on each case because the header makes them the same function.
  for (const Case &c : cases) {
    SCOPED_TRACE(str(c.in));
    q_type q, r;
    q_make(q, c.in.x, c.in.y, c.in.z, c.in.angle);
    q_from_axis_angle(r, c.in.x, c.in.y, c.in.z, c.in.angle);
    EXPECT_TRUE(Near(q, c.want, 4, kTol));
    EXPECT_TRUE(Near(r, c.want, 4, kTol));
  }
}

TEST(QuatTest, AxisAngleRoundTrip) {
  for (const AxisAngle &c : kRotations) {
    SCOPED_TRACE(str(c));
    q_type q;
    q_make(q, c.x, c.y, c.z, c.angle);
    double x, y, z, angle;
    q_to_axis_angle(&x, &y, &z, &angle, q);
    // The angle must lie in [0, pi] and the axis must have unit length; rebuilding with q_make may
    // give -q, hence SameRotation.
    EXPECT_GE(angle, 0.0);
    EXPECT_LE(angle, Q_PI);
    EXPECT_NEAR(x * x + y * y + z * z, 1.0, kTol);
    q_type back;
    q_make(back, x, y, z, angle);
    EXPECT_TRUE(SameRotation(back, q));
    if (c.angle > 0.0) {  // canonical form keeps a positive angle as it is
      EXPECT_NEAR(angle, c.angle, 1e-9);
    }
  }
  // A turn beyond a half turn comes back as the shorter turn the other way.
  q_type q;
  // Axis (0, 0, 2) and 1.5 pi give (0, 0, sin 0.75pi, cos 0.75pi) = (0, 0, 0.707, -0.707); keeping
  // the angle in [0, pi] means w = cos(angle/2) >= 0, so it reads as (0, 0, -0.707, 0.707), that
  // is axis -z and angle pi/2.
  q_make(q, 0, 0, 2, 1.5 * Q_PI);
  double x, y, z, angle;
  q_to_axis_angle(&x, &y, &z, &angle, q);
  const q_vec_type axis = {x, y, z}, want_axis = {0, 0, -1};
  EXPECT_TRUE(Near(axis, want_axis, 3));
  EXPECT_NEAR(angle, 0.5 * Q_PI, 1e-12);
  // Identity and the zero quaternion: axis (0, 0, 1), angle 0.
  const q_type zero = {0, 0, 0, 0};
  // Exact comparisons: the fallback axis and angle are fixed values, not computed ones.
  for (const double *p : {kIdentity, zero}) {
    q_to_axis_angle(&x, &y, &z, &angle, p);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 1.0);
    EXPECT_EQ(angle, 0.0);
  }
}

TEST(QuatTest, XformRotatesRightHanded) {
  struct Case {
    AxisAngle rot;
    q_vec_type in, want;
  } cases[] = {
      {{0, 0, 1, Q_PI / 2}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0, Q_PI / 2}, {0, 1, 0}, {0, 0, 1}},
      {{0, 1, 0, Q_PI / 2}, {0, 0, 1}, {1, 0, 0}}, {{1, 1, 1, 2 * Q_PI / 3}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 1, Q_PI}, {1, 2, 3}, {-1, -2, 3}},
  };
  // x to y about z shows right-handedness; (1, 1, 1) by 2pi/3 cycles x to y to z; a half turn
  // about z negates x and y and keeps z.
  for (const Case &c : cases) {
    SCOPED_TRACE(str(c.rot));
    q_type q;
    q_make(q, c.rot.x, c.rot.y, c.rot.z, c.rot.angle);
    q_vec_type v;
    q_xform(v, q, c.in);
    EXPECT_TRUE(Near(v, c.want, 3, kTol));
    // A scaled quaternion stands for the same rotation.
    q_type scaled = {3 * q[0], 3 * q[1], 3 * q[2], 3 * q[3]};
    // q scaled by 3 must give the same vector because the rotation of q/|q| is used; a plain q v
    // q* would scale the result by 9.
    q_xform(v, scaled, c.in);
    EXPECT_TRUE(Near(v, c.want, 3, kTol));
  }
  const q_type zero = {0, 0, 0, 0};
  const q_vec_type u = {1, 2, 3};
  q_vec_type v;
  q_xform(v, zero, u);
  // Tolerance 0: the zero quaternion must leave u exactly unchanged.
  EXPECT_TRUE(Near(v, u, 3, 0.0));
}

TEST(QuatTest, MultAppliesRightOperandFirst) {
  q_type about_z, about_x, q;
  q_make(about_z, 0, 0, 1, Q_PI / 2);
  q_make(about_x, 1, 0, 0, Q_PI / 2);
  const q_vec_type ex = {1, 0, 0};
  q_vec_type v;
  q_mult(q, about_z, about_x);  // x turn leaves ex, z turn takes it to ey
  q_xform(v, q, ex);
  const q_vec_type ey = {0, 1, 0};
  EXPECT_TRUE(Near(v, ey, 3, kTol));
  q_mult(q, about_x, about_z);  // z turn takes ex to ey, x turn to ez
  q_xform(v, q, ex);
  const q_vec_type ez = {0, 0, 1};
  EXPECT_TRUE(Near(v, ez, 3, kTol));

  const q_vec_type p = {0.3, -1.2, 2.0};
  // Composes each adjacent pair of kRotations, and i + 1 < size keeps b in range; one xform by a·b
  // must match b applied first, then a.
  for (size_t i = 0; i + 1 < kRotations.size(); ++i) {
    q_type a, b;
    q_make(a, kRotations[i].x, kRotations[i].y, kRotations[i].z, kRotations[i].angle);
    q_make(b, kRotations[i + 1].x, kRotations[i + 1].y, kRotations[i + 1].z,
           kRotations[i + 1].angle);
    q_mult(q, a, b);
    q_vec_type once, twice;
    q_xform(once, q, p);
    q_xform(twice, b, p);
    q_xform(twice, a, twice);
    EXPECT_TRUE(Near(once, twice, 3)) << i;
  }
}

TEST(QuatTest, InverseUndoesRotation) {
  // The non-unit cases check the division by |q|^2: for (1, 2, 3, 4), |q|^2 = 30 and the inverse
  // is (-1, -2, -3, 4)/30; dividing by |q| alone would leave q·inv at sqrt(30) times the identity.
  const std::vector<std::vector<double>> cases = {
      {0, 0, 0, 1}, {0.1, 0.2, 0.3, 0.9}, {1, 2, 3, 4}, {0, 0, -2, 0}, {-0.5, 0.5, -0.5, 0.5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(str(c.data(), 4));
    q_type q, inv, p;
    q_copy(q, c.data());
    q_invert(inv, q);
    q_mult(p, q, inv);
    EXPECT_TRUE(Near(p, kIdentity, 4, kTol));
    // The inverse must undo the rotation from either side.
    q_mult(p, inv, q);
    EXPECT_TRUE(Near(p, kIdentity, 4, kTol));
  }
  const q_type zero = {0, 0, 0, 0};
  q_type inv;
  q_invert(inv, zero);
  // Tolerance 0 also rules out a NaN from dividing by a zero norm.
  EXPECT_TRUE(Near(inv, zero, 4, 0.0));
}

TEST(QuatTest, NormalizeGivesUnitLength) {
  q_type q = {1, 2, 3, 4};
  // Called in place; (1, 2, 3, 4)/sqrt(30) keeps w/x = 4, which shows every component is scaled by
  // the same factor.
  q_normalize(q, q);
  EXPECT_NEAR(norm4(q), 1.0, kTol);
  EXPECT_NEAR(q[Q_W] / q[Q_X], 4.0, kTol);
  q_type zero = {0, 0, 0, 0};
  q_normalize(zero, zero);
  EXPECT_TRUE(Near(zero, kIdentity, 4, 0.0));
}

TEST(QuatTest, EulerMatchesAxisProductAndRoundTrips) {
  // Pitch stays strictly inside (-pi/2, pi/2) and yaw and roll inside [-pi, pi], where the angles
  // are unique, so q_to_euler must return them as given; pitch 1.5 sits close to gimbal lock.
  const double cases[][3] = {
      {0, 0, 0},        {0.5, 0, 0},       {0, 0.5, 0},      {0, 0, 0.5},
      {0.3, -0.4, 1.1}, {-2.9, 1.2, -3.0}, {3.0, -1.4, 0.2}, {1.0, 1.5, -2.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(str(c, 3));
    const double yaw = c[0], pitch = c[1], roll = c[2];
    q_type q, z, y, x, want;
    q_from_euler(q, yaw, pitch, roll);
    q_make(z, 0, 0, 1, yaw);
    q_make(y, 0, 1, 0, pitch);
    q_make(x, 1, 0, 0, roll);
    // want = Rz(yaw)·Ry(pitch)·Rx(roll), built with the second q_mult in place, so roll applies
    // first.
    q_mult(want, z, y);
    q_mult(want, want, x);
    EXPECT_TRUE(SameRotation(q, want));

    q_vec_type angles;
    q_to_euler(angles, q);
    EXPECT_TRUE(Near(angles, c, 3, 1e-9));

    q_matrix_type m, from_q;
    // The Euler matrix must equal the col matrix of the quaternion, which ties both conversions to
    // the same axis order.
    q_euler_to_col_matrix(m, yaw, pitch, roll);
    q_to_col_matrix(from_q, q);
    EXPECT_TRUE(NearMatrix(m, from_q));
  }
}

TEST(QuatTest, EulerAtGimbalLockKeepsTheRotation) {
  for (double pitch : {Q_PI / 2, -Q_PI / 2}) {
    SCOPED_TRACE(pitch);
    q_type q, back;
    // At pitch +pi/2, yaw 0.7 and roll 0.2 equal yaw 0.5 with roll 0 (yaw - roll); at -pi/2 they
    // equal yaw 0.9 (yaw + roll). Only the rotation is checked.
    q_from_euler(q, 0.7, pitch, 0.2);
    q_vec_type angles;
    q_to_euler(angles, q);
    // Looser 1e-7: near pitch +-pi/2, a rounding error in q moves the recovered angles much
    // further than elsewhere.
    EXPECT_NEAR(angles[1], pitch, 1e-7);
    // Roll must be exactly 0 at gimbal lock, not merely small.
    EXPECT_EQ(angles[2], 0.0);
    q_from_euler(back, angles[0], angles[1], angles[2]);
    EXPECT_TRUE(SameRotation(q, back, 1e-7));
  }
}

TEST(QuatTest, MatrixFormsAgreeWithXform) {
  const q_vec_type p = {0.3, -1.2, 2.0};
  for (const AxisAngle &c : kRotations) {
    SCOPED_TRACE(str(c));
    q_type q;
    q_make(q, c.x, c.y, c.z, c.angle);
    q_vec_type want;
    q_xform(want, q, p);

    q_matrix_type row, col;
    qogl_matrix_type ogl;
    q_to_row_matrix(row, q);
    q_to_col_matrix(col, q);
    q_to_ogl_matrix(ogl, q);
    q_vec_type by_row, by_col, by_ogl;
    // Applies each 3x3 block by hand in its own convention; ogl[4*i + j] is row j, column i of
    // column-major storage, so by_ogl is M·p.
    for (int j = 0; j < 3; ++j) {
      by_row[j] = by_col[j] = by_ogl[j] = 0.0;
      for (int i = 0; i < 3; ++i) {
        by_row[j] += p[i] * row[i][j];       // p·M
        by_col[j] += col[j][i] * p[i];       // M·p
        by_ogl[j] += ogl[4 * i + j] * p[i];  // column-major M·p
      }
    }
    EXPECT_TRUE(Near(by_row, want, 3));
    EXPECT_TRUE(Near(by_col, want, 3));
    EXPECT_TRUE(Near(by_ogl, want, 3));
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        // Exact equality: the three layouts must hold the same doubles, not just close ones.
        EXPECT_EQ(col[i][j], row[j][i]);       // col = transpose of row
        EXPECT_EQ(ogl[4 * i + j], row[i][j]);  // ogl holds row's doubles in order
        // The last row and column must match the identity's.
        if (i == 3 || j == 3) {
          EXPECT_EQ(row[i][j], i == j ? 1.0 : 0.0);
        }
      }
    }

    q_type back;
    // Back from the row matrix the result must be unit length with w >= 0, including for the half
    // turns, whose w is near 0.
    q_from_row_matrix(back, row);
    EXPECT_TRUE(SameRotation(back, q));
    EXPECT_GE(back[Q_W], 0.0);
    EXPECT_NEAR(norm4(back), 1.0, kTol);
    q_from_ogl_matrix(back, ogl);
    EXPECT_TRUE(SameRotation(back, q));
  }
}

TEST(QuatTest, RowMatrixOfProductIsReversedMatrixProduct) {
  q_type a, b, ab;
  q_make(a, 1, 2, 3, 0.8);
  q_make(b, -1, 0, 2, 2.1);
  // The axes differ, so the order matters; ab applies b first.
  q_mult(ab, a, b);
  q_matrix_type ma, mb, mab, prod;
  q_to_row_matrix(ma, a);
  q_to_row_matrix(mb, b);
  q_to_row_matrix(mab, ab);
  q_matrix_mult(prod, mb, ma);  // row vectors: b applies first
  EXPECT_TRUE(NearMatrix(mab, prod));
  q_to_col_matrix(ma, a);
  q_to_col_matrix(mb, b);
  q_to_col_matrix(mab, ab);
  q_matrix_mult(prod, ma, mb);  // column vectors: a·b as it is
  EXPECT_TRUE(NearMatrix(mab, prod));
}

TEST(QuatTest, FromRowMatrixIgnoresTranslation) {
  q_type q, back;
  q_make(q, 0, 1, 1, 1.0);
  q_matrix_type m;
  q_to_row_matrix(m, q);
  // Row 3 holds a row matrix's translation; nonzero values there must not change the rotation read
  // back.
  m[3][0] = 5;
  m[3][1] = -6;
  m[3][2] = 7;
  q_from_row_matrix(back, m);
  EXPECT_TRUE(SameRotation(back, q));
}

TEST(QuatTest, MatrixMultKnownProduct) {
  q_matrix_type a, b, r;
  // a holds 0..15 row by row; b is 2I plus ones in column 0, so r[i][j] = 2a[i][j] for j > 0 and
  // r[i][0] also adds the row sum of a.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      a[i][j] = i * 4 + j;
      b[i][j] = (i == j ? 2.0 : 0.0) + (j == 0 ? 1.0 : 0.0);
    }
  }
  q_matrix_mult(r, a, b);
  for (int i = 0; i < 4; ++i) {
    // Row i of a sums to 16i + (0+1+2+3); row 1 sums to 22, so r[1][0] = 2·4 + 22 = 30. Small
    // integers are exact, so EXPECT_EQ holds.
    const double row_sum = 4 * (i * 4) + 6;
    EXPECT_EQ(r[i][0], 2 * a[i][0] + row_sum);
    for (int j = 1; j < 4; ++j) EXPECT_EQ(r[i][j], 2 * a[i][j]);
  }
}

TEST(QuatTest, SlerpEndpointsMidpointAndShortestArc) {
  q_type from, to, q, want;
  // Both ends turn about z, so slerp is linear in the angle: t = 0.5 gives 0.2 + 0.5·1.6 = 1.0 and
  // t = 0.25 gives 0.6.
  q_make(from, 0, 0, 1, 0.2);
  q_make(to, 0, 0, 1, 1.8);
  q_slerp(q, from, to, 0.0);
  EXPECT_TRUE(Near(q, from, 4, kTol));
  q_slerp(q, from, to, 1.0);
  EXPECT_TRUE(Near(q, to, 4, kTol));
  q_slerp(q, from, to, 0.5);
  q_make(want, 0, 0, 1, 1.0);
  EXPECT_TRUE(Near(q, want, 4, kTol));
  q_slerp(q, from, to, 0.25);
  q_make(want, 0, 0, 1, 0.6);
  EXPECT_TRUE(Near(q, want, 4, kTol));

  // `to` given as its negation: still the short way, through 1.0 rad.
  const q_type neg = {-to[0], -to[1], -to[2], -to[3]};
  // -to has a negative dot product with from, so slerp must flip it onto from's side; SameRotation
  // is used because the header does not fix the result's sign here.
  q_slerp(q, from, neg, 0.5);
  q_make(want, 0, 0, 1, 1.0);
  EXPECT_TRUE(SameRotation(q, want, kTol));
  // From the identity to a 350-degree turn: the short way is -10 degrees.
  q_make(to, 0, 0, 1, 350.0 * Q_PI / 180.0);
  q_slerp(q, kIdentity, to, 0.5);
  q_make(want, 0, 0, 1, -5.0 * Q_PI / 180.0);
  EXPECT_TRUE(SameRotation(q, want, kTol));

  // Nearly equal ends: finite, unit, between them.
  q_make(to, 0, 0, 1, 0.2 + 1e-7);
  // Ends 1e-7 rad apart make the sine of the arc angle tiny; the result must still be finite, unit
  // length and at the midpoint to 1e-12.
  q_slerp(q, from, to, 0.5);
  q_make(want, 0, 0, 1, 0.2 + 0.5e-7);
  EXPECT_TRUE(Near(q, want, 4, 1e-12));
  EXPECT_NEAR(norm4(q), 1.0, kTol);
}

TEST(QuatTest, FromTwoVecsTurnsFromOntoTo) {
  struct Case {
    q_vec_type from, to;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}},     {{0, 0, 3}, {0, 2, 0}},     {{1, 2, 3}, {-3, 0.5, 2}},
      {{1, 0, 0}, {2, 0, 0}},     {{1, 0, 0}, {-1, 0, 0}},    {{0, 1, 0}, {0, -5, 0}},
      {{0, 0, 1}, {0, 0, -1}},    {{1, 1, 1}, {-1, -1, -1}},  {{0.2, -3, 0.5}, {-0.2, 3, -0.5}},
      {{1, 0, 0}, {-1, 1e-9, 0}}, {{0, 0, 1}, {1e-10, 0, 1}},
  };
  // The cases cover general pairs, parallel vectors of different lengths, exact opposites along
  // each axis and a diagonal, and near-opposite and near-parallel pairs offset by 1e-9 and 1e-10.
  for (const Case &c : cases) {
    SCOPED_TRACE(str(c.from, 3) + " -> " + str(c.to, 3));
    q_type q;
    q_from_two_vecs(q, c.from, c.to);
    // ASSERT ends the whole test on a non-unit result, since the checks after it would be
    // meaningless.
    ASSERT_NEAR(norm4(q), 1.0, kTol);
    q_vec_type a, b, turned;
    // Compared as unit vectors because only the directions have to match.
    q_vec_normalize(a, c.from);
    q_vec_normalize(b, c.to);
    q_xform(turned, q, a);
    EXPECT_TRUE(Near(turned, b, 3, 1e-8));
    // The smallest such rotation: its angle is the angle between the vectors.
    double x, y, z, angle;
    q_to_axis_angle(&x, &y, &z, &angle, q);
    // The dot product is clamped to [-1, 1] so that rounding just past +-1 cannot make acos return
    // NaN; 1e-7 allows for acos being ill-conditioned near +-1.
    const double between = std::acos(std::fmax(-1.0, std::fmin(1.0, q_vec_dot_product(a, b))));
    EXPECT_NEAR(angle, between, 1e-7);
  }
  const q_vec_type zero = {0, 0, 0}, ex = {1, 0, 0};
  q_type q;
  // A zero vector on either side must give the identity exactly.
  q_from_two_vecs(q, zero, ex);
  EXPECT_TRUE(Near(q, kIdentity, 4, 0.0));
  q_from_two_vecs(q, ex, zero);
  EXPECT_TRUE(Near(q, kIdentity, 4, 0.0));
}

TEST(QuatTest, VectorArithmetic) {
  // Worked values: a·b = -4 + 1 + 6 = 3; a x b = (2·2 - 3·0.5, 3·(-4) - 1·2, 1·0.5 - 2·(-4)) =
  // (2.5, -14, 8.5); a - b = (5, 1.5, 1), so the distance is sqrt(25 + 2.25 + 1) = sqrt(28.25).
  const q_vec_type a = {1, 2, 3}, b = {-4, 0.5, 2};
  q_vec_type v;
  q_vec_add(v, a, b);
  const q_vec_type sum = {-3, 2.5, 5};
  EXPECT_TRUE(Near(v, sum, 3, 0.0));
  q_vec_subtract(v, a, b);
  const q_vec_type diff = {5, 1.5, 1};
  EXPECT_TRUE(Near(v, diff, 3, 0.0));
  q_vec_scale(v, -2.0, a);
  const q_vec_type scaled = {-2, -4, -6};
  EXPECT_TRUE(Near(v, scaled, 3, 0.0));
  q_vec_invert(v, a);
  const q_vec_type neg = {-1, -2, -3};
  EXPECT_TRUE(Near(v, neg, 3, 0.0));
  q_vec_cross_product(v, a, b);
  const q_vec_type cross = {2.5, -14, 8.5};
  EXPECT_TRUE(Near(v, cross, 3, kTol));
  EXPECT_DOUBLE_EQ(q_vec_dot_product(a, b), 3.0);
  EXPECT_DOUBLE_EQ(q_vec_magnitude(a), std::sqrt(14.0));
  EXPECT_DOUBLE_EQ(q_vec_distance(a, b), std::sqrt(28.25));
  const q_vec_type three_four = {3, 0, -4};
  // (3, 0, -4) has length 5.
  q_vec_normalize(v, three_four);
  const q_vec_type unit = {0.6, 0, -0.8};
  EXPECT_TRUE(Near(v, unit, 3, kTol));
  const q_vec_type zero = {0, 0, 0};
  q_vec_normalize(v, zero);
  EXPECT_TRUE(Near(v, zero, 3, 0.0));
  q_vec_set(v, 7, 8, 9);
  const q_vec_type set = {7, 8, 9};
  EXPECT_TRUE(Near(v, set, 3, 0.0));
}

// Every function whose destination may be an operand gives the same result
// in place as into a separate array.
TEST(QuatTest, DestinationMayAliasQuaternionOperands) {
  q_type a0, b0, want;
  q_make(a0, 1, 2, 3, 0.8);
  q_make(b0, -1, 0, 2, 2.1);
  // Runs a binary op into a separate array, then with the destination aliased to the first
  // operand, to the second, and to both (a·a); tolerance 0 demands identical bits. a is re-copied
  // before op(b, a, b) because the previous call overwrote it.
  auto check = [&](const char *what, void (*op)(q_type, const q_type, const q_type)) {
    SCOPED_TRACE(what);
    op(want, a0, b0);
    q_type a, b;
    q_copy(a, a0);
    q_copy(b, b0);
    op(a, a, b);
    EXPECT_TRUE(Near(a, want, 4, 0.0));
    q_copy(a, a0);
    op(b, a, b);
    EXPECT_TRUE(Near(b, want, 4, 0.0));
    op(want, a0, a0);
    q_copy(a, a0);
    op(a, a, a);
    EXPECT_TRUE(Near(a, want, 4, 0.0));
  };
  check("q_mult", q_mult);
  // A capture-less lambda converts to the function pointer that check expects, with t fixed at
  // 0.3.
  check("q_slerp", [](q_type d, const q_type f, const q_type t) { q_slerp(d, f, t, 0.3); });

  auto check_unary = [&](const char *what, void (*op)(q_type, const q_type)) {
    SCOPED_TRACE(what);
    // A non-unit source, so invert and normalize do real division.
    const q_type src = {1, -2, 3, 4};
    op(want, src);
    q_type q;
    q_copy(q, src);
    op(q, q);
    EXPECT_TRUE(Near(q, want, 4, 0.0));
  };
  check_unary("q_invert", q_invert);
  check_unary("q_normalize", q_normalize);
  check_unary("q_copy", q_copy);

  q_vec_type v = {1, 2, 3}, w;
  q_xform(w, a0, v);
  // q_xform with the output vector aliased to the input vector.
  q_xform(v, a0, v);
  EXPECT_TRUE(Near(v, w, 3, 0.0));
}

TEST(QuatTest, DestinationMayAliasVectorOperands) {
  const q_vec_type a0 = {1, 2, 3}, b0 = {-4, 0.5, 2};
  auto check = [&](const char *what, void (*op)(q_vec_type, const q_vec_type, const q_vec_type)) {
    SCOPED_TRACE(what);
    q_vec_type want, a, b;
    op(want, a0, b0);
    q_vec_copy(a, a0);
    q_vec_copy(b, b0);
    op(a, a, b);
    EXPECT_TRUE(Near(a, want, 3, 0.0));
    q_vec_copy(a, a0);
    op(b, a, b);
    EXPECT_TRUE(Near(b, want, 3, 0.0));
  };
  check("q_vec_add", q_vec_add);
  check("q_vec_subtract", q_vec_subtract);
  check("q_vec_cross_product", q_vec_cross_product);
  // These wrappers ignore the first operand, so for unary ops op(a, a, b) writes a from b without
  // aliasing, and only op(b, a, b) tests the in-place call.
  check("q_vec_scale",
        [](q_vec_type d, const q_vec_type, const q_vec_type v) { q_vec_scale(d, 2.5, v); });
  check("q_vec_invert",
        [](q_vec_type d, const q_vec_type, const q_vec_type v) { q_vec_invert(d, v); });
  check("q_vec_normalize",
        [](q_vec_type d, const q_vec_type, const q_vec_type v) { q_vec_normalize(d, v); });
}

TEST(QuatTest, DestinationMayAliasMatrixOperands) {
  q_matrix_type a0, b0, want, a, b;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      a0[i][j] = i * 4 + j + 1;
      // b0 includes zeros and negatives; a·a into a needs every input element read before any is
      // written.
      b0[i][j] = (i + 1) * (j - 2);
    }
  }
  q_matrix_mult(want, a0, b0);
  q_matrix_copy(a, a0);
  q_matrix_copy(b, b0);
  q_matrix_mult(a, a, b);
  EXPECT_TRUE(NearMatrix(a, want, 0.0));
  q_matrix_copy(a, a0);
  q_matrix_mult(b, a, b);
  EXPECT_TRUE(NearMatrix(b, want, 0.0));
  q_matrix_mult(want, a0, a0);
  q_matrix_copy(a, a0);
  q_matrix_mult(a, a, a);
  EXPECT_TRUE(NearMatrix(a, want, 0.0));
}

}  // namespace
