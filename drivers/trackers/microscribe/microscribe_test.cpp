// The MicroScribe arm's driver on a loopback connection: what it publishes
// every pass, its settings and the angle conversion.
#include "drivers/trackers/microscribe/microscribe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "emulators/serial_driver_test.h"

namespace {

// Each pass runs the arm's mainloop, once a test has made one. TearDown drops the clients first,
// then destroys the driver, and only then runs the harness's own teardown, so the connection
// outlives both.
class MicroscribeTest : public dulo_test::DriverHarness {
 protected:
  void driver_pass() override {
    if (arm != nullptr) arm->mainloop();
  }
  void TearDown() override {
    drop_driver_clients();
    arm.reset();
    dulo_test::DriverHarness::TearDown();
  }
  std::unique_ptr<dulo_3DMicroscribe> arm;
};

// The first pass only resets: state goes from -1 to 0 and no pose is sent. Each later pass sends
// one report, and all of them carry the same time, the one stamped by the reset. Traced: 1 reset
// pass plus 5 passes gives 5 poses; the 3 passes after the button change give 8 poses and a single
// button record.
TEST_F(MicroscribeTest, EveryPassAfterTheResetSendsOneReportWithTheSamePose) {
  arm = std::make_unique<dulo_3DMicroscribe>("Arm0", connection(), "COM3", 9600L, 1.f, 2.f, 3.f,
                                             4.f);
  EXPECT_EQ(arm->port_number, 3);
  EXPECT_EQ(arm->port_baud, 9600);
  EXPECT_EQ(arm->settings[3], 4.f);
  EXPECT_EQ(arm->state, -1);
  auto &seen = watch("Arm0", dulo_test::kTrackerRecords | dulo_test::kButtonRecords);
  arm->position[0] = 0.25;
  run_passes(1);  // the reset
  EXPECT_EQ(arm->state, 0);
  EXPECT_TRUE(seen.poses.empty());
  run_passes(5);
  ASSERT_EQ(seen.poses.size(), 5u);
  for (const _dulo_TRACKERCB &p : seen.poses) {
    EXPECT_EQ(p.position[0], 0.25);
    EXPECT_EQ(p.orientation[3], 1.0);
    EXPECT_EQ(p.report_time.tv_sec, seen.poses[0].report_time.tv_sec);
    EXPECT_EQ(p.report_time.tv_usec, seen.poses[0].report_time.tv_usec);
  }
  // A button that changes is reported once.
  arm->button_states[1] = 1;
  run_passes(3);
  ASSERT_EQ(seen.buttons.size(), 1u);
  EXPECT_EQ(seen.buttons[0].button_index, 1);
  EXPECT_EQ(seen.poses.size(), 8u);
  // 7 is none of 0, 1 or -1, so mainloop takes its last branch and writes the unknown-mode line.
  arm->state = 7;
  run_passes(1);
  EXPECT_TRUE(diagnostics().contains("dulo_3DMicroscribe: Unknown mode (internal error)\n"));
}

// Only the exact names COM1 to COM4 map to a number. COM5, COM10, a bare COM and a Unix device
// name all leave port_number at 0.
TEST_F(MicroscribeTest, PortNames) {
  struct Case {
    const char *port;
    int number;
  };
  const Case cases[] = {{"COM1", 1}, {"COM4", 4}, {"COM5", 0},
                        {"/dev/ttyS0", 0}, {"COM", 0}, {"COM10", 0}};
  for (const Case &c : cases) {
    dulo_3DMicroscribe a("Arm1", connection(), c.port, 9600L, 0, 0, 0, 0);
    EXPECT_EQ(a.port_number, c.number) << c.port;
  }
}

// The scalar part comes first. For a 90 degree first angle the result is (h, h, 0, 0), with h =
// cos 45 = sqrt(0.5). Angles (180, 180, 0) give (0, 0, 0, 1).
TEST_F(MicroscribeTest, AnglesToQuaternionKeepTheArmsOrder) {
  dulo_3DMicroscribe a("Arm2", connection(), "COM1", 9600L, 0, 0, 0, 0);
  const double h = std::sqrt(0.5);
  struct Case {
    float angles[3];
    double q[4];
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0, 0}},
      {{90, 0, 0}, {h, h, 0, 0}},
      {{0, 90, 0}, {h, 0, h, 0}},
      {{0, 0, 90}, {h, 0, 0, h}},
      {{180, 180, 0}, {0, 0, 0, 1}},
  };
  for (const Case &c : cases) {
    a.ConvertOriToQuat(c.angles);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(a.orientation[i], c.q[i], 1e-6)
          << c.angles[0] << " " << c.angles[1] << " " << c.angles[2] << " [" << i << "]";
    }
  }
}

}  // namespace
