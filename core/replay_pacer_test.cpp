// The replay clock with a clock the test sets by hand.
#include "core/replay_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using dulo_core::ReplayPacer;

// The clock starts at 5 s, not 0, so each expectation depends on the clock time elapsed since an
// anchor, not on the clock's value.
class PacerTest : public ::testing::Test {
 protected:
  // The hand-set clock, in microseconds.
  int64_t clock_usec = 5000000;
  // The lambda reads clock_usec at every call, so advance_ms moves the pacer's clock.
  ReplayPacer pacer{[this] { return ReplayPacer::timeval_of(clock_usec); }};
  void advance_ms(int64_t ms) { clock_usec += ms * 1000; }
};

TEST_F(PacerTest, RealTimeFollowsTheClockFromTheAnchor) {
  EXPECT_FALSE(pacer.started());
  EXPECT_EQ(0, pacer.playback_usec());
  pacer.start_at(timeval{1000, 250000});
  EXPECT_EQ(1000250000, pacer.playback_usec());
  advance_ms(1500);
  const timeval t = pacer.playback_time();
  // 1000.25 s plus 1.5 s of clock at rate 1 is 1001.75 s.
  EXPECT_EQ(1001, t.tv_sec);
  EXPECT_EQ(750000, t.tv_usec);
}

TEST_F(PacerTest, RatesScaleTheElapsedTime) {
  // rate, clock ms that pass, log ms that must have played
  const struct {
    double rate;
    int64_t clock_ms;
    int64_t played_ms;
  } cases[] = {{1.0, 1000, 1000}, {2.0, 1000, 2000}, {0.5, 1000, 500}, {200.0, 10, 2000},
               {0.0, 1000, 0}};
  // The clock keeps running across cases; start_at after set_rate re-anchors each one, so 200
  // times 10 ms gives 2000 ms of log.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(0, pacer.set_rate(c.rate));
    pacer.start_at(timeval{10, 0});
    advance_ms(c.clock_ms);
    EXPECT_EQ(10000000 + c.played_ms * 1000, pacer.playback_usec());
  }
}

TEST_F(PacerTest, ChangingTheRateKeepsWhatHasPlayed) {
  pacer.start_at(timeval{0, 0});
  advance_ms(1000);  // 1 s at rate 1
  ASSERT_EQ(0, pacer.set_rate(2.0));
  // set_rate re-anchored at 1 s, so the next second at rate 2 adds 2 s, giving 3 s.
  EXPECT_EQ(1000000, pacer.playback_usec());
  advance_ms(1000);  // 2 s more at rate 2
  EXPECT_EQ(3000000, pacer.playback_usec());
  ASSERT_EQ(0, pacer.set_rate(0.0));  // paused
  advance_ms(5000);
  EXPECT_EQ(3000000, pacer.playback_usec());
  // While paused, msecs_until answers 1e12 instead of dividing by the zero rate.
  EXPECT_GT(pacer.msecs_until(3000001), 1e9);
}

TEST_F(PacerTest, MillisecondsUntilARecordIsDue) {
  ASSERT_EQ(0, pacer.set_rate(2.0));
  pacer.start_at(timeval{100, 0});
  // 1000000 us of log, divided by rate 2 and by 1000, is 500 ms.
  EXPECT_DOUBLE_EQ(500.0, pacer.msecs_until(101000000));  // 1 s of log at rate 2
  EXPECT_EQ(0.0, pacer.msecs_until(100000000));
  EXPECT_EQ(0.0, pacer.msecs_until(99000000));
}

TEST_F(PacerTest, BadRatesAreRefusedAndInfinityIsUnpaced) {
  EXPECT_EQ(-1, pacer.set_rate(-1.0));
  EXPECT_EQ(-1, pacer.set_rate(std::nan("")));
  EXPECT_EQ(1.0, pacer.rate());
  ASSERT_EQ(0, pacer.set_rate(std::numeric_limits<double>::infinity()));
  pacer.start_at(timeval{7, 0});
  // While unpaced, playback_time falls back to the anchor, so it reads 7 s.
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), pacer.playback_usec());
  EXPECT_EQ(7, pacer.playback_time().tv_sec);
  // Back from unpaced: playback goes on from the anchor.
  ASSERT_EQ(0, pacer.set_rate(1.0));
  advance_ms(10);
  // set_rate kept anchor_log_ at 7 s because the unpaced playback value is no time; then 10 ms at
  // rate 1 adds 10000 us.
  EXPECT_EQ(7010000, pacer.playback_usec());
}

TEST_F(PacerTest, AClockSetBackDoesNotReplayBackwards) {
  pacer.start_at(timeval{50, 0});
  advance_ms(-2000);
  EXPECT_EQ(50000000, pacer.playback_usec());
}

TEST(PacerTimeval, NegativeMicrosecondsNormalise) {
  // -1 / 1000000 is 0 with remainder -1, which is normalised to -1 s and 999999 us.
  const timeval t = ReplayPacer::timeval_of(-1);
  EXPECT_EQ(-1, t.tv_sec);
  EXPECT_EQ(999999, t.tv_usec);
  EXPECT_EQ(-1, ReplayPacer::usec_of(t));
}

}  // namespace
