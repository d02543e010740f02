// The polled instruments' watchdog on made-up timelines: when a poll is
// due, when a poll resets (an answered one never does, an unanswered one
// only after the time-out), the variant without that grace, and the
// time-out text.
#include "drivers/instruments/poll_watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Milliseconds after an arbitrary start (never the zero time, which means
// "never polled").
timeval at(long ms) {
  // at(3002) gives 1003 s and 2000 µs. The 1000 s offset keeps every time nonzero.
  timeval t;
  t.tv_sec = 1000 + ms / 1000;
  t.tv_usec = (ms % 1000) * 1000;
  return t;
}

// First poll after 1 s of quiet, then every 2 s, reset after 2 s of quiet.
dulo_Poll_Watchdog make() { return dulo_Poll_Watchdog(1000000, 2000000, 2000000); }

// kMark calls mark(), and each other kind calls the method it names and compares its answer with
// expect.
enum class Kind { kMark, kDue, kPolled, kPolledWithoutGrace };

struct Event {
  Kind kind;
  long ms;
  bool expect;  // what poll_due / polled says (not looked at for a mark)
};

struct Timeline {
  const char *name;
  std::vector<Event> events;
};

// Each timeline runs on a fresh watchdog from make(), so no state carries over between cases. The
// traces name the case and the event's time.
TEST(PollWatchdog, Timelines) {
  // In the answered case, the poll at 9000 ms finds the reply at 1005 ms later than the poll at
  // 1001 ms, so it does not reset. The poll at 11001 ms finds no reply after 9000 ms and 9996 ms
  // of quiet, so it does.
  const Timeline cases[] = {
      {"quiet exactly the first wait is not yet due",
       {{Kind::kMark, 0, false}, {Kind::kDue, 1000, false}, {Kind::kDue, 1001, true}}},
      {"after a poll the next waits a whole gap",
       {{Kind::kMark, 0, false},
        {Kind::kPolled, 1001, false},
        {Kind::kDue, 2000, false},
        {Kind::kDue, 3001, false},
        {Kind::kDue, 3002, true}}},
      {"an unanswered poll resets once quiet for more than the time-out",
       {{Kind::kMark, 0, false}, {Kind::kPolled, 1001, false}, {Kind::kPolled, 3002, true}}},
      {"quiet exactly the time-out does not reset",
       {{Kind::kMark, 0, false}, {Kind::kPolled, 1000, false}, {Kind::kPolled, 2000, false}}},
      {"an answered poll never resets, however late the next one",
       {{Kind::kMark, 0, false},
        {Kind::kPolled, 1001, false},
        {Kind::kMark, 1005, false},
        {Kind::kPolled, 9000, false},
        {Kind::kPolled, 11001, true}}},
      {"a reply at the very moment of the poll does not answer it",
       {{Kind::kMark, 0, false},
        {Kind::kPolled, 1001, false},
        {Kind::kMark, 1001, false},
        {Kind::kPolled, 3100, true}}},
      {"a reply puts the next poll off by the first wait",
       {{Kind::kMark, 0, false},
        {Kind::kPolled, 1001, false},
        {Kind::kMark, 2900, false},
        {Kind::kDue, 3500, false},
        {Kind::kDue, 3901, true}}},
      {"without the grace an answered poll resets when quiet long enough",
       {{Kind::kMark, 0, false},
        {Kind::kPolledWithoutGrace, 1001, false},
        {Kind::kMark, 1005, false},
        {Kind::kPolledWithoutGrace, 3005, false},
        {Kind::kPolledWithoutGrace, 3006, true}}},
  };
  // A mark at 1001 ms equals the poll and is not later, so the poll at 3100 ms, after 2099 ms of
  // quiet, resets. A mark at 2900 ms makes the next poll due only past 3900 ms.
  for (const Timeline &c : cases) {
    SCOPED_TRACE(c.name);
    dulo_Poll_Watchdog w = make();
    for (const Event &e : c.events) {
      SCOPED_TRACE(e.ms);
      switch (e.kind) {
        case Kind::kMark:
          w.mark(at(e.ms));
          break;
        case Kind::kDue:
          EXPECT_EQ(w.poll_due(at(e.ms)), e.expect);
          break;
        case Kind::kPolled:
          EXPECT_EQ(w.polled(at(e.ms)), e.expect);
          // The poll time is recorded whatever polled() answers, even when it asks for a reset.
          EXPECT_EQ(w.last_poll().tv_sec, at(e.ms).tv_sec);
          EXPECT_EQ(w.last_poll().tv_usec, at(e.ms).tv_usec);
          break;
        case Kind::kPolledWithoutGrace:
          // Without the grace, the reply at 1005 ms only restarts the quiet: 3005 ms is exactly 2
          // s later and does not reset, while 3006 ms does.
          EXPECT_EQ(w.polled_without_grace(at(e.ms)), e.expect);
          break;
      }
    }
  }
}

TEST(PollWatchdog, AnsweredOnlyAfterAPoll) {
  dulo_Poll_Watchdog w = make();
  w.mark(at(0));
  EXPECT_FALSE(w.answered());  // never polled
  w.polled(at(1500));
  EXPECT_FALSE(w.answered());
  w.mark(at(1600));
  EXPECT_TRUE(w.answered());
  // There are 100 ms of quiet since the mark at 1600 ms: longer than 99999 µs, but not longer than
  // 100000.
  EXPECT_TRUE(w.quiet_longer(at(1700), 99999));
  EXPECT_FALSE(w.quiet_longer(at(1700), 100000));
}

TEST(PollWatchdog, MarkReadsTheDeadlineClock) {
  dulo_Poll_Watchdog w = make();
  w.mark();
  EXPECT_FALSE(w.last_mark().tv_sec == 0 && w.last_mark().tv_usec == 0);
  // At the mark's own moment the quiet is zero, so no poll is due.
  EXPECT_FALSE(w.poll_due(w.last_mark()));
}

TEST(PollWatchdog, TimeoutText) {
  char text[200];
  dulo_timeout_text(text, sizeof text, "Timeout...", timeval{12, 345});
  long now_s = 0, now_us = 0, stamp_s = 0, stamp_us = 0;
  ASSERT_EQ(std::sscanf(text, "Timeout... current_time=%ld:%ld, timestamp=%ld:%ld", &now_s, &now_us,
                        &stamp_s, &stamp_us),
            4)
      << text;
  // now comes from the real clock, so only its lower bound is checked; the timestamp is printed as
  // given.
  EXPECT_GT(now_s, 12);
  EXPECT_EQ(stamp_s, 12);
  EXPECT_EQ(stamp_us, 345);
  EXPECT_TRUE(std::string(text).find(", timestamp=12:345") != std::string::npos) << text;

  // Cut to the buffer, and terminated.
  char small[16];
  dulo_timeout_text(small, sizeof small, "Timeout...", timeval{12, 345});
  // 16 bytes hold 15 characters and the terminator, so the text is cut after curr.
  EXPECT_EQ(std::string(small), "Timeout... curr");
}

}  // namespace
