/*
 * Exercises the button fly tracker end to end over a loopback connection. A fixture serves four
 * buttons and two analog channels, builds the tracker and a tracker client on the same connection,
 * and collects every pose the client receives. Tests press buttons and set analog values on the
 * servers, then pump the loops or run them for a stretch of scaled time. They check absolute and
 * relative axes, the analog scales, quiet reporting when only changes are sent, and the cut of an
 * out-of-range axis count with its diagnostic.
 */
#include "drivers/derived/button_fly/button_fly.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/connection.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

const double kPi = 3.14159265358979323846;

// Collects every diagnostic line so a test can search it for a message; SetUp clears it and
// TearDown unhooks the sink.
std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

class ButtonFlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock scale set here is put back to 1.0 in TearDown so later tests see the normal clock.
    dulo_set_time_scale(0.05);
    g_lines.clear();
    dulo_set_diagnostic_sink(sink, nullptr);
    connection_ = dulo_create_server_connection("loopback:");
    buttons_ = new dulo_Button_Server("Button0", connection_, 4);
    analog_ = new dulo_Analog_Server("Analog0", connection_, 2);
  }
  void TearDown() override {
    // Deletes in reverse order of creation: the client and the tracker, which both use the
    // servers' connection, go before the servers, and the connection's reference goes last.
    delete client_;
    delete fly_;
    delete analog_;
    delete buttons_;
    connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
    dulo_set_time_scale(1.0);
  }
  void make(const dulo_Tracker_ButtonFlyParam &p, float rate, bool changes_only = false) {
    fly_ = new dulo_Tracker_ButtonFly("Fly0", connection_, &p, rate, changes_only);
    client_ = new dulo_Tracker_Remote("Fly0", connection_);
    client_->register_change_handler(this, on_pose);
  }
  void pump() {
    // Each round follows the data path, from the servers to the connection, the tracker, the
    // connection again and the client, so a button change can reach a pose in one round. Repeating
    // four times lets messages produced late in a round arrive in the next.
    for (int i = 0; i < 4; ++i) {
      buttons_->mainloop();
      analog_->mainloop();
      connection_->mainloop(nullptr);
      fly_->mainloop();
      connection_->mainloop(nullptr);
      client_->mainloop();
    }
  }
  void run_for(double seconds) {
    const timeval start = dulo_deadline_now();
    // A do-while, so even a zero duration pumps once; the final pump delivers reports from the
    // last stretch.
    do {
      pump();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (dulo_TimevalDurationSeconds(dulo_deadline_now(), start) < seconds);
    pump();
  }
  void press(int b, int state) {
    buttons_->set_button(b, state);
    pump();
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<ButtonFlyTest *>(me)->poses_.push_back(info);
  }
  dulo_Connection *connection_ = nullptr;
  dulo_Button_Server *buttons_ = nullptr;
  dulo_Analog_Server *analog_ = nullptr;
  dulo_Tracker_ButtonFly *fly_ = nullptr;
  dulo_Tracker_Remote *client_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
};

// Both vectors must hold at least three values, and every axis built here listens on Button0.
dulo_TBF_setting axis(int button, std::vector<float> t, std::vector<float> r, bool absolute) {
  dulo_TBF_setting s;
  std::strcpy(s.name, "*Button0");
  s.channel = button;
  for (int i = 0; i < 3; ++i) {
    s.translation[i] = t[static_cast<size_t>(i)];
    s.rotation[i] = r[static_cast<size_t>(i)];
  }
  s.absolute = absolute;
  return s;
}

// An absolute button at a quarter turn about z reports at once, before the
// (long) update interval, with the documented sense; releasing does nothing.
TEST_F(ButtonFlyTest, AbsoluteButtonReportsAtOnce) {
  auto p = std::make_unique<dulo_Tracker_ButtonFlyParam>();
  p->axes[0] = axis(2, {1, 2, 3}, {0, 0, 0.25f}, true);
  p->axis_count = 1;
  // An update rate of 0.001 per second leaves a very long interval, so only the press itself can
  // produce the pose checked below.
  make(*p, 0.001f, true);
  press(2, 1);
  ASSERT_EQ(poses_.size(), 1u);
  EXPECT_DOUBLE_EQ(poses_[0].position[1], 2);
  q_type expected;
  // A quarter revolution is pi/2 radians; the minus sign is the clockwise sense the header gives
  // for a positive rate.
  q_make(expected, 0, 0, 1, -kPi / 2);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(poses_[0].orientation[i], expected[i], 1e-6);
  press(2, 0);
  EXPECT_EQ(poses_.size(), 1u);
}

TEST_F(ButtonFlyTest, HeldButtonsMoveScaledAndChangesOnlyStaysQuiet) {
  auto p = std::make_unique<dulo_Tracker_ButtonFlyParam>();
  p->axes[0] = axis(0, {1, 0, 0}, {0, 0, 0}, false);
  p->axes[1] = axis(1, {0, 0, 0}, {0.1f, 0, 0}, false);
  p->axes[2] = axis(3, {0, 0, 0}, {0, 0, 0.1f}, false);
  p->axis_count = 3;
  std::strcpy(p->speed.device, "*Analog0");
  // Only changes are reported, and no turn scale is set, so the rotations keep their full 0.1
  // revolutions per second.
  make(*p, 100, true);
  analog_->channels()[0] = -0.5;  // backwards at half speed
  analog_->report();
  run_for(0.1);
  EXPECT_TRUE(poses_.empty());  // nothing held: quiet
  press(0, 1);
  press(1, 1);
  press(3, 1);
  // Backwards at half speed, 1 m/s times about 0.5 s gives about 0.25 m, inside the bounds checked
  // below.
  run_for(0.5);
  press(0, 0);
  press(1, 0);
  press(3, 0);
  ASSERT_FALSE(poses_.empty());
  const _dulo_TRACKERCB &last = poses_.back();
  double ax, ay, az, angle;
  q_to_axis_angle(&ax, &ay, &az, &angle, last.orientation);
  EXPECT_GT(std::fabs(ax), 0.3);  // both rotations apply
  EXPECT_GT(std::fabs(az), 0.3);
  const double moved = std::sqrt(last.position[0] * last.position[0] +
                                 last.position[1] * last.position[1] +
                                 last.position[2] * last.position[2]);
  EXPECT_GT(moved, 0.15);
  EXPECT_LT(moved, 0.5);  // half speed over about half a second
  // With every button released nothing moves, so changes-only reporting sends nothing more.
  const size_t n = poses_.size();
  run_for(0.1);
  EXPECT_EQ(poses_.size(), n);
}

// A scale too large to hold is no reading: the held button goes on moving
// at the scale before it, and the pose stays a number.
TEST_F(ButtonFlyTest, HugeScalesAreIgnored) {
  auto p = std::make_unique<dulo_Tracker_ButtonFlyParam>();
  p->axes[0] = axis(0, {1, 0, 0}, {0, 0, 0.5f}, false);
  p->axis_count = 1;
  std::strcpy(p->speed.device, "*Analog0");
  std::strcpy(p->turn.device, "*Analog0");
  p->turn.channel = 1;
  // Both scales read the same analog device, speed on channel 0 and turn on channel 1; every
  // report is sent, not just changes.
  make(*p, 100);
  analog_->channels()[0] = 1e300;
  analog_->channels()[1] = -1e300;
  analog_->report();
  press(0, 1);
  run_for(0.2);
  ASSERT_FALSE(poses_.empty());
  for (const _dulo_TRACKERCB &pose : poses_) {
    for (double v : pose.position) ASSERT_TRUE(std::isfinite(v));
    for (double v : pose.orientation) ASSERT_TRUE(std::isfinite(v));
  }
  // At the start scale of 1: about 0.2 m.
  const double moved = std::hypot(poses_.back().position[0], poses_.back().position[1]);
  EXPECT_GT(moved, 0.05);
  EXPECT_LT(moved, 0.5);
}

TEST_F(ButtonFlyTest, AxisCountIsCut) {
  auto p = std::make_unique<dulo_Tracker_ButtonFlyParam>();
  p->axis_count = 500;
  // All 200 usable slots hold a valid axis, so only the count itself is at fault.
  for (auto &a : p->axes) a = axis(0, {0, 0, 0}, {0, 0, 0}, false);
  make(*p, 10);
  EXPECT_NE(g_lines.find("dulo_Tracker_ButtonFly: 500 axes; using 200"), std::string::npos);
  p->axis_count = -3;
  // A second tracker on the stack, under another name, checks the negative count; it is destroyed
  // before TearDown runs.
  dulo_Tracker_ButtonFly other("Fly1", connection_, p.get(), 10);
  EXPECT_NE(g_lines.find("dulo_Tracker_ButtonFly: -3 axes; using 0"), std::string::npos);
}

}  // namespace
