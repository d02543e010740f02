// The Fastrak / IS-900 driver against the emulated tracker on a
// pseudo-terminal, its reports read back through clients on a loopback
// connection. Time runs at 1/50: a reset takes about 100 ms. The emulator
// answers in real time, so under load an answer may come too late for a
// reset, which is then tried again: the checks allow for that.
#include "drivers/trackers/fastrak.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/text.h"
#include "core/tracker.h"
#include "emulators/fastrak_emulator.h"
#include "testing/test_support.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::EmulatorRunner;
using dulo_emu::FastrakConfig;
using dulo_emu::FastrakEmulator;

// One tracker report as a client received it, copied out of the callback so that checks can run
// after the loops. Orientation is in the driver's x, y, z, w order.
struct Pose {
  int sensor;
  timeval time;
  double position[3];
  double orientation[4];
};

// The size check comes first so that compare never gets an offset before the start; an empty tail
// always matches.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Tracker change handler: userdata must be the fixture's std::vector<Pose>, and each report is
// appended in arrival order.
void on_pose(void *userdata, const _dulo_TRACKERCB info) {
  Pose p{info.sensor_index, info.report_time, {}, {}};
  for (int i = 0; i < 3; ++i) p.position[i] = info.position[i];
  for (int i = 0; i < 4; ++i) p.orientation[i] = info.orientation[i];
  static_cast<std::vector<Pose> *>(userdata)->push_back(p);
}

// userdata must be a std::vector<std::string>; the order of messages is kept, which the tests rely
// on, for example texts_[0] being the first reset message.
void on_text(void *userdata, const _dulo_TEXTCB info) {
  static_cast<std::vector<std::string> *>(userdata)->push_back(info.text);
}

// userdata is an int[8]; indices outside 0..7 are dropped. The tests start every entry at -1, so
// -1 means the button was never reported.
void on_button(void *userdata, const _dulo_BUTTONCB info) {
  int *states = static_cast<int *>(userdata);
  if (info.button_index >= 0 && info.button_index < 8) states[info.button_index] = info.pressed;
}

// Keeps the whole callback, so the channel count and values of the last report can be checked.
void on_analog(void *userdata, const _dulo_ANALOGCB info) {
  static_cast<std::vector<_dulo_ANALOGCB> *>(userdata)->push_back(info);
}

// Fails chosen writes, as a device that stops taking bytes would.
class FailingFastrak : public dulo_Tracker_Fastrak {
 public:
  using dulo_Tracker_Fastrak::dulo_Tracker_Fastrak;
  // Writes beginning with `prefix` fail; `times` of them (-1: all).
  void fail_writes(const std::string &prefix, int times) {
    // The prefix and count replace any earlier setting; a count of 0 switches failing off.
    prefix_ = prefix;
    times_ = times;
  }

 protected:
  // Only writes whose bytes begin with prefix_ fail. An empty prefix never matches. A positive
  // count runs down to 0, while -1 never changes and so fails every matching write. Any other
  // write goes to the real port.
  int write_port(const unsigned char *bytes, size_t length) override {
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    if (times_ != 0 && !prefix_.empty() && text.compare(0, prefix_.size(), prefix_) == 0) {
      if (times_ > 0) --times_;
      // -1 is what the driver sees from a port that refused the write.
      return -1;
    }
    return dulo_Tracker_Fastrak::write_port(bytes, length);
  }

 private:
  std::string prefix_;
  int times_ = 0;
};

// A tracker that answers the status request and, once streaming, sends
// exactly the bytes a test hands it, when it hands them.
class ScriptedTracker : public dulo_emu::Emulator {
 public:
  ScriptedTracker() : Emulator("scripted", '0') {}
  // Called from the test's thread while the emulator runs on its runner's thread, so the queue is
  // only touched under the lock.
  void send(const std::string &bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(bytes);
  }

 protected:
  // Each 'S' in the input gets one good status answer. Every other byte, reset and setup commands
  // included, gets no reply.
  void handle_input(const std::string &bytes) override {
    for (char c : bytes) {
      if (c == 'S') queue(dulo_emu::FrameKind::kAnswer, dulo_fastrak::status_answer(true));
    }
  }
  // Pending bytes go out as data frames on the next tick, so a test's bytes reach the driver only
  // once it streams.
  double on_tick(dulo_emu::Clock::time_point) override {
    for (const std::string &bytes : pending_) queue(dulo_emu::FrameKind::kData, bytes);
    pending_.clear();
    return 5;
  }

 private:
  std::vector<std::string> pending_;  // guarded by mu_
};

class FastrakTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dulo_set_time_scale(0.02); }

  // A fresh loopback server per test, shared by the driver and all its clients.
  void SetUp() override { server_ = dulo_create_server_connection("loopback:"); }
  // The clients go first and the driver next, because both use server_. The runner was given the
  // emulator's pointer, so it is destroyed before the emulator. The server's reference is dropped
  // last.
  void TearDown() override {
    remotes_.clear();
    tracker_.reset();
    runner_.reset();
    emulator_.reset();
    server_->removeReference();
  }

  // Plays a tracker on its own thread.
  FastrakEmulator *start_emulator(const FastrakConfig &config) {
    // Ownership passes to emulator_ in play(); the returned pointer stays valid until TearDown.
    auto *emulator = new FastrakEmulator(config);
    play(emulator);
    return emulator;
  }
  void play(dulo_emu::Emulator *device) {
    emulator_.reset(device);
    // EXPECT rather than ASSERT: a device that failed to open still lets the test run and report
    // its own failures.
    EXPECT_TRUE(device->ok());
    runner_ = std::make_unique<EmulatorRunner>(device);
  }
  // The driver on `port` (the emulator's by default), with clients of its
  // poses and texts.
  template <class T = dulo_Tracker_Fastrak>
  T *make_tracker(int stations, int timestamps = 0, const char *extra = nullptr, int filtering = 0,
                  std::string port = "") {
    if (port.empty()) port = emulator_->device_path();
    // The driver is named "Tracker0", the name the clients below ask for on localhost. The baud
    // rate is fixed at 115200.
    T *t = new T("Tracker0", server_, port.c_str(), 115200, filtering, stations, extra, timestamps);
    // A new driver replaces any earlier one, and that one is deleted.
    tracker_.reset(t);
    auto *poses = new dulo_Tracker_Remote("Tracker0@localhost", server_);
    poses->register_change_handler(&poses_, on_pose);
    auto *texts = new dulo_Text_Receiver("Tracker0@localhost", server_);
    texts->register_message_handler(&texts_, on_text);
    remotes_.emplace_back(poses);
    remotes_.emplace_back(texts);
    return t;
  }
  // Runs the driver, the connection and the clients until `done` or
  // `ms` of real time.
  bool run_until(const std::function<bool()> &done, int ms = 5000) {
    // The limit is in real time, so it does not stretch or shrink with the time scale set for the
    // suite.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // One pass: the driver reads its serial line, the server moves messages, and the clients run
      // their callbacks, which fill poses_ and texts_.
      tracker_->mainloop();
      server_->mainloop(nullptr);
      for (auto &r : remotes_) r->mainloop();
      if (done()) return true;
      usleep(500);
    }
    // A last check after the deadline, so a condition met in the final pass still counts.
    return done();
  }
  // Counts exact matches only; saw_text_starting is used where the end of a message varies.
  int count_text(const std::string &text) const {
    int n = 0;
    for (const std::string &t : texts_) n += t == text;
    return n;
  }
  bool saw_text_starting(const std::string &prefix) const {
    for (const std::string &t : texts_) {
      if (t.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  size_t poses_of(int sensor) const {
    size_t n = 0;
    for (const Pose &p : poses_) n += p.sensor == sensor;
    return n;
  }
  bool completed() const { return count_text("Reset Completed (this is good)") > 0; }

  dulo_Connection *server_ = nullptr;
  std::unique_ptr<dulo_emu::Emulator> emulator_;
  std::unique_ptr<EmulatorRunner> runner_;
  std::unique_ptr<dulo_Tracker_Fastrak> tracker_;
  std::vector<std::unique_ptr<dulo_BaseClass>> remotes_;
  std::vector<Pose> poses_;
  std::vector<std::string> texts_;
};

// Positions as the device sends them; the driver reports them multiplied by 0.0254.
const float kPos0[3] = {10.5f, -20.25f, 30.0f};
// Wire order is w first. The driver moves w to the end, so kQuat0 reaches clients as {0.5, -0.5,
// 0.5, 0.5}.
const float kQuat0[4] = {0.5f, 0.5f, -0.5f, 0.5f};  // w, x, y, z
const float kPos1[3] = {-1.0f, 2.0f, 4.0f};
const float kQuat1[4] = {1, 0, 0, 0};

TEST_F(FastrakTest, ResetsAndStreamsPositionsInMetres) {
  FastrakEmulator *tracker = start_emulator(FastrakConfig{false, 2, 200});
  tracker->set_pose(0, kPos0, kQuat0);
  tracker->set_pose(1, kPos1, kQuat1);
  make_tracker(2);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 5 && poses_of(1) >= 5; })) << texts_.size();

  // The tail of what the driver sent: the reset byte, the status request, one output-list command
  // per station numbered from 1, then the two bytes that end the setup.
  EXPECT_TRUE(ends_with(emulator_->received(), "cSO1,2,11,0\rO2,2,11,0\rfC"))
      << emulator_->received();
  EXPECT_EQ(texts_[0], "Resetting the tracker (attempt 1)");
  EXPECT_EQ(count_text("Fastrak/Isense gives status (this is good)"), 1);
  EXPECT_EQ(count_text("Reset Completed (this is good)"), 1);
  // Once reports flow, the retry counter is back at 0.
  EXPECT_EQ(tracker_->reset_attempts, 0);
  timeval now;
  gettimeofday(&now, nullptr);
  for (const Pose &p : poses_) {
    SCOPED_TRACE("sensor " + std::to_string(p.sensor));
    const float *pos = p.sensor == 0 ? kPos0 : kPos1;
    const float *quat = p.sensor == 0 ? kQuat0 : kQuat1;
    // Example: 10.5 becomes 10.5 * 0.0254 = 0.2667. The product is formed in double from the
    // float, so EXPECT_DOUBLE_EQ holds.
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(p.position[i], pos[i] * 0.0254);
    EXPECT_EQ(p.orientation[0], quat[1]);
    EXPECT_EQ(p.orientation[1], quat[2]);
    EXPECT_EQ(p.orientation[2], quat[3]);
    EXPECT_EQ(p.orientation[3], quat[0]);
    // Without time stamps in the records, each report carries host time, which must be within 2 s
    // of the clock read just above.
    EXPECT_LT(std::abs(dulo_TimevalDurationSeconds(now, p.time)), 2.0);
  }
}

TEST_F(FastrakTest, BadStatusRetriesWithLongerResetSequences) {
  start_emulator(FastrakConfig{false, 1, 200});
  // The first five status answers are corrupted, so at least six attempts are needed before one
  // succeeds.
  emulator_->corrupt_answers(5);
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }, 10000)) << texts_.size();

  // Attempt n sent its reset bytes, then "S"; the last one was answered well.
  const std::string y = "\x19";  // Ctrl-Y
  // Index k holds the bytes of attempt k+1. From the sixth attempt on, the longest sequence is
  // repeated.
  const std::vector<std::string> bytes_of_attempt = {
      "c", "\rc", "\r" + y + "c", "\r" + y + "c", "\rt" + y + "c", "\rYt" + y + "c"};
  std::string received = emulator_->received();
  // Only the setup tail is cut off. The final 'S' stays, so the loop below sees it as the end of
  // the last attempt.
  ASSERT_TRUE(ends_with(received, "SO1,2,11,0\rfC")) << received;
  received.resize(received.size() - std::string("O1,2,11,0\rfC").size());
  int attempts = 0;
  // Each 'S' ends one attempt: the bytes since the previous 'S' are that attempt's reset sequence.
  // attempts is counted in the loop header, once per 'S' found.
  for (size_t at = 0; at < received.size(); ++attempts) {
    const size_t s = received.find('S', at);
    ASSERT_NE(s, std::string::npos) << received;
    const std::string &want = bytes_of_attempt[attempts < 5 ? attempts : 5];
    EXPECT_EQ(received.substr(at, s - at), want) << "attempt " << attempts + 1;
    at = s + 1;
  }
  EXPECT_GE(attempts, 6);
  // Every attempt but the last was answered badly and retried, so it left one such message.
  EXPECT_EQ(count_text("Bad status report from Fastrak, retrying reset"), attempts - 1);
  EXPECT_EQ(count_text("Resetting the tracker (attempt " + std::to_string(attempts) + ")"), 1);
  EXPECT_EQ(tracker_->reset_attempts, 0);
}

// With filtering on, two filter commands follow the output list. The extra text "*2\rP\r" puts
// only "P\r" on the line, so the "*2" piece sends no bytes.
TEST_F(FastrakTest, FiltersAndExtraCommandsFollowTheFormats) {
  start_emulator(FastrakConfig{false, 1, 200});
  make_tracker(1, 0, "*2\rP\r", 1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }));
  EXPECT_TRUE(
      ends_with(emulator_->received(), "cSO1,2,11,0\rx0.2,0.2,0.8,0.8\rv0.2,0.2,0.8,0.8\rP\rfC"))
      << emulator_->received();
}

TEST_F(FastrakTest, ResynchronisesAfterLineNoiseAndPassesNoBadRecord) {
  start_emulator(FastrakConfig{false, 1, 200})->set_pose(0, kPos0, kQuat0);
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 3; }));
  // Noise in the middle of the stream must throw the driver out of step, be reported and be
  // recovered from.
  emulator_->inject_garbage(7);
  ASSERT_TRUE(
      run_until([&] { return saw_text_starting("While syncing (looking for '0', got '"); }));
  const size_t before = poses_.size();
  ASSERT_TRUE(run_until([&] { return poses_.size() >= before + 5; }));
  // Exactly one complaint names this byte: after it the driver is back in step, and the rest of
  // the noise is skipped without that message.
  EXPECT_EQ(count_text("While syncing (looking for '0', got '#')"), 1);
  // Every pose, from before and after the noise, must be a correct record of station 0; a
  // half-read record must never get through.
  for (const Pose &p : poses_) {
    ASSERT_EQ(p.sensor, 0);
    for (int i = 0; i < 3; ++i) ASSERT_DOUBLE_EQ(p.position[i], kPos0[i] * 0.0254);
  }
  EXPECT_NE(tracker_->state, dulo_TRACKER_FAIL);
}

TEST_F(FastrakTest, RecordsOfAnUnconfiguredStationAreRejected) {
  // The device streams two stations while the driver is set up for one, so each station 2 record
  // ends in a re-sync and never becomes a pose.
  start_emulator(FastrakConfig{false, 2, 200});
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 5; }));
  EXPECT_GT(count_text("Bad sensor # (1) in record, re-syncing"), 0);
  EXPECT_EQ(poses_of(1), 0u);
}

TEST_F(FastrakTest, Is900ButtonsAndJoystickAreDevicesOfTheirOwn) {
  FastrakEmulator *tracker = start_emulator(FastrakConfig{true, 1, 200});
  tracker->set_wand_buttons(0, 0x15);  // buttons 0, 2, 4
  tracker->set_joystick(0, 255, 0);
  dulo_Tracker_Fastrak *t = make_tracker(1, 1);
  ASSERT_EQ(t->add_is900_button("Wand0", 0, 5), 0);
  // The test expects add_is900_analog with these arguments to succeed and give two channels.
  ASSERT_EQ(t->add_is900_analog("Joystick0", 0, -1, 0, 0, 1, -1, 0, 0, 1), 0);
  // With time stamps, the wand buttons and the joystick, a station record is 39 bytes.
  EXPECT_EQ(t->report_length(0), 39);
  int buttons[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<_dulo_ANALOGCB> analogs;
  auto *wand = new dulo_Button_Remote("Wand0@localhost", server_);
  wand->register_change_handler(buttons, on_button);
  auto *joystick = new dulo_Analog_Remote("Joystick0@localhost", server_);
  joystick->register_change_handler(&analogs, on_analog);
  remotes_.emplace_back(wand);
  remotes_.emplace_back(joystick);

  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 3 && buttons[4] == 1 && !analogs.empty(); }))
      << texts_.size();
  EXPECT_EQ(t->expected_length, 39);
  const std::string received = emulator_->received();
  // The button and joystick items join station 1's output list, and further commands follow the
  // ones that end the setup.
  EXPECT_NE(received.find("cSO1,2,11,21,22,23,0\rfCMT\rMZ\r"), std::string::npos) << received;
  EXPECT_EQ(buttons[0], 1);
  // Only pressed buttons are ever reported, so entries 1 and 3 stay at the -1 they started with.
  EXPECT_EQ(buttons[1], -1);  // never pressed, so never reported
  EXPECT_EQ(buttons[2], 1);
  EXPECT_EQ(buttons[3], -1);
  ASSERT_EQ(analogs.back().channel_count, 2);
  EXPECT_EQ(analogs.back().values[0], 1.0);
  // Raw 255 becomes 1.0 and raw 0 becomes -0.9921875, which is -127/128 and exactly representable,
  // so exact comparison is valid.
  EXPECT_EQ(analogs.back().values[1], -0.9921875);
  // The device's clock, zeroed at the reset, stamps the reports.
  timeval now;
  gettimeofday(&now, nullptr);
  // With time stamps on, report times are is900_time_zero plus the device's clock, so they are
  // close to now and never before that zero.
  EXPECT_LT(std::abs(dulo_TimevalDurationSeconds(now, poses_.back().time)), 1.0);
  EXPECT_TRUE(dulo_TimevalGreater(poses_.back().time, t->is900_time_zero) ||
              dulo_TimevalEqual(poses_.back().time, t->is900_time_zero));
}

TEST_F(FastrakTest, FastrakStylusIsButtonZero) {
  start_emulator(FastrakConfig{false, 1, 200})->set_stylus(0, true);
  dulo_Tracker_Fastrak *t = make_tracker(1);
  ASSERT_EQ(t->add_fastrak_stylus_button("Stylus0", 0, 1), 0);
  int buttons[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  auto *stylus = new dulo_Button_Remote("Stylus0@localhost", server_);
  stylus->register_change_handler(buttons, on_button);
  remotes_.emplace_back(stylus);
  ASSERT_TRUE(run_until([&] { return buttons[0] == 1; }));
  // The stylus adds an item to the output list and a command of its own ahead of the setup's last
  // two bytes. The record is then 34 bytes long.
  EXPECT_NE(emulator_->received().find("cSO1,2,11,16,0\re1,0\rfC"), std::string::npos);
  EXPECT_EQ(t->report_length(0), 34);
}

TEST_F(FastrakTest, AddingDevicesChecksTheStation) {
  start_emulator(FastrakConfig{false, 4, 60});
  // Nine stations are asked for; the driver keeps 4.
  dulo_Tracker_Fastrak *t = make_tracker(9);  // cut to 4
  EXPECT_EQ(t->station_count, 4);
  // Station -1 is below the range and 4 is one past it: both adds must fail with -1.
  for (int station : {-1, 4}) {
    EXPECT_EQ(t->add_is900_button("B", station, 3), -1);
    EXPECT_EQ(t->add_is900_analog("A", station), -1);
  }
  // The failed adds must have left no button or analog device on any station.
  for (int station = 0; station < 4; ++station) {
    EXPECT_EQ(t->station_buttons[station], nullptr);
    EXPECT_EQ(t->station_analogs[station], nullptr);
  }
}

// A write that fails during the reset must not end in "Reset Completed".
TEST_F(FastrakTest, FailedWriteDuringResetIsNeverReportedAsCompleted) {
  start_emulator(FastrakConfig{false, 1, 200});
  FailingFastrak *t = make_tracker<FailingFastrak>(1);
  ASSERT_EQ(t->add_fastrak_stylus_button("Stylus0", 0, 1), 0);
  // Every stylus command write fails, so every reset attempt stops at that command.
  t->fail_writes("e1,0", -1);
  // Two messages show the driver tried again after the first failure rather than stopping.
  ASSERT_TRUE(run_until([&] { return count_text("Write failed on mouse format command") >= 2; }));
  EXPECT_FALSE(completed());
  EXPECT_TRUE(poses_.empty());
  EXPECT_GE(count_text("Tracker failed, reopening its serial port"), 1);
}

TEST_F(FastrakTest, RecoversFromAFailedWriteByReopeningThePort) {
  start_emulator(FastrakConfig{false, 1, 200})->set_pose(0, kPos0, kQuat0);
  FailingFastrak *t = make_tracker<FailingFastrak>(1);
  // Only the first status request fails. The driver must go to FAIL, reopen the port, and then
  // reset and stream normally.
  t->fail_writes("S", 1);
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  EXPECT_FALSE(completed());
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 3; }));
  // One reopen and one completed reset: the second attempt succeeds.
  EXPECT_EQ(count_text("Tracker failed, reopening its serial port"), 1);
  EXPECT_EQ(count_text("Reset Completed (this is good)"), 1);
  EXPECT_DOUBLE_EQ(poses_.back().position[0], kPos0[0] * 0.0254);
}

TEST_F(FastrakTest, MissingPortStaysFailedAndIsTriedAgain) {
  start_emulator(FastrakConfig{false, 1, 200});
  dulo_test::TempDir dir;
  const std::string link = dir.file("tracker");
  dulo_Tracker_Fastrak *t = make_tracker(1, 0, nullptr, 0, link);
  // The path does not exist yet, so the constructor leaves the port closed and the driver failed.
  EXPECT_EQ(t->port_fd, -1);
  EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
  // Adding a device does not need an open port; its items are sent only at the next reset.
  EXPECT_EQ(t->add_is900_button("Wand0", 0, 2), 0);  // programmed at the reset
  // In 50 ms of reopen tries on a missing path, the driver stays failed.
  run_until([] { return false; }, 50);
  EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
  // Once the path leads to the emulator, a reopen succeeds, and the output list sent then contains
  // the button item added above.
  ASSERT_EQ(symlink(emulator_->device_path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }));
  EXPECT_NE(emulator_->received().find("O1,2,11,22,0\r"), std::string::npos);
}

// Framing faults, one record at a time: each is dropped with its message
// (the driver flushes its input after each), and a record whose time stamp
// cannot be used keeps the time of its first byte.
TEST_F(FastrakTest, FaultyRecordsAreDroppedAndAnUnusableTimeStampIsNotUsed) {
  auto *device = new ScriptedTracker;
  play(device);
  dulo_Tracker_Fastrak *t = make_tracker(1, 1);
  // The scripted device answers only the status request, so a completed reset means the driver now
  // waits for records.
  ASSERT_TRUE(run_until([&] { return completed(); }));
  const dulo_fastrak::StationFormat format{true, dulo_fastrak::Buttons::kNone, false};
  dulo_fastrak::DeviceSample sample;
  for (int i = 0; i < 3; ++i) sample.position_in[i] = kPos0[i];
  sample.time_ms = 1500.5f;
  const std::string good = dulo_fastrak::encode_record(format, sample);
  std::string no_blank = good;
  // The last byte of a record must be a blank.
  no_blank.back() = 'X';
  std::string bad_third = good;
  bad_third[2] = '#';
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {bad_third, "Bad 3rd char in record, re-syncing"},
      {no_blank, "No space character at end of report, re-syncing"},
      {"05", "Bad sensor # (4) in record, re-syncing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    device->send(c.bytes);
    // Each fault must give its message exactly once before the next case is sent.
    ASSERT_TRUE(run_until([&] { return count_text(c.text) == 1; }));
  }
  EXPECT_TRUE(poses_.empty());

  device->send(good);
  ASSERT_TRUE(run_until([&] { return poses_.size() == 1; }));
  // time_ms 1500.5 is exact in a float, so the time is 1 s and 500500 us after the device's zero,
  // and exact equality is valid.
  timeval expected = dulo_TimevalSum(t->is900_time_zero, timeval{1, 500500});
  EXPECT_TRUE(dulo_TimevalEqual(poses_[0].time, expected));

  // A NaN time stamp cannot be used: the pose must carry the host time at which the record
  // arrived, inside the window around it.
  sample.time_ms = std::numeric_limits<float>::quiet_NaN();
  device->send(dulo_fastrak::encode_record(format, sample));
  timeval before;
  gettimeofday(&before, nullptr);
  ASSERT_TRUE(run_until([&] { return poses_.size() == 2; }));
  timeval after;
  gettimeofday(&after, nullptr);
  EXPECT_FALSE(dulo_TimevalGreater(before, poses_[1].time));
  EXPECT_FALSE(dulo_TimevalGreater(poses_[1].time, after));
}

}  // namespace
