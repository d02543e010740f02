// The Liberty HS driver against the device model: in-process behind the
// USB transport interface (most tests), and on the emulator's socket. Time
// at 1/1000, so a marker's ten-second countdown takes 10 ms.
#include "drivers/trackers/liberty_hs/liberty_hs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/trackers/liberty_hs/liberty_hs_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::FakeLibertyHsTransport;
using dulo_emu::LibertyHsConfig;

// Each test builds a driver around either a fake transport or a socket path, and watches
// Tracker0's tracker and text records.
class LibertyHsTest : public dulo_test::DriverHarness {
 protected:
  double time_scale() const override { return 0.001; }
  // The driver is destroyed before the harness tears down the connection it was built on.
  void TearDown() override {
    driver_.reset();
    DriverHarness::TearDown();
  }
  // Each harness pass runs one driver mainloop while a driver exists.
  void driver_pass() override {
    if (driver_ != nullptr) driver_->mainloop();
  }
  dulo_Tracker_LibertyHS *make_tracker(const LibertyHsConfig &device, int stations,
                                       int filtering = 0) {
    auto transport = std::make_unique<FakeLibertyHsTransport>(device);
    // The driver owns the transport, so fake stays valid only while driver_ lives.
    fake = transport.get();
    driver_ = std::make_unique<dulo_Tracker_LibertyHS>("Tracker0", connection(), 115200,
                                                       filtering, stations, 3, nullptr, 64,
                                                       std::move(transport));
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return driver_.get();
  }
  dulo_Tracker_LibertyHS *make_on_socket(const std::string &path, int stations) {
    driver_ = std::make_unique<dulo_Tracker_LibertyHS>("Tracker0", connection(), 115200, 0,
                                                       stations, 0, nullptr, 288, path);
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return driver_.get();
  }
  bool completed() const { return tracker->count_text("Reset Completed (this is good)") > 0; }

  std::unique_ptr<dulo_Tracker_LibertyHS> driver_;
  FakeLibertyHsTransport *fake = nullptr;
  dulo_test::DeviceRecords *tracker = nullptr;
};

const float kPos[3] = {31.5f, -7.25f, 12.0f};
const float kQuat[4] = {0.5f, 0.5f, -0.5f, 0.5f};  // w, x, y, z

TEST_F(LibertyHsTest, MarkersAlreadyUpStreamUnscaledPoses) {
  // Config fields in order: stations, markers_up, launches, whoami_length, rate_hz.
  dulo_Tracker_LibertyHS *t = make_tracker(LibertyHsConfig{2, 2, true, 64, 120}, 2);
  fake->model().set_pose(1, kPos, kQuat);
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(0) >= 3 && tracker->poses_of(1) >= 3; }));
  // The exact reset sequence when both markers are already up: no L line is sent, and C then Q1
  // come last.
  EXPECT_EQ(fake->written(),
            "F0\rP\x16\rO*,2,7,8,9,0\rX0,1,0,0\rY0,1,0,0\r@B0\rU1\rF1\r\x15"
            "0\rC\rQ1\r");
  EXPECT_EQ(fake->model().launches_sent(), 0);
  EXPECT_EQ(tracker->count_text("LibertyHS gives status (this is good)"), 1);
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    if (p.sensor_index != 1) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.position[i], kPos[i]);  // device units
    // The driver reorders the device's w, x, y, z into x, y, z, w.
    EXPECT_EQ(p.orientation[0], kQuat[1]);
    EXPECT_EQ(p.orientation[3], kQuat[0]);
    EXPECT_FALSE(dulo_TimevalGreater(t->time_zero, p.report_time));
  }
  EXPECT_GT(t->frame_count, 0);
}

// Markers are launched one round per missing marker: none up, some up, and
// one that never comes (the reset then fails instead of waiting for ever,
// and is tried again).
TEST_F(LibertyHsTest, MarkerLaunchRoundsAreBounded) {
  struct Case {
    int up;
    bool launches;
    int launches_sent;
    bool completes;
  } cases[] = {{0, true, 3, true}, {2, true, 1, true}, {1, false, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("up " + std::to_string(c.up));
    dulo_Tracker_LibertyHS *t = make_tracker(LibertyHsConfig{3, c.up, c.launches, 64, 120}, 3);
    ASSERT_TRUE(run_until([&] { return completed() || t->state == dulo_TRACKER_FAIL; }));
    EXPECT_EQ(fake->model().launches_sent(), c.launches_sent);
    EXPECT_EQ(completed(), c.completes);
    EXPECT_EQ(fake->written().find("L3\r") != std::string::npos, c.launches_sent > 0);
    if (c.completes) {
      ASSERT_TRUE(run_until([&] { return tracker->poses_of(2) >= 1; }));
    } else {
      // A failed reset never turns on continuous output.
      EXPECT_EQ(fake->written().find("C\r"), std::string::npos);
    }
    // Clearing the driver and its clients lets the next case's Tracker0 start fresh.
    driver_.reset();
    drop_driver_clients();
  }
}

// A record cut between two bulk reads is put back together; garbage and a
// bad station are skipped.
TEST_F(LibertyHsTest, RecordsCutAcrossReadsAreNotLost) {
  make_tracker(LibertyHsConfig{2, 2, true, 64, 120}, 2);
  fake->model().set_pose(0, kPos, kQuat);
  fake->model().set_pose(1, kPos, kQuat);
  ASSERT_TRUE(run_until([&] { return completed(); }));
  // 7-byte reads cut every record, so the driver must join the pieces.
  fake->set_read_chunk(7);
  dulo_liberty::DeviceSample bad;
  bad.header[1] = 'U';
  bad.station = 9;
  // Garbage and a station-9 record arrive ahead of the next output; the driver must report the bad
  // station once and resync without losing good records.
  fake->inject("xyL" + dulo_liberty::encode_record(bad, true));
  const size_t before = tracker->poses.size();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= before + 20; }));
  EXPECT_EQ(tracker->count_text("Bad sensor # (9) in record, re-syncing"), 1);
  EXPECT_EQ(tracker->count_text("No space character at end of report, re-syncing\n"), 0);
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    // Every pose equals the pinned pose, so no garbage byte ended up in a pose.
    ASSERT_EQ(p.position[0], kPos[0]);
    ASSERT_EQ(p.orientation[3], kQuat[0]);
  }
}

struct ShortWrite {
  const char *prefix;
  const char *said;
};

class LibertyHsShortWriteTest : public LibertyHsTest,
                                public ::testing::WithParamInterface<ShortWrite> {};

// A write that moves fewer bytes than asked fails the device at once.
TEST_P(LibertyHsShortWriteTest, FailsTheResetAtOnce) {
  dulo_Tracker_LibertyHS *t = make_tracker(LibertyHsConfig{1, 1, true, 64, 120}, 1);
  fake->short_write(GetParam().prefix);
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  EXPECT_FALSE(completed());
  EXPECT_GE(diagnostics().count(GetParam().said) + tracker->count_text(GetParam().said), 1);
  // Q1 is the last step written, so a failure at any earlier step must stop before it.
  if (std::string(GetParam().prefix) != "Q1") {
    EXPECT_EQ(fake->written().find("Q1\r"), std::string::npos);
  }
  EXPECT_TRUE(tracker->poses.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LibertyHsShortWriteTest,
    ::testing::Values(ShortWrite{"F", "Liberty: Failed writing to tracker"},
                      ShortWrite{"\x16", "  LibertyHS write failed (WhoAmI command)"},
                      ShortWrite{"O*", "Could not send: code 12"},
                      ShortWrite{"X0", "  LibertyHS write position filter failed"},
                      ShortWrite{"C\r", "  LibertyHS write failed"},
                      ShortWrite{"Q1", "Cannot send command to clear timestamp"}));

TEST_F(LibertyHsTest, VanishedDeviceIsReopenedAndReset) {
  make_tracker(LibertyHsConfig{1, 1, true, 64, 120}, 1);
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(0) >= 2; }));
  fake->vanish(true);
  ASSERT_TRUE(run_until([&] { return tracker->count_text("Tracker failed, reopening its USB device") == 1; }));
  EXPECT_EQ(tracker->count_text("Error reading report"), 1);
  // The device stays gone for a while; once it is back, a second completed reset and new poses
  // must follow.
  run_for(30);
  const size_t before = tracker->poses.size();
  fake->vanish(false);
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() > before && completed() &&
                                     tracker->count_text("Reset Completed (this is good)") == 2; }));
}

TEST_F(LibertyHsTest, StreamsFromTheEmulatorSocket) {
  // Config fields are stations, markers_up, launches, whoami_length and a 200 Hz rate.
  auto *device = play_new<dulo_emu::LibertyHsEmulator>(LibertyHsConfig{2, 2, true, 288, 200});
  make_on_socket(device->device_path(), 2);
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(0) >= 3 && tracker->poses_of(1) >= 3; }));
  EXPECT_EQ(tracker->count_text("Reset Completed (this is good)"), 1);
  // The emulator must have seen continuous output started and then the clock cleared.
  EXPECT_NE(device->received().find("C\rQ1\r"), std::string::npos);
}

TEST_F(LibertyHsTest, AMissingSocketStaysFailed) {
  // A socket path that does not exist fails at construction and stays failed across passes.
  dulo_Tracker_LibertyHS *t = make_on_socket("/nonexistent/libertyhs/usb", 1);
  EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
  run_for(20);
  EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
  EXPECT_FALSE(completed());
}

#ifndef DULO_HAVE_LIBUSB
// Without libusb, the plain "usb" device name fails with a diagnostic.
TEST_F(LibertyHsTest, RealDeviceNeedsLibusb) {
  dulo_Tracker_LibertyHS *t = make_on_socket("usb", 1);
  EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
  EXPECT_EQ(diagnostics().count("built without libusb-1.0"), 1);
}
#endif

}  // namespace
