// The Liberty driver against the emulated tracker on a scripted line (the
// emulator answers before the driver's write returns), time at 1/1000.
#include "drivers/trackers/liberty/liberty.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/trackers/liberty/liberty_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::LibertyConfig;
using dulo_emu::LibertyEmulator;

// Makes a single write return -1 when its bytes begin with fail_prefix, so one step of the reset
// can be failed on purpose. An empty prefix passes every write through. The prefix must match the
// start of one write, not bytes in the middle of it.
class FailingLiberty : public dulo_Tracker_Liberty {
 public:
  using dulo_Tracker_Liberty::dulo_Tracker_Liberty;
  std::string fail_prefix;

 protected:
  int write_port(const unsigned char *bytes, size_t length) override {
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    if (!fail_prefix.empty() && text.compare(0, fail_prefix.size(), fail_prefix) == 0) return -1;
    return dulo_Tracker_Liberty::write_port(bytes, length);
  }
};

// The scale of 0.001 lets the driver's second-long pauses run in milliseconds.
class LibertyTest : public dulo_test::SerialDriverTest<dulo_Tracker_Liberty> {
 protected:
  double time_scale() const override { return 0.001; }
  // Arguments follow the driver constructor's order: port, baud, filtering, stations, extra
  // commands, who-am-I length. The fixture then watches Tracker0's poses and texts.
  template <class T = dulo_Tracker_Liberty>
  T *make_tracker(int stations, int whoami = 64, const char *extra = nullptr, int filtering = 0) {
    T *t = make_driver<T>("Tracker0", port(), 115200L, filtering, stations, extra, whoami);
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return t;
  }
  // The reset counts as done once its success text has been sent at least once.
  bool completed() const { return tracker->count_text("Reset Completed (this is good)") > 0; }
  dulo_test::DeviceRecords *tracker = nullptr;
};

const float kPos[3] = {10.5f, -20.25f, 30.0f};
const float kQuat[4] = {0.5f, 0.5f, -0.5f, 0.5f};  // w, x, y, z

// Adding the stylus on sensor 2 sends its format right away, so sensor 2's records are 45 bytes
// while sensor 0's stay 41. The emulator reports that sensor with the stylus pressed.
TEST_F(LibertyTest, ResetsAndStreamsWithTheStylus) {
  LibertyEmulator *device = script().emulate<LibertyEmulator>(LibertyConfig{3, 200, 64, "PA"});
  device->set_pose(2, kPos, kQuat);
  device->set_stylus(2, true);
  dulo_Tracker_Liberty *t = make_tracker(3, 64, "*1\rU1\r", 1);
  ASSERT_EQ(t->add_stylus_button("Stylus2", 2, 1), 0);
  EXPECT_EQ(t->report_length(2), 45);
  EXPECT_EQ(t->report_length(0), 41);
  auto &stylus = watch("Stylus2", dulo_test::kButtonRecords);
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(2) >= 3 && !stylus.buttons.empty(); }));

  // The stylus's format goes out when it is added, and again at the reset.
  EXPECT_EQ(script().written(),
            "O3,2,7,8,10,0\r\rF0\rP\x16\rO1,2,7,8,0\rO2,2,7,8,0\rO3,2,7,8,10,0\r"
            "X0.2,0.2,0.8,0.8\rY0.2,0.2,0.8,0.8\rU1\rF1\rC\rQ1\r");
  EXPECT_EQ(tracker->count_text("Liberty/Isense gives status (this is good)"), 1);
  EXPECT_EQ(tracker->count_text("Reset Completed (this is good)"), 1);
  EXPECT_EQ(stylus.buttons[0].pressed, 1);
  timeval now;
  gettimeofday(&now, nullptr);
  // Positions come back in inches times 0.0254. Orientation is reordered from w,x,y,z to x,y,z,w,
  // so index 0 holds x and index 3 holds w.
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    if (p.sensor_index != 2) continue;
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(p.position[i], kPos[i] * 0.0254);
    EXPECT_EQ(p.orientation[0], kQuat[1]);
    EXPECT_EQ(p.orientation[3], kQuat[0]);
    // Stamped by the device's clock, cleared at the reset.
    EXPECT_FALSE(dulo_TimevalGreater(t->time_zero, p.report_time));
    EXPECT_LT(dulo_TimevalDurationSeconds(now, p.report_time), 2.0);
  }
  EXPECT_EQ(diagnostics().count("re-syncing"), 0);
}

// The first two who-am-I answers are corrupted. The written stream therefore holds two short reset
// sequences (attempts 0 and 1), then the longer one (attempt 2). A good status sets the attempt
// count back to 0.
TEST_F(LibertyTest, BadWhoAmIRetriesWithLongerResetBytes) {
  script().emulate<LibertyEmulator>(LibertyConfig{1, 200, 64, "LY"})->corrupt_answers(2);
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(0) >= 1; }));
  EXPECT_EQ(script().written().rfind("\rF0\rP\x16\r\rF0\rP\x16\r\rF0\r\x19\rP\x16\rO1,2,7,8,0\r", 0), 0u)
      << script().written();
  EXPECT_EQ(tracker->count_text("Bad status report from Liberty, retrying reset"), 2);
  EXPECT_EQ(driver()->reset_attempts, 0);
}

// The length is clamped to 1 ... 1024: 2000 is kept as 1024, both 0 and -5 become 1, and 17 stays
// 17. Building on a nonexistent path only exercises the constructor's clamping.
TEST_F(LibertyTest, WhoAmILengthIsKeptWithinTheBuffer) {
  struct Case {
    int given;
    int kept;
  } cases[] = {{2000, 1024}, {1024, 1024}, {0, 1}, {-5, 1}, {17, 17}};
  for (const Case &c : cases) {
    dulo_Tracker_Liberty t("TrackerW", connection(), "/nonexistent/liberty", 115200, 0, 1,
                           nullptr, c.given);
    EXPECT_EQ(t.whoami_length, c.kept) << c.given;
  }
  // The longest answer fits with its terminating NUL.
  script().on("\x16\r", LibertyEmulator::whoami_answer(1024));
  dulo_Tracker_Liberty *t = make_tracker(1, 5000);
  ASSERT_TRUE(run_until([&] { return completed(); }));
  EXPECT_EQ(t->whoami_length, 1024);
  EXPECT_EQ(diagnostics().count("characters for status"), 0);
}

// Each failed write fails the device at once; the reset never completes.
struct WriteFailure {
  const char *prefix;
  const char *said;
};

class LibertyWriteFailureTest : public LibertyTest,
                                public ::testing::WithParamInterface<WriteFailure> {};

// For each step, the write starting with the given prefix fails. The device must reach FAIL, and
// three further passes must bring neither a completed reset nor any pose. The step's message may
// come as a diagnostic or as a text. Only a failure at "Q1" comes after continuous mode was
// announced.
TEST_P(LibertyWriteFailureTest, StopsTheResetAtOnce) {
  script().emulate<LibertyEmulator>(LibertyConfig{1, 200, 64, "LY"});
  FailingLiberty *t = make_tracker<FailingLiberty>(1);
  t->fail_prefix = GetParam().prefix;
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  run_passes(3);
  EXPECT_FALSE(completed());
  EXPECT_GE(diagnostics().count(GetParam().said) + tracker->count_text(GetParam().said), 1);
  EXPECT_EQ(diagnostics().count("Liberty set to continuous mode"),
            std::string(GetParam().prefix) == "Q1" ? 1 : 0);
  EXPECT_TRUE(tracker->poses.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LibertyWriteFailureTest,
    ::testing::Values(WriteFailure{"\x16", "  Liberty write failed"},
                      WriteFailure{"O1", "Write failed on format command"},
                      WriteFailure{"X0", "  Liberty write position filter failed"},
                      WriteFailure{"C\r", "  Liberty write failed"},
                      WriteFailure{"Q1", "Cannot send command to clear timestamp"}));

// "AB" matches no header. A station-0 record is reported as sensor -1. With 2 stations, station 3
// is reported as sensor 2. Both are rejected because the text gives the zero-based index.
TEST_F(LibertyTest, FramingFaultsResyncAndAHeaderByteAloneIsKept) {
  script().on("\x16\r", LibertyEmulator::whoami_answer(64));
  dulo_Tracker_Liberty *t = make_tracker(2);
  ASSERT_TRUE(run_until([&] { return completed(); }));
  dulo_liberty::DeviceSample s;
  s.station = 2;
  for (int i = 0; i < 3; ++i) s.position[i] = kPos[i];
  s.time_ms = 61234;
  const std::string good = dulo_liberty::encode_record(s, false);
  std::string no_blank = good;
  no_blank.back() = 'x';
  dulo_liberty::DeviceSample s0 = s;
  s0.station = 0;
  dulo_liberty::DeviceSample s3 = s;
  s3.station = 3;
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"AB", "While syncing (looking for 'LY' or 'PA' or 'LU', got 'AB')"},
      {dulo_liberty::encode_record(s0, false), "Bad sensor # (-1) in record, re-syncing"},
      {dulo_liberty::encode_record(s3, false), "Bad sensor # (2) in record, re-syncing"},
      {no_blank, "No space character at end of report, re-syncing\n"},
  };
  // Each fault is sent on its own, with three passes, so the driver re-syncs before the next one
  // arrives.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    script().send(c.bytes);
    run_passes(3);
    EXPECT_EQ(tracker->count_text(c.text), 1);
  }
  EXPECT_TRUE(tracker->poses.empty());

  // A lone first header byte must be kept, with awaiting_second_byte set, until the rest arrives.
  // The completed record is then station 2, reported as sensor 1, at time_zero + 61.234 s.
  script().send(good.substr(0, 1));
  run_passes(2);
  EXPECT_EQ(t->awaiting_second_byte, 1);
  script().send(good.substr(1));
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() == 1; }));
  const _dulo_TRACKERCB &p = tracker->poses[0];
  EXPECT_EQ(p.sensor_index, 1);
  const timeval want = dulo_TimevalSum(t->time_zero, timeval{61, 234000});
  EXPECT_TRUE(dulo_TimevalEqual(p.report_time, want));
}

}  // namespace
