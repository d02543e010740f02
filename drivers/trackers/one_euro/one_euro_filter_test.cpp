/*
 * Checks the One Euro filter template through direct calls. It covers the smoothing factor
 * formula, a hand-worked vector sequence, beta 0 reducing to a fixed exponential or slerp
 * low-pass, convergence on constant input, refusal of non-finite values without touching state,
 * and the quaternion speed clamp. Each test builds fresh filters, so no state is shared between
 * tests.
 */
#include "drivers/trackers/one_euro/one_euro_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(OneEuroAlpha, FromCutoffAndInterval) {
  // tau = 1 / (2 pi): a = 1 / (1 + tau / dt)
  EXPECT_NEAR(dulo_one_euro_alpha(1.0, 0.1), 1.0 / (1.0 + 1.0 / (6.283185307179586 * 0.1)), 1e-15);
  // With cutoff 10 and dt 1, tau = 1 / (20 pi), so tau / dt = 1 / 62.83 and a ≈ 0.984.
  EXPECT_NEAR(dulo_one_euro_alpha(10.0, 1.0), 1.0 / (1.0 + 1.0 / 62.83185307179586), 1e-15);
}

// Outputs worked out by hand from the filter's equations (min cut-off 1 Hz,
// beta 0.5, derivative cut-off 1 Hz, dt 0.1 s) for the x axis; y and z stay 0.
TEST(OneEuroVector, GoldenSequence) {
  // Step two, traced: dx = (1 - 0) / 0.1 = 10. The derivative stage gives a = 0.3859 and edx =
  // 3.859. Then fc = 1 + 0.5 * 3.859 = 2.929 Hz, a = 0.6480, and the output is 0.6480 * 1.
  struct {
    double x, expected;
  } steps[] = {
      {0.0, 0.0},  // the first value passes unchanged
      {1.0, 0.6479571695923358},
      {1.0, 0.8742505311299689},
      {3.0, 2.5683355013096465},
  };
  dulo_OneEuroVectorFilter f(1.0, 0.5, 1.0);
  for (const auto &s : steps) {
    const double in[3] = {s.x, 0, 0};
    const double *out = f.filter(0.1, in);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(out[0], s.expected, 1e-12);
    EXPECT_EQ(out[1], 0.0);
  }
}

// With beta 0 the cut-off stays at min_cutoff, so every step uses the same a. The first call seeds
// `expected` at 1 because the first value passes unchanged.
TEST(OneEuroVector, BetaZeroIsAPlainLowPass) {
  dulo_OneEuroVectorFilter f(2.0, 0.0, 1.0);
  const double a = dulo_one_euro_alpha(2.0, 0.05);
  double expected = 1.0;
  const double first[3] = {1, 1, 1};
  f.filter(0.05, first);
  for (double x : {4.0, -2.0, 7.5, 7.5}) {
    expected = a * x + (1 - a) * expected;
    const double in[3] = {x, x, x};
    const double *out = f.filter(0.05, in);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expected, 1e-12);
  }
}

// Each step shrinks the gap by a factor of at least 1 - a, where a = alpha(1, 0.01) ≈ 0.059. Over
// 2000 steps that factor falls far below 1e-9.
TEST(OneEuroVector, ConstantInputConverges) {
  dulo_OneEuroVectorFilter f(1.0, 0.5, 1.0);
  const double start[3] = {0, 0, 0};
  f.filter(0.01, start);
  const double target[3] = {1, -2, 3};
  const double *out = nullptr;
  for (int i = 0; i < 2000; ++i) out = f.filter(0.01, target);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], target[i], 1e-9);
}

// A refusal on the very first call leaves first_time set, so `good` becomes the first value and
// passes unchanged. Later refusals keep that state, so the final call filters `good` against
// itself.
TEST(OneEuroVector, NonFiniteInputOrIntervalIsRefusedAndStateKept) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  dulo_OneEuroVectorFilter f(1.0, 0.5, 1.0);
  const double bad[3] = {0, nan, 0};
  EXPECT_EQ(f.filter(0.1, bad), nullptr);  // even as the first value
  const double good[3] = {1, 2, 3};
  f.filter(0.1, good);
  const double worse[3] = {inf, 0, 0};
  EXPECT_EQ(f.filter(0.1, worse), nullptr);
  EXPECT_EQ(f.filter(nan, good), nullptr);
  // A zero dt is refused, as any dt not greater than 0 is.
  EXPECT_EQ(f.filter(0.0, good), nullptr);
  const double *out = f.filter(0.1, good);
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], good[i], 1e-12);  // no jump: still at rest
}

// Beta 0 fixes the cut-off at 1 Hz, so the second output is exactly a slerp from the first output
// at alpha(1, 0.1).
TEST(OneEuroQuat, FirstPassesAndBetaZeroIsASlerpLowPass) {
  dulo_OneEuroQuatFilter f(1.0, 0.0, 1.0);
  q_type q0, q1;
  q_make(q0, 0, 0, 1, 0.2);
  q_make(q1, 0, 0, 1, 1.2);
  const double *out = f.filter(0.1, q0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], q0[i]);
  out = f.filter(0.1, q1);
  q_type expected;
  q_slerp(expected, q0, q1, dulo_one_euro_alpha(1.0, 0.1));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], expected[i], 1e-12);
}

// With beta 5 the first step's rotation rate lifts the cut-off, so a is larger and the slerp goes
// further toward q1. The step is still not fully reached.
TEST(OneEuroQuat, FasterRotationFollowsCloser) {
  // With beta > 0 the cut-off rises with the rotation rate: the same step is
  // followed further than with beta 0.
  q_type q0, q1;
  q_make(q0, 1, 0, 0, 0.0);
  q_make(q1, 1, 0, 0, 1.0);
  dulo_OneEuroQuatFilter slow(1.0, 0.0, 1.0), fast(1.0, 5.0, 1.0);
  slow.filter(0.1, q0);
  fast.filter(0.1, q0);
  q_type a, b;
  q_copy(a, slow.filter(0.1, q1));
  q_copy(b, fast.filter(0.1, q1));
  double ax, ay, az, angle_slow, angle_fast;
  q_to_axis_angle(&ax, &ay, &az, &angle_slow, a);
  q_to_axis_angle(&ax, &ay, &az, &angle_fast, b);
  EXPECT_GT(angle_fast, angle_slow + 0.05);
  EXPECT_LT(angle_fast, 1.0);
}

// The clamp turns w = 1 + 4e-16 into acos(1) = 0 and w = -1 - 4e-16 into 2 acos(-1) = 2 pi,
// instead of the NaN that acos gives outside [-1, 1].
TEST(OneEuroQuat, SpeedOfAWPastOneIsZeroNotNaN) {
  const double dq[4] = {0, 0, 0, 1.0 + 4e-16};
  EXPECT_EQ(dulo_QuatFilterable::speed(dq), 0.0);
  const double back[4] = {0, 0, 0, -1.0 - 4e-16};
  EXPECT_NEAR(dulo_QuatFilterable::speed(back), 2 * 3.14159265358979323846, 1e-12);
}

// An unchanged input gives q * q^-1 = identity. Scaling keeps w = r * 1 + (1 - r) = 1, so the
// speed is 0 and each slerp between equal quaternions returns q.
TEST(OneEuroQuat, ConstantInputStaysAndNeverTurnsNaN) {
  dulo_OneEuroQuatFilter f(1.0, 0.5, 1.0);
  q_type q;
  q_make(q, 0.3, -0.4, 0.5, 2.0);
  const double *out = nullptr;
  for (int i = 0; i < 500; ++i) out = f.filter(0.001, q);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(std::isfinite(out[i]));
    EXPECT_NEAR(out[i], q[i], 1e-9);
  }
}

}  // namespace
