// The shared box loop: how often it reads in one pass, when it stops, and
// its watchdog (on, or switched off by a style with no quiet time); the
// reading of records that begin with a start byte; and the
// boxes' shared chores: the count limits, clearing, and the reports of
// every part stamped with the box's time.
#include "drivers/input_boxes/serial_box_pattern.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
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

// A box with all three parts, as the button-and-dial boxes are made.
class PartsBox : public dulo_Analog, public dulo_Button_Filter, public dulo_Dial {
 public:
  PartsBox() : dulo_Analog("Parts0", nullptr), dulo_Button_Filter("Parts0"), dulo_Dial("Parts0") {
    channel_count = 2;
    button_count = 2;
    dial_count = 2;
  }
  void mainloop() override {}
  timeval timestamp = {1234, 5678};
};

// An analog-only box.
class AnalogBox : public dulo_Analog {
 public:
  AnalogBox() : dulo_Analog("Analog0", nullptr) { channel_count = 2; }
  void mainloop() override {}
  timeval timestamp = {1234, 5678};
};

bool same_time(const timeval &a, const timeval &b) {
  return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

TEST(SerialBoxPattern, LimitCountCutsWithALineAndFloorsAtZero) {
  struct Case {
    int asked;
    int expected;
    const char *line;
  };
  const Case cases[] = {
      {5, 5, ""},
      {8, 8, ""},
      {9, 8, "dulo_Fake: Can only support 8 things, not 9\n"},
      {0, 0, ""},
      {-3, 0, ""},
  };
  for (const Case &c : cases) {
    std::string log;
    void *previous_user = nullptr;
    const dulo_diagnostic_sink previous = dulo_set_diagnostic_sink(collect, &log, &previous_user);
    const int got = dulo_box_limit_count("dulo_Fake", c.asked, 8, "things");
    dulo_set_diagnostic_sink(previous, previous_user, nullptr);
    EXPECT_EQ(got, c.expected) << c.asked;
    EXPECT_EQ(log, c.line) << c.asked;
  }
}

TEST(SerialBoxPattern, ClearZeroesOnlyTheCountedEntriesOfEachPart) {
  PartsBox box;
  for (int i = 0; i < 4; ++i) {
    box.values[i] = box.previous_values[i] = 7;
    box.button_states[i] = box.previous_button_states[i] = 1;
    box.dial_deltas[i] = 3;
  }
  dulo_box_clear(&box, 3, 2, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(box.values[i], i < 3 ? 0 : 7) << i;
    EXPECT_EQ(box.previous_values[i], i < 3 ? 0 : 7) << i;
    EXPECT_EQ(box.button_states[i], i < 2 ? 0 : 1) << i;
    EXPECT_EQ(box.previous_button_states[i], i < 2 ? 0 : 1) << i;
    EXPECT_EQ(box.dial_deltas[i], i < 1 ? 0 : 3) << i;
  }
}

TEST(SerialBoxPattern, ReportsStampEveryPartAndSendButtonsUnfiltered) {
  std::string log;
  void *previous_user = nullptr;
  const dulo_diagnostic_sink previous = dulo_set_diagnostic_sink(collect, &log, &previous_user);
  PartsBox box;
  // A toggle: the filter would hold it on after the release below; the box
  // reports what the driver wrote.
  box.set_toggle(0);
  box.values[0] = 0.5;
  box.button_states[0] = 1;
  box.dial_deltas[1] = 0.25;
  // Without a connection nothing can be sent: every part fails.
  EXPECT_EQ(dulo_box_report_changes(&box, dulo_CONNECTION_LOW_LATENCY), -1);
  EXPECT_TRUE(same_time(box.dulo_Analog::report_time, box.timestamp));
  EXPECT_TRUE(same_time(box.dulo_Button::report_time, box.timestamp));
  EXPECT_TRUE(same_time(box.dulo_Dial::report_time, box.timestamp));
  EXPECT_EQ(box.previous_values[0], 0.5);
  EXPECT_EQ(box.previous_button_states[0], 1);
  EXPECT_EQ(box.dial_deltas[1], 0);  // sent deltas start again from zero

  box.button_states[0] = 0;  // released
  box.timestamp = {1235, 0};
  dulo_box_report_all(&box, dulo_CONNECTION_LOW_LATENCY);
  EXPECT_EQ(box.previous_button_states[0], 0);
  EXPECT_TRUE(same_time(box.dulo_Button::report_time, box.timestamp));
  EXPECT_TRUE(same_time(box.dulo_Dial::report_time, box.timestamp));

  AnalogBox analog;
  analog.values[1] = 2;
  EXPECT_EQ(dulo_box_report_all(&analog, dulo_CONNECTION_LOW_LATENCY), -1);
  EXPECT_TRUE(same_time(analog.report_time, analog.timestamp));
  EXPECT_EQ(analog.previous_values[1], 2);
  dulo_set_diagnostic_sink(previous, previous_user, nullptr);
}

// A box that reads records: 'S' starts one of 4 bytes, 'L' one longer
// than its buffer; any other byte starts none. The line is one end of a
// socket pair.
struct RecordBox {
  RecordBox() : line("/nonexistent/record-box", dulo_Serial_Line::Settings()) {
    int fds[2];
    // Non-blocking, as the driver's port is: a read finds what has come.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    line.attach(fds[0]);
    device = fds[1];
  }
  ~RecordBox() { close(device); }
  dulo_Serial_Line &serial_line() { return line; }
  void send(const char *bytes) {
    ASSERT_EQ(write(device, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
  }
  dulo_Serial_Line::Rest read() {
    return dulo_box_read_record(this, [this](unsigned char first) {
      firsts += static_cast<char>(first);
      return first == 'S' ? 4 : (first == 'L' ? 20 : 0);
    });
  }

  dulo_Serial_Line line;
  int device = -1;
  unsigned char buffer[8] = {};
  int buffer_count = 0;
  int expected_length = 0;
  int state = dulo_BOX_SYNCING;
  timeval timestamp = {0, 0};
  timeval watchdog_mark = {0, 0};
  std::string firsts;  // the bytes shown to length_of
};

TEST(SerialBoxPattern, ReadRecordSyncsOnAStartByteAndReadsTheRest) {
  RecordBox box;
  EXPECT_EQ(box.read(), dulo_Serial_Line::Rest::kShort);  // nothing yet
  box.send("x");
  EXPECT_EQ(box.read(), dulo_Serial_Line::Rest::kShort);  // starts no record
  EXPECT_EQ(box.state, dulo_BOX_SYNCING);
  EXPECT_TRUE(dulo_is_zero_time(box.timestamp));
  box.send("S1");
  EXPECT_EQ(box.read(), dulo_Serial_Line::Rest::kShort);
  EXPECT_EQ(box.state, dulo_BOX_READING);
  EXPECT_EQ(box.expected_length, 4);
  EXPECT_FALSE(dulo_is_zero_time(box.timestamp));  // the record's time
  box.send("23");
  EXPECT_EQ(box.read(), dulo_Serial_Line::Rest::kComplete);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(box.buffer), 4), "S123");
  EXPECT_EQ(box.firsts, "xS");  // bytes of a record under way are not start bytes

  // A record longer than the buffer is read only as far as the buffer goes.
  box.state = dulo_BOX_SYNCING;
  box.send("Labcdefghij");
  EXPECT_EQ(box.read(), dulo_Serial_Line::Rest::kComplete);
  EXPECT_EQ(box.expected_length, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(box.buffer), 8), "Labcdefg");

  box.line.close();
  box.state = dulo_BOX_SYNCING;
  EXPECT_EQ(box.read(), dulo_Serial_Line::Rest::kError);
}

}  // namespace
