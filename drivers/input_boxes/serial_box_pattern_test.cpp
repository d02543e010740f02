// The shared box loop: how often it reads in one pass, when it stops, and
// its watchdog (on, or switched off by a style with no quiet time).
#include "drivers/input_boxes/serial_box_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analog.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// A box whose get_report() plays a script: each step returns `result` and
// leaves the state at `next`.
struct Step {
  int result;
  int next;
};

class FakeBox : public dulo_Analog {
 public:
  FakeBox() : dulo_Analog("Fake0", nullptr) { dulo_box_mark_time(&timestamp, &watchdog_mark); }
  int reset() {
    ++resets;
    state = dulo_BOX_SYNCING;
    return 0;
  }
  int get_report() {
    ++reads;
    if (next_step >= steps.size()) return 0;
    const Step s = steps[next_step++];
    state = s.next;
    return s.result;
  }
  void mainloop() override {}

  int state = dulo_BOX_SYNCING;
  timeval timestamp = {0, 0};
  timeval watchdog_mark = {0, 0};
  std::vector<Step> steps;
  size_t next_step = 0;
  int reads = 0;
  int resets = 0;
};

void collect(void *user, const char *text) { *static_cast<std::string *>(user) += text; }

const dulo_Box_Loop_Style kWatched = {"dulo_Fake", "Fake", 2000000};
const dulo_Box_Loop_Style kUnwatched = {"dulo_Fake", "Fake", 0};

TEST(SerialBoxPattern, ReadsAgainOnlyWhileSyncingOrReading) {
  struct Case {
    std::vector<Step> steps;
    int reads;  // get_report() calls in one pass
    int state_after;
  };
  const std::vector<Case> cases = {
      // Three reports, then nothing waiting.
      {{{1, dulo_BOX_SYNCING}, {1, dulo_BOX_READING}, {1, dulo_BOX_SYNCING}}, 4, dulo_BOX_SYNCING},
      // A report that asked for a reset (a mode change, a reset banner)
      // ends the pass: no read on a box that is being reset.
      {{{1, dulo_BOX_SYNCING}, {1, dulo_BOX_RESETTING}, {1, dulo_BOX_SYNCING}}, 2,
       dulo_BOX_RESETTING},
      // A state the loop does not know ends it too.
      {{{1, 7}, {1, dulo_BOX_SYNCING}}, 1, 7},
      {{{0, dulo_BOX_READING}}, 1, dulo_BOX_READING},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    FakeBox box;
    box.steps = cases[i].steps;
    dulo_box_loop_turn(&box, kWatched);
    EXPECT_EQ(box.reads, cases[i].reads) << "case " << i;
    EXPECT_EQ(box.state, cases[i].state_after) << "case " << i;
    EXPECT_EQ(box.resets, 0) << "case " << i;
  }
}

TEST(SerialBoxPattern, WatchdogFiresOnlyWhenTheStyleHasOne) {
  std::string log;
  void *previous_user = nullptr;
  const dulo_diagnostic_sink previous = dulo_set_diagnostic_sink(collect, &log, &previous_user);
  dulo_set_time_scale(0.001);  // the 2 s quiet time takes 2 ms
  FakeBox watched;
  FakeBox unwatched;
  dulo_SleepMsecs(3000);
  dulo_box_loop_turn(&unwatched, kUnwatched);
  dulo_box_loop_turn(&watched, kWatched);
  dulo_set_time_scale(1.0);
  EXPECT_EQ(unwatched.state, dulo_BOX_SYNCING);
  EXPECT_EQ(watched.state, dulo_BOX_RESETTING);
  dulo_set_diagnostic_sink(previous, previous_user, nullptr);
  EXPECT_EQ(log.find("Fake failed to read... current_time="), 0u) << log;
  EXPECT_EQ(log.find("failed to read", 10), std::string::npos) << log;
  // The next pass resets the watched box.
  dulo_box_loop_turn(&watched, kWatched);
  EXPECT_EQ(watched.resets, 1);
}

}  // namespace
