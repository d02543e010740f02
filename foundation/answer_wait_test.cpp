#include "foundation/answer_wait.h"

#include <gtest/gtest.h>

#include "foundation/time_seam.h"

namespace {

TEST(AnswerWaitTest, KeepsARealTimeFloorUnderAScale) {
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
