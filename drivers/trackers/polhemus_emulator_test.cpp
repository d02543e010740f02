/*
 * Tests the continuous-output schedule and the station circles. Rounds come once per period from
 * start, restarting while on keeps the schedule, a late caller gets one round and not a burst, and
 * rates are clamped. Each station stays on its circle at its height, with a quaternion of the
 * requested length.
 */
#include "drivers/trackers/polhemus_emulator.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace dulo_emu {
namespace {

using std::chrono::milliseconds;

TEST(ContinuousOutput, OffSchedulesNothing) {
  ContinuousOutput out(100);
  const Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(out.on());
  EXPECT_FALSE(out.due(t0));
  EXPECT_EQ(out.wait_ms(t0), -1);
}

TEST(ContinuousOutput, OneRoundPerPeriodFromTheStart) {
  ContinuousOutput out(100);  // 10 ms
  const Clock::time_point t0 = Clock::now();
  out.start(t0);
  EXPECT_TRUE(out.due(t0));
  EXPECT_FALSE(out.due(t0)) << "a round is sent once";
  // 100 Hz gives a period of 10 ms.
  EXPECT_NEAR(out.wait_ms(t0), 10, 1e-6);
  EXPECT_FALSE(out.due(t0 + milliseconds(9)));
  EXPECT_TRUE(out.due(t0 + milliseconds(10)));
  EXPECT_NEAR(out.wait_ms(t0 + milliseconds(10)), 10, 1e-6);
}

TEST(ContinuousOutput, StartingAgainKeepsTheSchedule) {
  ContinuousOutput out(100);
  const Clock::time_point t0 = Clock::now();
  out.start(t0);
  ASSERT_TRUE(out.due(t0));
  out.start(t0 + milliseconds(3));  // a second "C" while on
  // A start while on leaves next_ at t0 + 10 ms, so 7 ms remain from t0 + 3.
  EXPECT_NEAR(out.wait_ms(t0 + milliseconds(3)), 7, 1e-6);
  out.stop();
  EXPECT_FALSE(out.due(t0 + milliseconds(50)));
  out.start(t0 + milliseconds(50));  // on again: a round at once
  EXPECT_TRUE(out.due(t0 + milliseconds(50)));
}

TEST(ContinuousOutput, FallingBehindDoesNotBurst) {
  ContinuousOutput out(100);
  const Clock::time_point t0 = Clock::now();
  out.start(t0);
  ASSERT_TRUE(out.due(t0));
  // A second late: one round, then the next a period later, not the hundred
  // that were missed.
  EXPECT_TRUE(out.due(t0 + milliseconds(1000)));
  EXPECT_FALSE(out.due(t0 + milliseconds(1000)));
  EXPECT_NEAR(out.wait_ms(t0 + milliseconds(1000)), 10, 1e-6);
}

// 0, -5 and NaN clamp to 0.1 Hz, a 10000 ms period; 1e9 clamps to 10000 Hz, a 0.1 ms period.
TEST(ContinuousOutput, RatesAreKeptInRange) {
  const struct {
    double asked;
    double period_ms;
  } cases[] = {
      {0, 10000}, {-5, 10000}, {std::numeric_limits<double>::quiet_NaN(), 10000},
      {0.1, 10000}, {50, 20},   {1e9, 0.1},
  };
  for (const auto &c : cases) {
    ContinuousOutput out(1);
    out.set_rate(c.asked);
    const Clock::time_point t0 = Clock::now();
    out.start(t0);
    ASSERT_TRUE(out.due(t0));
    EXPECT_NEAR(out.wait_ms(t0), c.period_ms, 1e-3) << c.asked;
  }
  // The constructor clamps the same way as set_rate.
  ContinuousOutput made(0);
  const Clock::time_point t0 = Clock::now();
  made.start(t0);
  ASSERT_TRUE(made.due(t0));
  EXPECT_NEAR(made.wait_ms(t0), 10000, 1e-3);
}

TEST(CirclePose, StationsCircleAtTheirHeights) {
  const double kPi = 3.14159265358979323846;
  for (int station = 0; station < 4; ++station) {
    for (double t : {0.0, 1.3, 7.9}) {
      // Unit 1000 puts the centre at (12000, 0) and the radius at 6000; 32767 scales the
      // quaternion's length.
      const CirclePose p = circle_pose(t, station, kPi / 2, 1000, 32767);
      EXPECT_NEAR(std::hypot(p.position[0] - 12000, p.position[1]), 6000, 1e-6);
      EXPECT_DOUBLE_EQ(p.position[2], 4000 + 2000 * station);
      const double *q = p.quat_wxyz;
      EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 32767, 1e-6);
    }
  }
  // At the start, station 1 stands a quarter turn ahead of station 0.
  const CirclePose s0 = circle_pose(0, 0, kPi / 2, 1);
  const CirclePose s1 = circle_pose(0, 1, kPi / 2, 1);
  // At t = 0, station 0's angle is 0, giving (12 + 6, 0), and station 1's angle is pi/2, giving
  // (12, 6).
  EXPECT_NEAR(s0.position[0], 18, 1e-12);
  EXPECT_NEAR(s0.position[1], 0, 1e-12);
  EXPECT_NEAR(s1.position[0], 12, 1e-12);
  EXPECT_NEAR(s1.position[1], 6, 1e-12);
}

}  // namespace
}  // namespace dulo_emu
