/*
 * Checks the time seam: at scale 1 the deadline clock matches gettimeofday(), out-of-range scales
 * are ignored, and at 0.01 the clock runs about 100 times faster without jumping when the scale
 * changes. The scale is process-wide, so the last test sets it back to 1.0.
 */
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
  // Under scale 0.01, 20 ms of real time is 2 s on the deadline clock. The bounds stay loose
  // because select() may sleep longer; 20 s allows up to 200 ms of real time.
  select(0, nullptr, nullptr, nullptr, &pause);
  const double elapsed = seconds(dulo_deadline_now()) - at_change;
  EXPECT_GT(elapsed, 1.9);  // ... are two seconds on the deadline clock
  EXPECT_LT(elapsed, 20.0);
  dulo_set_time_scale(1.0);
  EXPECT_EQ(dulo_time_scale(), 1.0);
}

}  // namespace
