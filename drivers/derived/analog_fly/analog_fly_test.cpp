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
#include "foundation/quat.h"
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

// The turn about z between two poses whose orientations turn about z only:
// radians, positive anticlockwise seen from +z, in (-pi, pi].
double z_turn(const _dulo_TRACKERCB &from, const _dulo_TRACKERCB &to) {
  const double a = 2 * std::atan2(from.orientation[Q_Z], from.orientation[Q_W]);
  const double b = 2 * std::atan2(to.orientation[Q_Z], to.orientation[Q_W]);
  return std::remainder(b - a, 2 * kPi);
}

// rot_z 0.25 turns the tracker the way the documentation says: negative
// about z, a quarter turn a second; x 0.5 moves along +x. The rate is checked
// over the time the reports actually span (their stamps are real time, the
// fly's clock runs 1/scale as fast): a loaded machine stretches the run.
TEST_F(AnalogFlyTest, DifferentialSenseAndRate) {
  dulo_Tracker_AnalogFlyParam p;
  p.x = axis(0);
  p.rot_z = axis(1);
  make(p, 50);
  channels({0.5, 0.25});
  poses_.clear();
  // The reports' span on the fly's clock.
  const auto span = [this] {
    if (poses_.size() < 2) return 0.0;
    return dulo_TimevalDurationSeconds(poses_.back().report_time, poses_.front().report_time) /
           dulo_time_scale();
  };
  // About a second; a loaded machine may give the run only a few passes.
  for (int i = 0; i < 100 && (poses_.size() < 5 || span() < 1.0); ++i) run_for(0.1);
  ASSERT_GE(poses_.size(), 5u);
  const double seconds = span();
  ASSERT_GE(seconds, 1.0);
  const _dulo_TRACKERCB &first = poses_.front();
  const _dulo_TRACKERCB &last = poses_.back();
  EXPECT_NEAR(last.orientation[Q_X], 0, 1e-9);  // about z only
  EXPECT_NEAR(last.orientation[Q_Y], 0, 1e-9);
  const double rate = 2 * kPi * 0.25;  // radians a second
  const double turned = z_turn(first, last);
  EXPECT_NEAR(std::remainder(turned + rate * seconds, 2 * kPi), 0, 0.05 * rate * seconds + 0.02)
      << "turned " << turned << " rad in " << seconds << " s";
  // Each report moves the tracker 0.5 m a second of its step along its own
  // x axis (a long step goes straight, then turns).
  double path = 0;
  for (size_t i = 1; i < poses_.size(); ++i) {
    path += std::hypot(poses_[i].position[0] - poses_[i - 1].position[0],
                       poses_[i].position[1] - poses_[i - 1].position[1]);
  }
  EXPECT_NEAR(path, 0.5 * seconds, 0.05 * 0.5 * seconds + 0.01) << "over " << seconds << " s";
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
