/*
 * Tests the joystick tracker in two layers. The shaping and step functions are tested on their
 * own, with a table of values and the sense of channels 0 and 3. The whole tracker is tested over
 * a loopback connection with a seven-channel analog server. Each end-to-end test builds the
 * tracker from a configuration path and sends joystick reports with explicit timestamps, so the
 * elapsed milliseconds are exact. It then checks the poses a tracker client receives and the
 * diagnostics caught by a sink.
 */
#include "drivers/derived/joy_fly/joy_fly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/connection.h"
#include "testing/test_support.h"
#include "foundation/diagnostics.h"
#include "foundation/pose.h"
#include "foundation/time_value.h"

namespace {

TEST(JoyFlyShape, Table) {
  // Powers 0 and -2 yield the gain alone. Negative values keep their sign even for even powers:
  // -0.3 squared is 0.09, returned as -0.09.
  struct {
    double v, gain;
    int power;
    double expected;
  } cases[] = {
      {-0.3, 1, 2, -0.09}, {-0.3, 2, 2, -0.18}, {0.3, 2, 2, 0.18}, {-0.3, 1, 1, -0.3},
      {0.4, 3, 0, 3},      {0.4, 3, -2, 3},     {-0.2, 1, 3, -0.008}, {0, 5, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_NEAR(dulo_joyfly_shape(c.v, c.gain, c.power), c.expected, 1e-12);
  }
}

// Channel 0 at 0.25 over r = -10 ms moves +x by 2.5; channel 3 at 0.25 turns
// by +2.5 rad about z (r is negative: the joystick's streaming sense).
TEST(JoyFlyStep, ChannelsZeroAndThreeSense) {
  // Unit gains and powers make each shaped value equal its channel value.
  const double gain[kJoyFlyChannels] = {1, 1, 1, 1, 1, 1, 1};
  const int power[kJoyFlyChannels] = {1, 1, 1, 1, 1, 1, 1};
  q_matrix_type d;
  const double move[kJoyFlyChannels] = {0.25, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(dulo_joyfly_step(d, move, gain, power, -10));
  q_xyz_quat_type p;
  q_row_matrix_to_xyz_quat(&p, d);
  EXPECT_NEAR(p.xyz[0], 2.5, 1e-12);
  const double turn[kJoyFlyChannels] = {0, 0, 0, 0.25, 0, 0, 0};
  ASSERT_TRUE(dulo_joyfly_step(d, turn, gain, power, -10));
  q_row_matrix_to_xyz_quat(&p, d);
  q_type expected;
  q_make(expected, 0, 0, 1, 2.5);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.quat[i], expected[i], 1e-12);
  const double wild[kJoyFlyChannels] = {0, 0, 0, 0, 0, 0, 0.6};  // channel 6: range only
  EXPECT_FALSE(dulo_joyfly_step(d, wild, gain, power, -10));
  // A NaN fails the range test as well.
  const double nan[kJoyFlyChannels] = {std::nan(""), 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(dulo_joyfly_step(d, nan, gain, power, -10));
}

std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

class JoyFlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    dulo_set_diagnostic_sink(sink, nullptr);
    connection_ = dulo_create_server_connection("loopback:");
    // Seven channels, one for each channel the tracker reads.
    joystick_ = new dulo_Analog_Server("Joy0", connection_, 7);
  }
  void TearDown() override {
    delete client_;
    delete fly_;
    delete joystick_;
    connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
  }
  void make(const std::string &file) {
    fly_ = new dulo_Tracker_JoyFly("Joy1", connection_, "*Joy0", file.c_str());
    client_ = new dulo_Tracker_Remote("Joy1", connection_);
    client_->register_change_handler(this, on_pose);
    // The joystick's answer to the new client comes first; start the clock
    // afresh after it.
    pump();
    // After reset, the first report of each test only sets the clock, and clearing poses_ leaves
    // only the test's own poses to count.
    fly_->reset();
    poses_.clear();
  }
  void pump() {
    for (int i = 0; i < 4; ++i) {
      connection_->mainloop(nullptr);
      joystick_->mainloop();
      fly_->mainloop();
      connection_->mainloop(nullptr);
      client_->mainloop();
    }
  }
  // The timestamp is t seconds after a fixed epoch, with the fraction rounded to microseconds: t =
  // 0.025 gives tv_usec 25000.
  void report(std::vector<double> v, double t) {
    for (int i = 0; i < 7; ++i) joystick_->channels()[i] = v[static_cast<size_t>(i)];
    timeval when = {1700000000 + static_cast<time_t>(t), static_cast<suseconds_t>(std::fmod(t, 1) * 1e6 + 0.5)};
    joystick_->report(dulo_CONNECTION_LOW_LATENCY, when);
    pump();
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<JoyFlyTest *>(me)->poses_.push_back(info);
  }
  dulo_Connection *connection_ = nullptr;
  dulo_Analog_Server *joystick_ = nullptr;
  dulo_Tracker_JoyFly *fly_ = nullptr;
  dulo_Tracker_Remote *client_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
};

TEST_F(JoyFlyTest, FirstReportSetsTheClockThenStepsByMilliseconds) {
  make("/nonexistent/joy.cfg");
  EXPECT_NE(g_lines.find("Can't open joy config file, using default..\n"), std::string::npos);
  report({0.1, 0, 0, 0, 0, 0, 0}, 0.0);
  // The first report after reset only starts the clock, so no pose arrives yet.
  EXPECT_TRUE(poses_.empty());
  report({0.1, 0, 0, 0, 0, 0, 0}, 0.010);
  ASSERT_EQ(poses_.size(), 1u);
  EXPECT_NEAR(poses_[0].position[0], 1.0, 1e-9);  // -0.1 x -10 ms
  EXPECT_EQ(poses_[0].report_time.tv_usec, 10000);
  report({0.6, 0, 0, 0, 0, 0, 0}, 0.020);  // beyond +-0.5: nothing, clock moves on
  // The refused report still moved the clock to 0.020 s, so r is -5 ms and the step is 0.1 x 5 =
  // 0.5, giving 1.5.
  report({0.1, 0, 0, 0, 0, 0, 0}, 0.025);
  ASSERT_EQ(poses_.size(), 2u);
  EXPECT_NEAR(poses_[1].position[0], 1.5, 1e-9);
}

TEST_F(JoyFlyTest, FileValuesAndShortFilesGiveDefaults) {
  dulo_test::TempDir dir;
  // Channel 0 has gain 2, and the last matrix row places the start at (5, 6, 7) with no rotation.
  make(dir.write("joy.cfg", "2 1\n1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n"
                            "1 0 0 0\n0 1 0 0\n0 0 1 0\n5 6 7 1\n"));
  report({0, 0, 0, 0, 0, 0, 0}, 0.0);
  report({0.1, 0, 0, 0, 0, 0, 0}, 0.010);
  ASSERT_EQ(poses_.size(), 1u);
  EXPECT_NEAR(poses_[0].position[0], 5 + 2.0, 1e-9);  // start at (5, 6, 7), gain 2
  EXPECT_NEAR(poses_[0].position[1], 6, 1e-9);
  // Deleted by hand and set to null so TearDown does not delete them again; the second make builds
  // a fresh pair.
  delete client_;
  delete fly_;
  client_ = nullptr;
  fly_ = nullptr;
  g_lines.clear();
  // Only three of the sixteen matrix values are present, so every value falls back to the
  // defaults.
  make(dir.write("short.cfg", "2 1\n1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n1 0 0\n"));
  EXPECT_NE(g_lines.find("Could not read matrix value"), std::string::npos) << g_lines;
  // Times restart at 1.0 s; after reset the first report again only sets the clock.
  report({0, 0, 0, 0, 0, 0, 0}, 1.0);
  report({0.1, 0, 0, 0, 0, 0, 0}, 1.010);
  ASSERT_EQ(poses_.size(), 1u);
  EXPECT_NEAR(poses_[0].position[0], 1.0, 1e-9);  // defaults: gain 1, identity start
}

}  // namespace
