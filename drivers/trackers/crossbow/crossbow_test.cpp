// The Crossbow driver against the emulated sensor on a scripted line at
// 1/1000 of real time (its 0.5 s and 1 s read time-outs take the line's
// real-time floor), reports read back through clients.
#include "drivers/trackers/crossbow/crossbow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "drivers/trackers/crossbow/crossbow_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::CrossbowConfig;
using dulo_emu::CrossbowEmulator;

// Counts how often a command byte appears in what the driver wrote; the tests use it to count
// polls.
int count_of(const std::string &s, char c) {
  int n = 0;
  for (char x : s) n += x == c;
  return n;
}

class CrossbowTest : public dulo_test::SerialDriverTest<dulo_Tracker_Crossbow> {
 protected:
  double time_scale() const override { return 0.001; }
  // Builds the driver under test and records Tracker0's poses through watch. It also opens a
  // remote tracker for the velocity and acceleration callbacks, which also_run keeps pumping.
  dulo_Tracker_Crossbow *make_tracker() {
    dulo_Tracker_Crossbow *t = make_driver("Tracker0", port(), 38400L, 2.0f, 100.0f);
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords);
    remote = std::make_unique<dulo_Tracker_Remote>("Tracker0@localhost", connection());
    remote->register_change_handler(this, on_vel);
    remote->register_change_handler(this, on_acc);
    also_run(remote.get());
    return t;
  }
  static void on_vel(void *self, const _dulo_TRACKERVELCB v) {
    static_cast<CrossbowTest *>(self)->vels.push_back(v);
  }
  static void on_acc(void *self, const _dulo_TRACKERACCCB a) {
    static_cast<CrossbowTest *>(self)->accs.push_back(a);
  }
  void TearDown() override {
    remote.reset();  // before the connection goes
    dulo_test::SerialDriverTest<dulo_Tracker_Crossbow>::TearDown();
  }

  dulo_test::DeviceRecords *tracker = nullptr;
  std::unique_ptr<dulo_Tracker_Remote> remote;
  std::vector<_dulo_TRACKERVELCB> vels;
  std::vector<_dulo_TRACKERACCCB> accs;
};

TEST_F(CrossbowTest, ResetsAndEveryPollSendsPoseAccelerationAndVelocity) {
  CrossbowEmulator *sensor = script().emulate<CrossbowEmulator>(CrossbowConfig{0x00ABCDEF, "VG700 2.1"});
  // Roll 8192 is 45 degrees, so each pose should hold the sine and cosine of 22.5 degrees in
  // components 1 and 3. Acceleration 16384 at 1.5 times a 2 g range is 1.5 g, or 14.709975 m/s^2.
  sensor->set_raw(8192, 0, 5461, 16384, 0, -16384);
  dulo_Tracker_Crossbow *t = make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= 3 && accs.size() >= 3 && vels.size() >= 3; }));
  // Reset writes "P" for polled mode, then "R", "S" and "v" for the ping, serial number and
  // version, before the first "G" poll.
  EXPECT_EQ(script().written().substr(0, 5), "PRSvG");
  EXPECT_EQ(t->serial_number, 0x00ABCDEFu);
  ASSERT_NE(t->version_text, nullptr);
  EXPECT_STREQ(t->version_text, "VG700 2.1");

  const double h = 22.5 * M_PI / 180;
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    for (double v : p.position) EXPECT_EQ(v, 0);
    EXPECT_NEAR(p.orientation[0], 0, 1e-15);
    EXPECT_NEAR(p.orientation[1], std::sin(h), 1e-12);
    EXPECT_NEAR(p.orientation[2], 0, 1e-15);
    EXPECT_NEAR(p.orientation[3], std::cos(h), 1e-12);
  }
  const _dulo_TRACKERACCCB &a = accs.back();
  EXPECT_NEAR(a.acceleration[0], 14.709975, 1e-9);
  EXPECT_EQ(a.acceleration[1], 0);
  EXPECT_NEAR(a.acceleration[2], -14.709975, 1e-9);
  // The acceleration comes with the identity as its orientation and a dt of 1.
  EXPECT_EQ(a.acceleration_orientation[3], 1);
  EXPECT_EQ(a.acceleration_dt, 1.0);
  // A yaw rate of 5461 at a 100 deg/s range: 25 deg/s about z, as a
  // rotation per second.
  const _dulo_TRACKERVELCB &v = vels.back();
  // Computed in float, like the driver's single-precision scaling: 5461 * 150 / 32768 is just
  // under 25 deg/s.
  const double yaw = 5461 * 150.0f / 32768.0f * M_PI / 180;
  EXPECT_NEAR(v.velocity_orientation[2], std::sin(yaw / 2), 1e-6);
  EXPECT_NEAR(v.velocity_orientation[3], std::cos(yaw / 2), 1e-6);
  EXPECT_EQ(v.velocity_dt, 1.0);
  // Velocity and acceleration come from the same packet and carry the same report time.
  EXPECT_EQ(v.report_time.tv_sec, a.report_time.tv_sec);
}

TEST_F(CrossbowTest, PollsEveryOtherPass) {
  script().emulate<CrossbowEmulator>(CrossbowConfig{});
  dulo_Tracker_Crossbow *t = make_tracker();
  // Counting starts once reset has finished, so only the polls of the syncing loop count.
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_SYNCING; }));
  const int before = count_of(script().written(), 'G');
  run_passes(20);
  // Twenty passes give ten polls, one "G" every other pass.
  EXPECT_EQ(count_of(script().written(), 'G') - before, 10);
}

TEST_F(CrossbowTest, BadPacketsAreDroppedWithTheirDiagnostic) {
  CrossbowEmulator *sensor = script().emulate<CrossbowEmulator>(CrossbowConfig{});
  sensor->set_raw(0, 0, 0, 0, 0, 0);
  make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= 1; }));
  // Four bad packets in a row: first the two with a bad header, then the two with a bad checksum.
  sensor->bad_checksums(2);
  sensor->bad_headers(2);  // comes first
  const size_t before = tracker->poses.size();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= before + 5; }));
  // Each of the two checksum faults leaves this diagnostic once.
  EXPECT_EQ(diagnostics().count("dulo_Tracker_Crossbow: Received packet with invalid checksum $"), 2);
  // Each bad packet is dropped whole, so the next poll reads a clean one.
  EXPECT_EQ(sensor->polls() - static_cast<long>(tracker->poses.size()), 4);
  // All raw words are zero, so every good pose has the identity orientation.
  for (const _dulo_TRACKERCB &p : tracker->poses) EXPECT_EQ(p.orientation[3], 1.0);
}

TEST_F(CrossbowTest, ResetFailuresFailTheDeviceAtOnce) {
  struct Case {
    const char *name;
    std::string ident;  // answer to "RS"
    std::string version;
    const char *diagnostic;
    bool ident_good;
  };
  // A valid ident answer for serial 0x01020304; its checksum byte is 1 + 2 + 3 + 4.
  const std::string good = "H" + std::string("\xFF\x01\x02\x03\x04\x0A\xFF", 7);
  const Case cases[] = {
      {"silent", "", "", "Crossbow not responding to stimulus", false},
      {"bad framing", "h" + good.substr(1), "V$", "Crossbow gave unexpected ping response", false},
      {"bad checksum", good.substr(0, 6) + "\x0B\xFF", "V$",
       "Crossbow gave invalid serial number checksum", false},
      {"version without $", good, "VERSION", "Crossbow not responding to stimulus", true},
      {"endless version", good, std::string(300, 'x'), "version text longer than 256 bytes", true},
  };
  script();  // the line the driver is given
  dulo_Tracker_Crossbow *t = make_driver("Tracker0", port(), 38400L, 2.0f, 100.0f);
  // One driver serves every case; each case scripts a single answer to "RSv" and forces a new
  // reset.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script().on("RSv", c.ident + c.version, 1);
    diagnostics().clear();
    // Setting the state back to resetting makes the next pass run reset against this case's
    // answer.
    t->state = dulo_TRACKER_RESETTING;
    run_passes(1);
    EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
    EXPECT_TRUE(diagnostics().contains(c.diagnostic)) << diagnostics().text();
    // Nothing is taken from an answer that failed.
    EXPECT_EQ(t->serial_number, c.ident_good ? 0x01020304u : 0u);
    // No case gets a version stored: the first three fail before it is read, and the last two fail
    // while reading it.
    EXPECT_EQ(t->version_text, nullptr);
  }
}

TEST_F(CrossbowTest, RepeatedResetsKeepOneVersionText) {
  script().emulate<CrossbowEmulator>(CrossbowConfig{7, "A"});
  dulo_Tracker_Crossbow *t = make_tracker();
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_SYNCING; }));
  // Kept to check that later resets leave the driver holding this same buffer.
  char *first = t->version_text;
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) {
    t->state = dulo_TRACKER_RESETTING;
    ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_SYNCING; }));
  }
  EXPECT_EQ(t->version_text, first);
  EXPECT_STREQ(t->get_version_string(), "A");
  EXPECT_EQ(t->get_serial_number(), 7u);
}

TEST_F(CrossbowTest, PingAndRecalibrate) {
  CrossbowEmulator *sensor = script().emulate<CrossbowEmulator>(CrossbowConfig{});
  dulo_Tracker_Crossbow *t = make_tracker();
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_SYNCING; }));
  EXPECT_EQ(t->ping(), 0);
  // 30 000 samples are capped at 25 500 and sent as count byte 255. The count byte is the sample
  // count over 100, so 2000 below sends 20.
  EXPECT_EQ(t->recalibrate(30000), 0);
  EXPECT_EQ(sensor->last_recalibration_count(), 255);
  EXPECT_TRUE(diagnostics().contains("Capping recalibration at 25,500 samples"));
  // Below the floor of 100 samples the call fails with its diagnostic.
  EXPECT_EQ(t->recalibrate(99), -1);
  EXPECT_TRUE(diagnostics().contains("Must recalibrate using at least 100 samples"));
  EXPECT_EQ(t->recalibrate(2000), 0);
  EXPECT_EQ(sensor->last_recalibration_count(), 20);
  // A silent sensor answers nothing, so ping runs out its wait for "H".
  sensor->set_silent(true);
  EXPECT_EQ(t->ping(), -1);
  EXPECT_TRUE(diagnostics().contains("Crossbow device not responding to ping"));
}

TEST_F(CrossbowTest, PingOfAChatteringDeviceIsBounded) {
  // A scripted reset answer: the good ident for serial 0x01020304 and the version "V".
  script().on("RSv", std::string("H\xFF\x01\x02\x03\x04\x0A\xFF", 8) + "V$", 1);
  dulo_Tracker_Crossbow *t = make_tracker();
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_SYNCING; }));
  // 600 bytes with no "H" exceed the 256 other bytes ping reads, so it gives up rather than
  // reading on.
  script().on("R", std::string(600, 'x'), 1);
  EXPECT_EQ(t->ping(), -1);
  EXPECT_TRUE(diagnostics().contains("Crossbow device not responding to ping"));
}

}  // namespace
