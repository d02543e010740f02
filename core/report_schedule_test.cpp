#include "core/report_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// A hand-set clock: microseconds from an arbitrary, unaligned start.
constexpr int64_t kStart = 1765000000LL * 1000000 + 123457;

timeval at_us(int64_t us) {
  const int64_t t = kStart + us;
  return timeval{static_cast<time_t>(t / 1000000), static_cast<suseconds_t>(t % 1000000)};
}

// A device's schedule: its interval and the one time value it keeps.
struct Schedule {
  explicit Schedule(double interval_ms) : interval_ms(interval_ms) {}
  bool due(const timeval &now) { return dulo_report_due(&next, interval_ms, now); }
  double interval_ms;
  timeval next{0, 0};
};

// Runs passes at the given times (microseconds after kStart) and returns the
// passes at which a report was due.
std::vector<int64_t> due_at(Schedule &s, const std::vector<int64_t> &passes) {
  std::vector<int64_t> out;
  for (const int64_t p : passes) {
    if (s.due(at_us(p))) out.push_back(p);
  }
  return out;
}

TEST(ReportSchedule, FirstCallIsDueAndNoIntervalIsNeverDue) {
  Schedule s(10);
  EXPECT_TRUE(s.due(at_us(0)));
  EXPECT_FALSE(s.due(at_us(1)));
  for (const double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    Schedule never(bad);
    EXPECT_FALSE(never.due(at_us(0))) << bad;
    EXPECT_FALSE(never.due(at_us(10000000))) << bad;
  }
}

TEST(ReportSchedule, LatePassesAndStallsKeepTheGrid) {
  // 10 ms interval. The grid point at or before the first pass is g; every
  // later due time is g + k * 10 ms whatever the passes do.
  struct Case {
    const char *what;
    std::vector<int64_t> passes;  // offsets from the first pass, microseconds
    std::vector<int64_t> due;
  };
  // kStart is 3457 us past a 10 ms grid point: the grid is at 6543 + 10000 k.
  const std::vector<Case> cases = {
      {"on time", {0, 6543, 16543, 26543}, {0, 6543, 16543, 26543}},
      {"just before each due time", {0, 6542, 6543, 16542, 16543}, {0, 6543, 16543}},
      // A pass 8 ms late reports; the next is still due at the next grid
      // point, not 10 ms after the late pass.
      {"late pass", {0, 14543, 15543, 16543}, {0, 14543, 16543}},
      // Exactly one interval behind: still one report, then the grid.
      // Exactly one interval behind, passes on the grid: each pass sends
      // one report and the schedule stays one behind until a pass comes in
      // between.
      {"one interval behind", {0, 16543, 26543, 26600, 27000}, {0, 16543, 26543, 26600}},
      // Stalled for ten intervals: a report, one more for the interval it
      // is still behind, then the grid; the other eight are not sent.
      {"stall", {0, 106000, 106100, 106200, 107000, 116543}, {0, 106000, 106100, 107000, 116543}},
  };
  for (const Case &c : cases) {
    Schedule s(10);
    EXPECT_EQ(due_at(s, c.passes), c.due) << c.what;
  }
}

TEST(ReportSchedule, NextDueIsOneIntervalAfterThePreviousDueTime) {
  Schedule s(10);
  ASSERT_TRUE(s.due(at_us(0)));
  const timeval first = s.next;
  EXPECT_EQ((static_cast<int64_t>(first.tv_sec) * 1000000 + first.tv_usec) % 10000, 0);
  ASSERT_TRUE(s.due(at_us(9000)));  // 2.5 ms late
  const timeval second = s.next;
  EXPECT_EQ((second.tv_sec - first.tv_sec) * 1000000 + (second.tv_usec - first.tv_usec), 10000);
}

TEST(ReportSchedule, RateHoldsWhenPassesAreIrregular) {
  // Passes at random gaps for 10 s, often late against the schedule, some
  // more than an interval apart (but more passes than reports on the
  // whole): the configured count, where scheduling from each late pass
  // loses many.
  struct Case {
    double rate;
    int64_t max_gap_us;
  };
  for (const Case c : {Case{60, 12000}, Case{30, 12000}, Case{2, 12000}, Case{60, 25000}}) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int64_t> gap(0, c.max_gap_us);
    Schedule s(1000.0 / c.rate);
    int reports = 0;
    for (int64_t t = 0; t < 10000000; t += gap(rng)) reports += s.due(at_us(t)) ? 1 : 0;
    EXPECT_NEAR(reports, c.rate * 10, 2) << c.rate << " Hz, gaps up to " << c.max_gap_us << " us";
  }
}

TEST(ReportSchedule, RelatedRatesFallDueInTheSamePass) {
  // 60, 30 and 10 reports a second, 1 ms passes: every pass in which the
  // slower ones report, the 60 Hz one reports too, so they leave together.
  Schedule fast(1000.0 / 60), mid(1000.0 / 30), slow(1000.0 / 10);
  int fast_n = 0, alone = 0;
  for (int64_t t = 0; t < 5000000; t += 1000) {
    const bool f = fast.due(at_us(t));
    const bool m = mid.due(at_us(t));
    const bool sl = slow.due(at_us(t));
    fast_n += f ? 1 : 0;
    if ((m || sl) && !f) ++alone;
  }
  EXPECT_NEAR(fast_n, 300, 1);
  EXPECT_EQ(alone, 0);
}

}  // namespace
