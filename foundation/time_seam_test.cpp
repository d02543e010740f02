#include "foundation/time_seam.h"

#include <gtest/gtest.h>

namespace {

double seconds(const timeval &tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

TEST(TimeSeamTest, UnscaledDeadlineClockIsWallClock) {
  ASSERT_EQ(dulo_time_scale(), 1.0);
  timeval wall;
  gettimeofday(&wall, nullptr);
  EXPECT_NEAR(seconds(dulo_deadline_now()), seconds(wall), 0.01);
  EXPECT_DOUBLE_EQ(dulo_scaled_msecs(250.0), 250.0);
}

TEST(TimeSeamTest, ScaleOutsideRangeIsIgnored) {
  dulo_set_time_scale(0.0);
  dulo_set_time_scale(-1.0);
  dulo_set_time_scale(3.0);
  EXPECT_EQ(dulo_time_scale(), 1.0);
}

TEST(TimeSeamTest, ScaledClockRunsFasterAndStaysContinuous) {
  const double before = seconds(dulo_deadline_now());
  dulo_set_time_scale(0.01);
  const double at_change = seconds(dulo_deadline_now());
  EXPECT_NEAR(at_change, before, 0.05);  // no jump when the scale changes
  EXPECT_DOUBLE_EQ(dulo_scaled_msecs(2000.0), 20.0);
  timeval pause{0, 20000};  // 20 ms of real time ...
  select(0, nullptr, nullptr, nullptr, &pause);
  const double elapsed = seconds(dulo_deadline_now()) - at_change;
  EXPECT_GT(elapsed, 1.9);  // ... are two seconds on the deadline clock
  EXPECT_LT(elapsed, 20.0);
  dulo_set_time_scale(1.0);
  EXPECT_EQ(dulo_time_scale(), 1.0);
}

TEST(TimeSeamTest, AnswerWaitsKeepARealTimeFloorUnderAScale) {
  ASSERT_EQ(dulo_time_scale(), 1.0);
  // Unscaled: every wait is what it was asked to be.
  for (double ms : {0.0, 10.0, 1000.0, 60000.0}) {
    EXPECT_DOUBLE_EQ(dulo_answer_real_msecs(ms), ms) << ms;
    EXPECT_DOUBLE_EQ(dulo_answer_msecs(ms), ms) << ms;
  }
  dulo_set_time_scale(0.01);
  const struct {
    double ms;
    double real_ms;  // at scale 0.01
  } table[] = {
      {0, 0},                                   // no wait stays none
      {10, kDuloAnswerFloorMs},                 // a short wait gets the floor
      {1000, kDuloAnswerFloorMs},               // cut, but only to the floor
      {1000 * kDuloAnswerFloorMs, 10 * kDuloAnswerFloorMs},  // the scale cuts less
  };
  for (const auto &row : table) {
    EXPECT_DOUBLE_EQ(dulo_answer_real_msecs(row.ms), row.real_ms) << row.ms;
    // On the deadline clock, which runs 100 times as fast.
    EXPECT_NEAR(dulo_answer_msecs(row.ms), row.real_ms * 100, 1e-6) << row.ms;
  }
  dulo_set_time_scale(1.0);
}

}  // namespace
