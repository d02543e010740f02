// The Flock of Birds driver against the emulated flock on a scripted line
// (every answer is on the line before the driver's write returns), time at
// 1/1000, so a reset's 19 s take about 20 ms.
#include "drivers/trackers/flock/flock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/trackers/flock/flock_emulator.h"
#include "emulators/serial_driver_test.h"
#include "testing/test_support.h"

namespace {

using dulo_emu::FlockConfig;
using dulo_emu::FlockEmulator;
using dulo_test::from_hex;

// Logs reports and poll requests in the order they happen, and fails chosen
// writes.
class WatchedFlock : public dulo_Tracker_Flock {
 public:
  using dulo_Tracker_Flock::dulo_Tracker_Flock;
  // Filled by send_report and write_port in call order, so a test can check that each poll "B"
  // comes right after the last bird's report.
  std::vector<std::string> events;  // "report 2", "B"
  // A write whose bytes begin with this prefix returns -1 and never reaches the line; when empty,
  // no write fails.
  std::string fail_prefix;

  // Logs sensor_index as it stands when the base sends, which is the sensor this report belongs
  // to.
  int send_report(dulo_uint32 cos = dulo_CONNECTION_LOW_LATENCY) override {
    events.push_back("report " + std::to_string(sensor_index));
    return dulo_Tracker_Flock::send_report(cos);
  }

 protected:
  int write_port(const unsigned char *bytes, size_t length) override {
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    // Failing here, before the base write, means the emulated device never sees the command.
    if (!fail_prefix.empty() && text.compare(0, fail_prefix.size(), fail_prefix) == 0) return -1;
    // Only a write that is exactly "B" is logged, so a "B" inside a longer write does not count as
    // a poll.
    if (text == "B") events.push_back("B");
    return dulo_Tracker_Flock::write_port(bytes, length);
  }
};

class FlockTest : public dulo_test::DriverHarness {
 protected:
  double time_scale() const override { return 0.001; }
  // Each harness pass runs one mainloop of the current driver, if there is one.
  void driver_pass() override {
    if (flock_ != nullptr) flock_->mainloop();
  }

  FlockEmulator *emulate(const FlockConfig &config) {
    return script().emulate<FlockEmulator>(config);
  }
  // The arguments passed are birds, port, baud 115200, stream, ert, invert and hemisphere 1, the
  // last giving the "4c 00 01" bytes. The old driver is destroyed before a new one is built on the
  // same port.
  WatchedFlock *make_flock(int birds, int stream, int ert, bool invert = false) {
    flock_.reset();
    flock_ = std::make_unique<WatchedFlock>("Tracker0", connection(), birds, port().c_str(),
                                            115200L, stream, ert, invert, 1);
    delete_driver_ = [this] { flock_.reset(); };
    attach_script(flock_->serial_line());
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords);
    return flock_.get();
  }
  size_t poses_of(int sensor) const { return tracker->poses_of(sensor); }
  // Counts resets by the diagnostic line that each reset prints.
  int resets() { return diagnostics().count("Sending POLL mode command"); }

  std::unique_ptr<WatchedFlock> flock_;
  dulo_test::DeviceRecords *tracker = nullptr;
};

const float kPos0[3] = {10.0f, -20.0f, 30.0f};
// Kept in w, x, y, z order, while the driver reports x, y, z, w; the checks at 431 to 434 swap the
// order accordingly.
const float kQuat0[4] = {0.5f, 0.5f, -0.5f, 0.5f};  // w, x, y, z
const float kPos1[3] = {-1.0f, 2.0f, 4.0f};
// Quaternion words reach 0.99988 at most: a component of 1 cannot be sent.
const float kQuat1[4] = {0.5f, -0.5f, 0.5f, -0.5f};

TEST_F(FlockTest, ResetsAndStreamsBirdPositionsInMetres) {
  FlockEmulator *device = emulate(FlockConfig{2, false, 200});
  device->set_pose(0, kPos0, kQuat0);
  device->set_pose(1, kPos1, kQuat1);
  make_flock(2, 1, 0);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 5 && poses_of(1) >= 5; }));

  // Point, auto-configuration of two units, the set-up block, the bus
  // status, crystal and count, stream.
  EXPECT_EQ(script().written(),
            "B" + from_hex("50 32 02") + from_hex("50 23 01 f1 5d f2 5d f1 4c 00 01 f2 4c 00 01") +
                from_hex("4f 24 4f 02 4f 06") + "@");
  // Positions are compared in metres to within 1e-4; orientations are compared exactly, since 0.5
  // encodes and decodes without error.
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    SCOPED_TRACE("sensor " + std::to_string(p.sensor_index));
    const float *pos = p.sensor_index == 0 ? kPos0 : kPos1;
    const float *quat = p.sensor_index == 0 ? kQuat0 : kQuat1;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.position[i], pos[i] * 0.0254, 1e-4);
    EXPECT_EQ(p.orientation[0], quat[1]);
    EXPECT_EQ(p.orientation[1], quat[2]);
    EXPECT_EQ(p.orientation[2], quat[3]);
    EXPECT_EQ(p.orientation[3], quat[0]);
  }
  EXPECT_TRUE(diagnostics().contains("unit 1 (a receiver) is accessible and is running"));
  EXPECT_TRUE(diagnostics().contains("sensor measurement rate is 349.65"));
  EXPECT_TRUE(diagnostics().contains("status will be printed every 600 seconds"));
  // The first rate line comes 3 s (3 ms here) after the first report.
  EXPECT_TRUE(run_until([&] { return diagnostics().contains("Flock: reports being sent at"); }));
  // Reports arriving after the reset bring reset_attempts back to 0; exactly one reset and no
  // resync are expected.
  EXPECT_EQ(flock_->reset_attempts, 0);
  EXPECT_EQ(resets(), 1);
  EXPECT_EQ(diagnostics().count("resyncing"), 0);
}

// With a transmitter, auto-configuration counts three units and the birds move to addresses 2 and
// 3. invert makes the driver report the conjugate quaternion.
TEST_F(FlockTest, TransmitterMovesTheBirdsUpOneAddressAndQuadruplesTheRange) {
  FlockEmulator *device = emulate(FlockConfig{2, true, 200});
  device->set_pose(0, kPos0, kQuat0);
  make_flock(2, 1, 1, /*invert=*/true);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 3 && poses_of(1) >= 3; }));
  const std::string written = script().written();
  // Byte 0 of the written bytes is the first "B", bytes 1 to 3 are auto-configuration, and the
  // 15-byte set-up block starts at byte 4.
  EXPECT_EQ(written.substr(1, 3), from_hex("50 32 03"));
  EXPECT_EQ(written.substr(4, 15), from_hex("50 23 01 f2 5d f3 5d f2 4c 00 01 f3 4c 00 01"));
  EXPECT_TRUE(diagnostics().contains("unit 0 (a transmitter) is accessible and is running"));
  EXPECT_TRUE(diagnostics().contains("unit 2 (a receiver)"));
  // Only units 0 to 2 exist (the transmitter and two birds), so no status line names unit 3.
  EXPECT_FALSE(diagnostics().contains("unit 3"));
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    if (p.sensor_index != 0) continue;
    // Positions in steps of 4 * 144 / 32768 inches.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.position[i], kPos0[i] * 0.0254, 4e-4);
    // The inverse of a unit quaternion: x, y, z negated.
    EXPECT_EQ(p.orientation[0], -kQuat0[1]);
    EXPECT_EQ(p.orientation[1], -kQuat0[2]);
    EXPECT_EQ(p.orientation[2], -kQuat0[3]);
    EXPECT_EQ(p.orientation[3], kQuat0[0]);
  }
}

// A stream argument of 0 selects poll mode, where the driver writes "B" for each cycle instead of
// streaming with "@".
TEST_F(FlockTest, PollModeAsksForTheNextCycleAfterTheLastBird) {
  emulate(FlockConfig{3, false, 200});
  WatchedFlock *f = make_flock(3, 0, 0);
  ASSERT_TRUE(run_until([&] { return poses_of(2) >= 10; }));
  // The reset's two requests: the first before the bus is configured, the
  // second as its last step. Then one after each report of bird 2.
  ASSERT_GE(f->events.size(), 4u);
  EXPECT_EQ(f->events[0], "B");
  EXPECT_EQ(f->events[1], "B");
  // From index 2, the events repeat as report 0, report 1, report 2, B. (i - 2) % 4 gives the
  // sensor for reports and 3 for the poll: for example, events[5] is "B" and events[4] is "report
  // 2".
  for (size_t i = 2; i < f->events.size(); ++i) {
    if (f->events[i] == "B") {
      EXPECT_EQ(f->events[i - 1], "report 2") << "event " << i;
    } else {
      const int sensor = f->events[i].back() - '0';
      EXPECT_EQ(sensor, static_cast<int>((i - 2) % 4)) << "event " << i;
    }
  }
  EXPECT_EQ(diagnostics().count("polling again"), 0);
}

// The lost record is bird 2's, the one that triggers the next poll. The driver must poll again
// after it instead of waiting forever, and it must not reset.
TEST_F(FlockTest, PollModeGoesOnAfterTheLastBirdsRecordIsLost) {
  FlockEmulator *device = emulate(FlockConfig{3, false, 200});
  make_flock(3, 0, 0);
  ASSERT_TRUE(run_until([&] { return poses_of(2) >= 2; }));
  device->lose_records(2, 1);
  const size_t before = poses_of(2);
  ASSERT_TRUE(run_until([&] { return poses_of(2) >= before + 5; }));
  EXPECT_GE(diagnostics().count("polling again"), 1);
  EXPECT_EQ(resets(), 1);
}

// Unit 1 reports that it is not running, so the reset fails before "@" is written and no pose
// reaches the client.
TEST_F(FlockTest, AUnitNotRunningFailsTheReset) {
  FlockConfig config{2, false, 200};
  config.not_running_unit = 1;
  emulate(config);
  WatchedFlock *f = make_flock(2, 1, 0);
  ASSERT_TRUE(run_until([&] { return f->state == dulo_TRACKER_FAIL; }));
  EXPECT_TRUE(diagnostics().contains("unit 1 (a receiver) is accessible and is not running"));
  EXPECT_TRUE(diagnostics().contains("problems resetting tracker."));
  EXPECT_EQ(script().written().find('@'), std::string::npos);
  EXPECT_EQ(tracker->poses.size(), 0u);
}

// crystal is the emulator's crystal answer; short_answer withholds the count answer; fail_write is
// the prefix of a write to fail; completes says whether the reset reaches SYNCING; says is the
// diagnostic line expected.
struct RateCase {
  const char *name;
  uint8_t crystal;
  bool short_answer;
  std::string fail_write;
  bool completes;
  const char *says;
};

class FlockRateTest : public FlockTest, public ::testing::WithParamInterface<RateCase> {};

// A crystal of 0 or a short count answer falls back to a rate of 1.0 and the reset still
// completes, whereas a failed write of the crystal query "O 02" fails it.
TEST_P(FlockRateTest, OnlyAFailedWriteFailsTheReset) {
  const RateCase &c = GetParam();
  FlockConfig config{1, false, 200};
  config.crystal = c.crystal;
  config.no_count_answer = c.short_answer;
  emulate(config);
  WatchedFlock *f = make_flock(1, 1, 0);
  f->fail_prefix = c.fail_write;
  // Waits for whichever settled state comes first, FAIL or SYNCING, so both outcomes end the wait.
  ASSERT_TRUE(run_until(
      [&] { return f->state == dulo_TRACKER_FAIL || f->state == dulo_TRACKER_SYNCING; }));
  EXPECT_EQ(f->state == dulo_TRACKER_SYNCING, c.completes);
  EXPECT_TRUE(diagnostics().contains(c.says));
  EXPECT_EQ(diagnostics().contains("done with reset ... running."), c.completes);
  if (c.completes) {
    EXPECT_TRUE(diagnostics().contains("sensor measurement rate is 1.0"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlockRateTest,
    ::testing::Values(
        RateCase{"crystal0", 0, false, "", true, "a crystal of 0 Mhz is not an answer"},
        RateCase{"short_answer", 25, true, "", true, "received only 2 of 4 chars as freq"},
        RateCase{"query_not_written", 25, false, std::string("O\x02", 2), false,
                 "failed writing set mode cmds"}),
    [](const ::testing::TestParamInfo<RateCase> &param) { return std::string(param.param.name); });

class FlockNoiseTest : public FlockTest, public ::testing::WithParamInterface<int> {};

// Bytes without the phasing bit are skipped; more than a record's length of
// them in a row reset the flock.
TEST_P(FlockNoiseTest, BytesWithoutThePhasingBitResetOnlyBeyondARecordsLength) {
  const int noise = GetParam();
  // A group-mode record is 15 bytes, so 15 junk bytes are tolerated and 16 or more reset the
  // flock.
  const bool resets_expected = noise > 15;
  FlockEmulator *device = emulate(FlockConfig{1, false, 0.1});  // one cycle, then quiet
  device->set_pose(0, kPos0, kQuat0);
  make_flock(1, 1, 0);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }));
  dulo_flock::DeviceSample sample;
  sample.position_in[0] = 5;
  // Junk bytes of 0x11 have bit 7 clear, and they are followed by a valid record from address 1
  // with x at 5 inches.
  script().send(std::string(static_cast<size_t>(noise), '\x11') +
                dulo_flock::encode_record(sample, false, 1));
  run_passes(20);
  EXPECT_EQ(resets(), resets_expected ? 2 : 1);
  // Each skipped junk byte prints one sync line, and the reset comes on the 16th, so the count
  // stops at 16.
  EXPECT_EQ(diagnostics().count("Syncing (high bit not set)"), resets_expected ? 16 : noise);
  if (!resets_expected) {
    ASSERT_TRUE(run_until([&] { return poses_of(0) >= 2; }));
    EXPECT_NEAR(tracker->poses.back().position[0], 5 * 0.0254, 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(Noise, FlockNoiseTest, ::testing::Values(1, 15, 16, 40));

// Sends a bad address, a short record and a missing phasing bit, waiting for each one's diagnostic
// before sending the next. Afterwards reports must continue only for sensors 0 and 1, with no
// extra reset.
TEST_F(FlockTest, RecordsThatLostBytesOrComeFromNoBirdAreDropped) {
  FlockEmulator *device = emulate(FlockConfig{2, false, 200});
  make_flock(2, 1, 0);
  ASSERT_TRUE(run_until([&] { return poses_of(1) >= 2; }));
  // One fault a record, each seen before the next.
  device->send_bad_address(1);
  ASSERT_TRUE(run_until([&] { return diagnostics().contains("not a bird's; resyncing"); }));
  device->drop_bytes(1);
  ASSERT_TRUE(run_until([&] { return diagnostics().contains("lost sync, resyncing."); }));
  device->drop_phasing_bit(1);
  ASSERT_TRUE(run_until([&] { return diagnostics().contains("Syncing (high bit not set)"); }));
  const size_t before = tracker->poses.size();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= before + 10; }));
  for (const _dulo_TRACKERCB &p : tracker->poses) ASSERT_TRUE(p.sensor_index == 0 || p.sensor_index == 1);
  EXPECT_EQ(resets(), 1);
}

// With error code 13 on the device, checkError must return 13 and name it. The written bytes must
// contain point, sleep, and examine of parameter 0x10 ("B G O 10").
TEST_F(FlockTest, CheckErrorReadsAndNamesTheCode) {
  FlockConfig config{1, false, 200};
  config.error_code = 13;
  emulate(config);
  WatchedFlock *f = make_flock(1, 1, 0);
  EXPECT_EQ(f->checkError(), 13);
  EXPECT_TRUE(diagnostics().contains("Error Code is 13 (decimal) ...No FBB Command Response"));
  EXPECT_TRUE(script().written().find(from_hex("42 47 4f 10")) != std::string::npos);
}

}  // namespace
