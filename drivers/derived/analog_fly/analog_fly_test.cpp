#include "drivers/derived/analog_fly/analog_fly.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/connection.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

const double kPi = 3.14159265358979323846;

std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

class AnalogFlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dulo_set_time_scale(0.05);  // a second of pacing in 50 ms
    g_lines.clear();
    dulo_set_diagnostic_sink(sink, nullptr);
    connection_ = dulo_create_server_connection("loopback:");
    analog_ = new dulo_Analog_Server("Analog0", connection_, 4);
    buttons_ = new dulo_Button_Server("Button0", connection_, 2);
  }
  void TearDown() override {
    delete client_;
    delete fly_;
    delete buttons_;
    delete analog_;
    connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
    dulo_set_time_scale(1.0);
  }
  void make(const dulo_Tracker_AnalogFlyParam &p, float rate, bool absolute = false,
            bool changes_only = false) {
    fly_ = new dulo_Tracker_AnalogFly("Fly0", connection_, &p, rate, absolute, changes_only);
    client_ = new dulo_Tracker_Remote("Fly0", connection_);
    client_->register_change_handler(this, on_pose);
  }
  void channels(std::vector<double> v) {
    for (size_t i = 0; i < v.size(); ++i) analog_->channels()[i] = v[i];
    analog_->report(dulo_CONNECTION_LOW_LATENCY);
    pump();
  }
  void pump() {
    for (int i = 0; i < 4; ++i) {
      analog_->mainloop();
      buttons_->mainloop();
      connection_->mainloop(nullptr);
      fly_->mainloop();
      connection_->mainloop(nullptr);
      client_->mainloop();
    }
  }
  // Runs passes for `seconds` of the (sped-up) deadline clock.
  void run_for(double seconds) {
    const timeval start = dulo_deadline_now();
    do {
      pump();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (dulo_TimevalDurationSeconds(dulo_deadline_now(), start) < seconds);
    pump();
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<AnalogFlyTest *>(me)->poses_.push_back(info);
  }
  dulo_Connection *connection_ = nullptr;
  dulo_Analog_Server *analog_ = nullptr;
  dulo_Button_Server *buttons_ = nullptr;
  dulo_Tracker_AnalogFly *fly_ = nullptr;
  dulo_Tracker_Remote *client_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
};

dulo_TAF_setting axis(int channel) {
  dulo_TAF_setting s;
  s.name = "*Analog0";
  s.channel_index = channel;
  return s;
}

// rot_z 0.25 turns the tracker the way the documentation says: negative
// about z, about a quarter turn a second; x 0.5 moves along +x.
TEST_F(AnalogFlyTest, DifferentialSenseAndRate) {
  dulo_Tracker_AnalogFlyParam p;
  p.x = axis(0);
  p.rot_z = axis(1);
  make(p, 50);
  channels({0.5, 0.25});
  poses_.clear();
  run_for(1.0);
  ASSERT_GE(poses_.size(), 5u);
  const _dulo_TRACKERCB &last = poses_.back();
  double ax, ay, az, angle;
  q_to_axis_angle(&ax, &ay, &az, &angle, last.orientation);
  EXPECT_LT(az * angle, -kPi / 2 * 0.7);
  EXPECT_GT(az * angle, -kPi / 2 * 1.5);
  EXPECT_GT(std::hypot(last.position[0], last.position[1]), 0.3);
  EXPECT_GT(poses_.front().position[0], 0);  // the first steps go along +x
}

TEST_F(AnalogFlyTest, ResetOnPressOnlyAndBadChannelsLeaveAxesUnbound) {
  dulo_Tracker_AnalogFlyParam p;
  p.x = axis(2);
  p.y = axis(128);  // outside 0 ... 127: reported, unbound
  p.reset_device = "*Button0";
  p.reset_button = 1;
  make(p, 100);
  EXPECT_NE(g_lines.find("Channel 128 of axis y is not 0 to 127"), std::string::npos) << g_lines;
  channels({0, 0, 1.0});
  run_for(0.3);
  ASSERT_FALSE(poses_.empty());
  EXPECT_GT(poses_.back().position[0], 0.1);
  EXPECT_EQ(poses_.back().position[1], 0);
  channels({0, 0, 0});
  run_for(0.05);
  const double held = poses_.back().position[0];
  buttons_->set_button(1, 1);
  pump();
  buttons_->set_button(1, 0);
  pump();
  run_for(0.05);
  EXPECT_NEAR(poses_.back().position[0], 0, 1e-12) << "held at " << held;
}

TEST_F(AnalogFlyTest, ShortRecordsAndNonFiniteValuesLeaveTheAxisAlone) {
  dulo_Tracker_AnalogFlyParam p;
  p.x = axis(3);
  make(p, 100, true);  // absolute: the value is the position
  channels({0, 0, 0, 0.75});
  run_for(0.05);
  ASSERT_FALSE(poses_.empty());
  EXPECT_NEAR(poses_.back().position[0], 0.75, 1e-12);
  analog_->setChannelValue(3, std::numeric_limits<double>::quiet_NaN());
  analog_->report(dulo_CONNECTION_LOW_LATENCY);
  pump();
  run_for(0.05);
  EXPECT_NEAR(poses_.back().position[0], 0.75, 1e-12);
}

TEST_F(AnalogFlyTest, AbsoluteChangesOnlyReportsTheReturnToZero) {
  dulo_Tracker_AnalogFlyParam p;
  p.x = axis(0);
  make(p, 100, true, true);
  run_for(0.05);
  EXPECT_TRUE(poses_.empty());  // all centred: nothing
  channels({0.5});
  run_for(0.05);
  ASSERT_FALSE(poses_.empty());
  channels({0.0});
  run_for(0.05);
  const size_t n = poses_.size();
  EXPECT_EQ(poses_.back().position[0], 0.0);
  run_for(0.05);
  EXPECT_EQ(poses_.size(), n);  // once
}

}  // namespace
