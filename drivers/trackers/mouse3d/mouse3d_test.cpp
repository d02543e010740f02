// The 3D mouse driver against the emulated mouse, reports read back through
// clients. Most tests play it on a scripted line at 1/1000 of real time;
// those that need the port reopened play it on a pseudo-terminal at 1/50.
#include "drivers/trackers/mouse3d/mouse3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "drivers/trackers/mouse3d/mouse3d_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::Mouse3DConfig;
using dulo_emu::Mouse3DEmulator;

// Fails the writes that begin with a chosen prefix.
class FailingMouse : public dulo_Tracker_3DMouse {
 public:
  using dulo_Tracker_3DMouse::dulo_Tracker_3DMouse;
  // An empty prefix fails nothing.
  std::string failing;

 protected:
  // Returns -1 for a write that starts with the prefix. reset() then sees a length other than the
  // command's and fails the device.
  int write_port(const unsigned char *bytes, size_t length) override {
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    if (!failing.empty() && text.compare(0, failing.size(), failing) == 0) return -1;
    return dulo_Tracker_3DMouse::write_port(bytes, length);
  }
};

// Runs on the scripted line at 1/1000 of real time. make_mouse() builds the driver and watches its
// tracker and button records.
class Mouse3DTest : public dulo_test::SerialDriverTest<dulo_Tracker_3DMouse> {
 protected:
  double time_scale() const override { return 0.001; }
  template <class T = dulo_Tracker_3DMouse>
  T *make_mouse(int filtering = 1) {
    T *m = make_driver<T>("Mouse0", port(), 19200L, filtering);
    seen = &watch("Mouse0", dulo_test::kTrackerRecords | dulo_test::kButtonRecords);
    return m;
  }
  // Returns the last state reported for the button, or -1 when it was never reported.
  int pressed(int index) const {
    int state = -1;
    for (const _dulo_BUTTONCB &b : seen->buttons) {
      if (b.button_index == index) state = b.pressed;
    }
    return state;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

class Mouse3DOnTerminalTest : public Mouse3DTest {
 protected:
  // 1/50 of real time on a pseudo-terminal, for the tests where the port must be reopened.
  double time_scale() const override { return 0.02; }
};

TEST_F(Mouse3DTest, ResetsThenEachDemandIsOneReport) {
  Mouse3DEmulator *mouse = script().emulate<Mouse3DEmulator>(Mouse3DConfig{});
  // A of 3600 is 90 degrees about x, so the expected quaternion is (h, 0, 0, h). Status 0x11
  // presses buttons 0 and 4.
  mouse->set_raw(1000, -2000, 3000, 3600, 0, 14400, 0x11);  // buttons 0 and 4
  testing::internal::CaptureStdout();
  make_mouse(4);
  const bool ok = run_until([&] { return seen->poses.size() >= 5 && pressed(4) == 1; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  // 2 bytes for "*R", 2 for the self-test, 5 for the filtering command (count 4 > 1) and 2 for the
  // first "*d": 11 bytes in all.
  EXPECT_EQ(script().written().substr(0, 11), std::string("*R*\x05*$\x02\x07\x04*d", 11));
  EXPECT_EQ(mouse->filtering_count(), 4);
  EXPECT_NE(out.find("\tEEPROM test             : success\n3DMouse gives status (this is good)\n"
                     "Reset Completed (this is good)\n"),
            std::string::npos)
      << out;
  const double h = std::sqrt(0.5);
  for (const _dulo_TRACKERCB &p : seen->poses) {
    EXPECT_EQ(p.position[0], static_cast<float>(0.0254));
    EXPECT_EQ(p.position[1], static_cast<float>(0.0508));
    EXPECT_EQ(p.position[2], static_cast<float>(0.0762));
    EXPECT_NEAR(p.orientation[0], h, 1e-6);
    EXPECT_NEAR(p.orientation[3], h, 1e-6);
  }
  EXPECT_EQ(pressed(0), 1);
  EXPECT_EQ(pressed(1), -1);
  // One demand a pass, one report a demand.
  EXPECT_EQ(mouse->demands(), static_cast<long>(seen->poses.size()));
}

TEST_F(Mouse3DTest, RecordWithoutPoseKeepsTheLastPose) {
  Mouse3DEmulator *mouse = script().emulate<Mouse3DEmulator>(Mouse3DConfig{});
  mouse->set_raw(1000, 0, 0, 0, 0, 14400, 0);
  make_mouse();
  ASSERT_TRUE(run_until([&] { return seen->poses.size() >= 2; }));
  mouse->set_raw(5000, 0, 0, 0, 0, 14400, 0x10);
  // The next three records keep the earlier x of 1000 (0.0254 m). The fourth brings 5000, which is
  // 0.127 m, and button 0 is reported even during the pose-less records.
  mouse->no_pose(3);
  const size_t before = seen->poses.size();
  ASSERT_TRUE(run_until([&] { return seen->poses.size() >= before + 5; }));
  for (size_t i = before; i < before + 3; ++i) {
    EXPECT_EQ(seen->poses[i].position[0], static_cast<float>(0.0254)) << i;
  }
  EXPECT_EQ(seen->poses[before + 3].position[0], static_cast<float>(0.127));
  EXPECT_EQ(pressed(0), 1);  // the buttons of a pose-less record count
}

TEST_F(Mouse3DTest, ShortRecordIsDroppedAndTheNextOneIsWhole) {
  Mouse3DEmulator *mouse = script().emulate<Mouse3DEmulator>(Mouse3DConfig{});
  mouse->set_raw(1000, 0, 0, 0, 0, 14400, 0);
  dulo_Tracker_3DMouse *m = make_mouse();
  ASSERT_TRUE(run_until([&] { return seen->poses.size() >= 2; }));
  mouse->drop_bytes(2);
  const size_t before = seen->poses.size();
  const long demands_before = mouse->demands();
  ASSERT_TRUE(run_until([&] { return seen->poses.size() >= before + 5; }));
  // Seven demands for five reports means two demands got short records and sent nothing. No pose
  // shows a shifted value, so the next record was read from its own start after the flush.
  EXPECT_EQ(mouse->demands() - demands_before, 7);
  for (const _dulo_TRACKERCB &p : seen->poses) {
    ASSERT_EQ(p.position[0], static_cast<float>(0.0254));
    ASSERT_EQ(p.position[1], 0);
  }
  EXPECT_EQ(m->state, dulo_TRACKER_SYNCING);
}

TEST_F(Mouse3DTest, SelfTestAnswerOfAnyOtherLengthFailsTheReset) {
  dulo_Tracker_3DMouse *m = nullptr;
  // An empty answer and a 1-byte answer both fall short of 2. The driver is built once, then put
  // back into resetting for each case.
  for (const std::string &answer : {std::string(), std::string("\x3F")}) {
    SCOPED_TRACE(answer.size());
    script().on(std::string("*\x05", 2), answer, 1);
    testing::internal::CaptureStdout();
    if (m == nullptr) m = make_mouse();
    m->state = dulo_TRACKER_RESETTING;
    run_passes(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m->state, dulo_TRACKER_FAIL);
    EXPECT_TRUE(diagnostics().contains("  Got " + std::to_string(answer.size()) +
                                       " of 5 characters for status\n"));
    EXPECT_EQ(out.find("Reset Completed"), std::string::npos);
  }
}

TEST_F(Mouse3DTest, FailedWritesInTheResetStopIt) {
  script().emulate<Mouse3DEmulator>(Mouse3DConfig{});
  FailingMouse *m = nullptr;
  // Each prefix fails a different step of the reset; the filtering count of 4 makes the reset
  // reach the "*$" write. The three diagnostics come one from each step, and no demand is ever
  // written.
  for (const char *failing : {"*R", "*\x05", "*$"}) {
    SCOPED_TRACE(failing);
    testing::internal::CaptureStdout();
    if (m == nullptr) m = make_mouse<FailingMouse>(4);
    m->failing = failing;
    m->state = dulo_TRACKER_RESETTING;
    run_passes(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m->state, dulo_TRACKER_FAIL);
    EXPECT_EQ(out.find("Reset Completed"), std::string::npos) << out;
  }
  EXPECT_EQ(script().written().find("*d"), std::string::npos);
  EXPECT_TRUE(diagnostics().contains("3DMouse: Failed writing to 3DMouse"));
  EXPECT_TRUE(diagnostics().contains("  3DMouse write failed"));
  EXPECT_TRUE(diagnostics().contains("  3DMouse write filtering count failed"));
}

TEST_F(Mouse3DOnTerminalTest, FailingSelfTestReopensThePortAndResetsAgain) {
  Mouse3DEmulator *mouse = play_new<Mouse3DEmulator>(Mouse3DConfig{});
  // Clears the transmitter bit, 0x10 of byte 0, in the first answer only. The first reset fails,
  // the port is reopened, and the second self-test passes, so there are two self-tests and each
  // failure message appears once.
  mouse->fail_self_test(0, 0x10, 1);  // the transmitter
  testing::internal::CaptureStdout();
  make_mouse();
  const bool ok = run_until([&] { return seen->poses.size() >= 3; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_NE(out.find("\tTransmitter test        : fail\n"), std::string::npos) << out;
  EXPECT_EQ(diagnostics().count("Bad status report from 3DMouse, retrying reset\n"), 1);
  EXPECT_EQ(diagnostics().count("3DMouse failed, trying to reset"), 1);
  EXPECT_TRUE(diagnostics().contains("reopened"));
  EXPECT_EQ(mouse->self_tests(), 2);
}

TEST_F(Mouse3DOnTerminalTest, UnpluggedMouseIsReopenedOnceASecondNotEveryPass) {
  play_new<Mouse3DEmulator>(Mouse3DConfig{});
  testing::internal::CaptureStdout();
  dulo_Tracker_3DMouse *m = make_mouse();
  const bool ok = run_until([&] { return seen->poses.size() >= 2; });
  ASSERT_TRUE(ok);
  unplug();
  diagnostics().clear();
  // At 1/50 scale, 200 ms is about 10 s of driver time, which is room for ten 1 s reopen pauses.
  // The failure line may come at most twice, once per run of failure, and the opens are bounded
  // well below one per pass.
  run_for(200);  // ten reopen pauses at this scale, a few thousand passes
  testing::internal::GetCapturedStdout();
  EXPECT_NE(m->state, dulo_TRACKER_SYNCING);
  EXPECT_LE(diagnostics().count("3DMouse failed, trying to reset"), 2);
  EXPECT_LE(diagnostics().count("dulo_open_commport"), 15);
}

}  // namespace
