// The Polaris driver against the emulated tracker on a pseudo-terminal (the
// line speed change needs a terminal), time at 1/50.
#include "drivers/trackers/polaris/polaris.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/trackers/polaris/polaris_emulator.h"
#include "emulators/serial_driver_test.h"
#include "testing/test_support.h"
#include "foundation/serial_speed.h"

namespace {

using dulo_emu::PolarisConfig;
using dulo_emu::PolarisEmulator;
using dulo_polaris::ToolPose;

// Byte i is (13 i + seed) mod 256, so different seeds give different files of the same length.
std::string rom_bytes(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 13 + seed) & 0xff);
  return s;
}

// A pose in sight at `x`, with y 0.01, z -1500 and a quaternion with only x (-0.5) and w (0.5)
// set.
ToolPose visible_pose(double x) {
  ToolPose p;
  p.visible = true;
  p.position[0] = x;
  p.position[1] = 0.01;
  p.position[2] = -1500;
  p.orientation[0] = -0.5;
  p.orientation[3] = 0.5;
  return p;
}

class PolarisTest : public dulo_test::SerialDriverTest<dulo_Tracker_NDI_Polaris> {
 protected:
  // 0.02: a second on the driver's deadline clock takes 20 ms of test time, so run_for(400) covers
  // 20 s.
  double time_scale() const override { return 0.02; }

  PolarisEmulator *play(const PolarisConfig &config = PolarisConfig{}) {
    return play_new<PolarisEmulator>(config);
  }
  // names_ is a member so that the array of pointers handed to make_driver outlives this call.
  dulo_Tracker_NDI_Polaris *make_polaris(const std::vector<std::string> &files,
                                         const std::string &port_path = "") {
    names_.clear();
    for (const std::string &f : files) names_.push_back(f.c_str());
    // An empty `port_path` means the pseudo-terminal the emulator plays on.
    auto *p = make_driver("Tracker0", port_path.empty() ? port() : port_path,
                          static_cast<int>(names_.size()), names_.data());
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords);
    return p;
  }
  size_t poses_of(int sensor) const { return tracker->poses_of(sensor); }

  dulo_test::TempDir dir;
  std::vector<const char *> names_;
  dulo_test::DeviceRecords *tracker = nullptr;
};

TEST_F(PolarisTest, StartsUpRaisesTheLineSpeedAndReportsToolsInMillimetres) {
  PolarisEmulator *device = play();
  // The first file gets handle 1 and the second handle 2, so sensor 0 follows handle 1 and sensor
  // 1 follows handle 2.
  device->set_pose(1, ToolPose{});  // tool 0 out of sight
  device->set_pose(2, visible_pose(-123.45));
  const std::string rom0 = rom_bytes(752, 1), rom1 = rom_bytes(100, 2);
  dulo_Tracker_NDI_Polaris *p =
      make_polaris({dir.write("a.rom", rom0), dir.write("b.rom", rom1)});
  // Five poses of sensor 1 mean start-up, both ROM loads and tracking have all gone through.
  ASSERT_TRUE(run_until([&] { return poses_of(1) >= 5; }));

  EXPECT_EQ(dulo_get_baud(p->port_fd), dulo_polaris::kHighBaud);
  EXPECT_EQ(device->wrong_speed_commands(), 0);
  EXPECT_TRUE(device->tracking());
  EXPECT_EQ(device->rom_hex(1), dulo_polaris::rom_to_hex(rom0));
  EXPECT_EQ(device->rom_hex(2), dulo_polaris::rom_to_hex(rom1));
  EXPECT_EQ(device->enabled(), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(poses_of(0), 0u);  // "MISSING"
  for (const _dulo_TRACKERCB &pose : tracker->poses) {
    EXPECT_NEAR(pose.position[0], -123.45, 1e-4);
    EXPECT_NEAR(pose.position[1], 0.01, 1e-6);
    EXPECT_EQ(pose.position[2], -1500.0);
    EXPECT_EQ(pose.orientation[0], -0.5);
    EXPECT_EQ(pose.orientation[3], 0.5);
  }
  const std::string said = device->received();
  // The start-up begins with COMM sent twice, then INIT, IRATE 0, a handle request and the first
  // ROM written to handle 1 from address 0.
  EXPECT_EQ(said.find("COMM 70000\rCOMM 70000\rINIT \rIRATE 0\rPHRQ *********1****\rPVWR 010000"),
            0u)
      << said.substr(0, 80);
  // After the ROMs, the second handle is initialized and enabled, tracking starts and TX is
  // polled.
  EXPECT_NE(said.find("PINIT 02\rPENA 02D\rTSTART 80\rTX \r"), std::string::npos);
}

TEST_F(PolarisTest, ARefusedToolIsSkippedAndTheOthersKeepTheirSensors) {
  // With the first tool refused, the second tool gets handle 1 from the device but keeps sensor 1.
  PolarisEmulator *device = play(PolarisConfig{0});  // the first PHRQ gets "ERROR"
  device->set_pose(1, visible_pose(10));            // the handle of the second tool
  const std::string a = dir.write("a.rom", rom_bytes(64, 1));
  make_polaris({a, dir.write("b.rom", rom_bytes(64, 2))});
  ASSERT_TRUE(run_until([&] { return poses_of(1) >= 3; }));
  EXPECT_EQ(poses_of(0), 0u);
  EXPECT_TRUE(diagnostics().contains("tool " + a + " didn't init properly!"));
  EXPECT_EQ(device->enabled(), (std::vector<unsigned>{1}));
}

// 1025 bytes is one over the 1024-byte limit: no PVWR is sent, yet the handle is still enabled and
// reports.
TEST_F(PolarisTest, AnOversizedRomIsNotLoadedButItsHandleIsStillEnabled) {
  PolarisEmulator *device = play();
  make_polaris({dir.write("big.rom", rom_bytes(1025, 3))});
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }));
  EXPECT_TRUE(diagnostics().contains(
      "file is 1025 bytes long - which is larger than expected NDI ROM file size of 1024 bytes."));
  EXPECT_EQ(device->rom_hex(1), "");
  EXPECT_EQ(device->enabled(), (std::vector<unsigned>{1}));
  EXPECT_EQ(device->received().find("PVWR"), std::string::npos);
}

// Corrupted and cut replies are each logged as dropped, and the last loop checks that no pose from
// them reached the clients with another tool's x.
TEST_F(PolarisTest, DamagedRepliesAreDroppedWhole) {
  PolarisEmulator *device = play();
  device->set_pose(1, visible_pose(1));
  device->set_pose(2, visible_pose(2));
  make_polaris({dir.write("a.rom", rom_bytes(64, 1)), dir.write("b.rom", rom_bytes(64, 2))});
  ASSERT_TRUE(run_until([&] { return poses_of(1) >= 2; }));
  device->corrupt_answers(2);
  ASSERT_TRUE(run_until([&] { return diagnostics().count("damaged TX reply dropped") >= 2; }));
  device->cut_tx_replies(40);  // the first block ends inside its fields
  ASSERT_TRUE(run_until([&] { return diagnostics().count("damaged TX reply dropped") >= 4; }));
  device->cut_tx_replies(0);
  const size_t before = tracker->poses.size();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= before + 4; }));
  for (const _dulo_TRACKERCB &pose : tracker->poses) {
    ASSERT_EQ(pose.position[0], pose.sensor_index == 0 ? 1.0 : 2.0);
  }
}

// 400 ms is 20 s on the deadline clock, so one timeout a second allows 20; 22 leaves room for two
// at the edges.
TEST_F(PolarisTest, ASilentDeviceCostsTheLoopOneTimeOutASecond) {
  PolarisEmulator *device = play();
  make_polaris({dir.write("a.rom", rom_bytes(64, 1))});
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 2; }));
  device->set_silent(true);
  ASSERT_TRUE(run_until([&] { return diagnostics().contains("no reply to TX"); }));
  const long asked = device->tx_requests();
  run_for(400);  // 20 s on the deadline clock
  const int timeouts = diagnostics().count("no reply to TX");
  EXPECT_LE(timeouts, 22);
  EXPECT_LE(device->tx_requests() - asked, 22);
  device->set_silent(false);
  const size_t before = poses_of(0);
  EXPECT_TRUE(run_until([&] { return poses_of(0) >= before + 3; }));
}

// A reply whose end never comes is counted as no reply, and polling goes on once the ends return.
TEST_F(PolarisTest, RepliesWithoutTheirEndTimeOut) {
  PolarisEmulator *device = play();
  make_polaris({dir.write("a.rom", rom_bytes(64, 1))});
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 2; }));
  device->set_no_cr(true);
  ASSERT_TRUE(run_until([&] { return diagnostics().count("no reply to TX") >= 2; }));
  device->set_no_cr(false);
  const size_t before = poses_of(0);
  EXPECT_TRUE(run_until([&] { return poses_of(0) >= before + 3; }));
}

// 200 ms is 10 s on the deadline clock; 3 to 12 tries allow for about one a second with slack.
TEST_F(PolarisTest, AMissingPortOrASilentStartUpIsTriedAgain) {
  // No port: tried again once a second, never read as descriptor -1.
  make_polaris({dir.write("a.rom", rom_bytes(64, 1))}, "/nonexistent/polaris");
  run_for(200);  // 10 s on the deadline clock
  const int tries = diagnostics().count("Can't open serial port: /nonexistent/polaris");
  EXPECT_GE(tries, 3);
  EXPECT_LE(tries, 12);
  EXPECT_EQ(tracker->poses.size(), 0u);
}

// After the line vanishes, the descriptor is -1 and the port is opened again about once a second:
// 2 to 7 tries in 5 s.
TEST_F(PolarisTest, AVanishedLineIsClosedAndOpenedAgainOnceASecond) {
  play();
  dulo_Tracker_NDI_Polaris *p = make_polaris({dir.write("a.rom", rom_bytes(64, 1))});
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 2; }));
  const std::string path = port();
  unplug();
  ASSERT_TRUE(run_until([&] { return diagnostics().contains("starting up again"); }));
  EXPECT_EQ(p->port_fd, -1);
  run_for(100);  // 5 s on the deadline clock
  const int tries = diagnostics().count("Can't open serial port: " + path);
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 7);
}

// A silent device times out the first COMM 70000, and the start-up is begun again until the device
// answers.
TEST_F(PolarisTest, AStartUpWithoutAnswersIsTriedAgain) {
  PolarisEmulator *device = play();
  device->set_silent(true);
  make_polaris({dir.write("a.rom", rom_bytes(64, 1))});
  ASSERT_TRUE(run_until([&] { return diagnostics().count("no reply to \"COMM 70000\"") >= 2; }));
  device->set_silent(false);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 2; }));
  EXPECT_TRUE(device->tracking());
}

}  // namespace
