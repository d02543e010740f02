// The head tracker reading a remote that the test publishes as an analog
// device on the same loopback connection.
#include "drivers/trackers/wiimote_head/wiimote_head.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/connection.h"
#include "drivers/trackers/wiimote_head/wiimote_head_emulator.h"
#include "foundation/diagnostics.h"
#include "foundation/pose.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// d = 200 pixels, LEDs 0.2 apart (as a float, as configured).
const double kZ200 = (0.2f * 0.5) / std::tan(200 * 0.00036645096599490314);

std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

struct Reading {
  double accel[3] = {0, 0, 1};
  std::vector<double> points;  // x, y, size of the leading points
  int channel_count = 16;
};

class WiimoteHeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    dulo_set_diagnostic_sink(sink, nullptr);
    connection_ = dulo_create_server_connection("loopback:");
    remote_ = new dulo_Analog_Server("Wiimote0", connection_, 16);
    // What the tracker's client gets when it first pings: no points, and
    // the gravity a reset assumes.
    double *v = remote_->channels();
    for (int i = 0; i < 16; ++i) v[i] = -1;
    v[0] = v[1] = v[2] = 0;
    v[3] = 1;
  }
  void TearDown() override {
    delete client_;
    delete head_;
    delete remote_;
    connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
    dulo_set_time_scale(1.0);
  }
  // update_rate 1: only the reports a reading or a reset asks for come
  // within a test's passes.
  void make(float rate = 1, const char *device = "*Wiimote0") {
    head_ = new dulo_Tracker_WiimoteHead("Head0", connection_, device, rate, 0.2f);
    client_ = new dulo_Tracker_Remote("Head0", connection_);
    client_->register_change_handler(this, on_pose);
  }
  void send(const Reading &r) {
    double *v = remote_->channels();
    for (int i = 0; i < 16; ++i) v[i] = -1;
    v[0] = 0;
    for (int i = 0; i < 3; ++i) v[1 + i] = r.accel[i];
    for (size_t i = 0; i < r.points.size(); ++i) v[4 + i] = r.points[i];
    remote_->setNumChannels(r.channel_count);
    remote_->report();
    pump();
  }
  void pump() {
    for (int i = 0; i < 4; ++i) {
      remote_->mainloop();
      connection_->mainloop(nullptr);
      head_->mainloop();
      connection_->mainloop(nullptr);
      client_->mainloop();
    }
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<WiimoteHeadTest *>(me)->poses_.push_back(info);
    static_cast<WiimoteHeadTest *>(me)->arrivals_.push_back(dulo_deadline_now());
  }
  const _dulo_TRACKERCB &last() {
    EXPECT_FALSE(poses_.empty());
    return poses_.back();
  }
  dulo_Connection *connection_ = nullptr;
  dulo_Analog_Server *remote_ = nullptr;
  dulo_Tracker_WiimoteHead *head_ = nullptr;
  dulo_Tracker_Remote *client_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
  std::vector<timeval> arrivals_;  // deadline clock
};

void expect_pose(const _dulo_TRACKERCB &p, const double xyz[3], const q_type q) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.position[i], xyz[i], 1e-9) << "position " << i;
  // q and -q are the same rotation.
  const double sign = (p.orientation[3] * q[3] + p.orientation[2] * q[2] + p.orientation[1] * q[1] +
                       p.orientation[0] * q[0]) < 0
                          ? -1
                          : 1;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * p.orientation[i], q[i], 1e-9) << "quat " << i;
}

const q_type kIdentity = {0, 0, 0, 1};

TEST_F(WiimoteHeadTest, StartPoseBeforeAnyReading) {
  make();
  pump();
  // The report a reset asks for (and the answer to the client's ping).
  ASSERT_GE(poses_.size(), 1u);
  const double start[3] = {0, 0, 1};
  for (const _dulo_TRACKERCB &p : poses_) expect_pose(p, start, kIdentity);
  EXPECT_EQ(head_->flip_state(), 2);
}

TEST_F(WiimoteHeadTest, PointsInTheWrongOrderAreSwappedOnce) {
  make();
  pump();
  poses_.clear();
  // Point 1 left of point 2: the slant comes out a half turn, the up vector
  // points down, so the points are taken the other way round.
  Reading r;
  r.points = {412, 384, 2, 612, 384, 2};
  send(r);
  ASSERT_EQ(poses_.size(), 1u);
  const double xyz[3] = {0, 0, kZ200};
  expect_pose(last(), xyz, kIdentity);
  EXPECT_EQ(head_->flip_state(), 1);
  // While two points stay in view the order holds.
  r.points = {400, 300, 2, 600, 300, 2};
  send(r);
  EXPECT_EQ(head_->flip_state(), 1);
  const double xyz2[3] = {kZ200 * (500 - 512) / 1299.7877225801255,
                          kZ200 * (300 - 384) / 1339.167146434909, kZ200};
  expect_pose(last(), xyz2, kIdentity);
  // Points in the right order decide 0 at once.
  head_->reset();
  r.points = {612, 384, 2, 412, 384, 2};
  send(r);
  EXPECT_EQ(head_->flip_state(), 0);
  expect_pose(last(), xyz, kIdentity);
}

TEST_F(WiimoteHeadTest, ReadingsWithoutExactlyTwoPointsLeaveThePose) {
  make();
  pump();
  Reading r;
  r.points = {612, 384, 2, 412, 384, 2};
  send(r);
  ASSERT_TRUE(head_->two_point_pose_valid());
  const double xyz[3] = {0, 0, kZ200};
  struct Case {
    const char *what;
    std::vector<double> points;
    int blob_count;
  } cases[] = {
      {"points 1 and 3 without 2", {100, 100, 2, -1, -1, -1, 300, 300, 2}, 1},
      {"three points", {100, 100, 2, 300, 300, 2, 500, 500, 2}, 3},
      {"two points 2 pixels apart", {300, 300, 2, 302, 300, 2}, 2},
      {"two points too far apart for a number", {1e308, 1e308, 2, 1, 1, 2}, 2},
      {"a point at infinity", {kInf, 300, 2, 500, 300, 2}, 0},
      {"a point not a number", {kNaN, 300, 2, 500, 300, 2}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    poses_.clear();
    r.points = c.points;
    send(r);
    ASSERT_EQ(poses_.size(), 1u);  // a reading is reported, with the pose as it was
    expect_pose(last(), xyz, kIdentity);
    EXPECT_FALSE(head_->two_point_pose_valid());
    EXPECT_EQ(head_->flip_state(), 2);
    if (c.blob_count > 0) {
      EXPECT_EQ(head_->blob_count(), c.blob_count);
    }
  }
}

// A pose that cannot be computed leaves the last one exactly, and does not
// tilt it by gravity a second time.
TEST_F(WiimoteHeadTest, AFailedPoseIsNotTiltedAgain) {
  make();
  pump();
  Reading r;
  r.accel[0] = 0.5;
  r.points = {612, 384, 2, 412, 384, 2};
  send(r);
  const _dulo_TRACKERCB tilted = last();
  // Present points whose distance overflows: no pair.
  r.points = {1e308, 1e308, 2, 1, 1, 2};
  send(r);
  EXPECT_FALSE(head_->two_point_pose_valid());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(last().position[i], tilted.position[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(last().orientation[i], tilted.orientation[i]);
}

TEST_F(WiimoteHeadTest, GravityTiltsThePoseFromTheLastThreeSamples) {
  make();
  pump();
  const q_vec_type a = {0.5, 0, 1}, b = {0, -0.4, 1};
  Reading r;
  r.points = {612, 384, 2, 412, 384, 2};
  for (int i = 0; i < 3; ++i) r.accel[i] = a[i];
  send(r);
  send(r);  // the same vector again: the history stays
  for (int i = 0; i < 3; ++i) r.accel[i] = b[i];
  send(r);
  // History: (0, 0, 1) from the reset, a, b.
  const q_vec_type samples[3] = {{0, 0, 1}, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
  q_xyz_quat_type gravity = {{0, 0, 0}, {0, 0, 0, 1}};
  ASSERT_TRUE(dulo_wiimote_gravity_rotation(samples, gravity.quat));
  q_xyz_quat_type two_point = {{0, 0, kZ200}, {0, 0, 0, 1}};
  q_xyz_quat_type expected;
  q_xyz_quat_compose(&expected, &two_point, &gravity);
  expect_pose(last(), expected.xyz, expected.quat);
}

TEST_F(WiimoteHeadTest, NoGravityReadingsAreIgnored) {
  make();
  pump();
  Reading r;
  r.points = {612, 384, 2, 412, 384, 2};
  const double xyz[3] = {0, 0, kZ200};
  struct Case {
    const char *what;
    double accel[3];
    int channel_count;
  } cases[] = {
      {"(0, 1, 0) is no reading", {0, 1, 0}, 16},
      {"not a number", {kNaN, 0, 1}, 16},
      {"infinite", {0, kInf, 1}, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 3; ++i) r.accel[i] = c.accel[i];
    r.channel_count = c.channel_count;
    send(r);
    expect_pose(last(), xyz, kIdentity);
  }
}

TEST_F(WiimoteHeadTest, RepeatsThePoseEveryInterval) {
  dulo_set_time_scale(0.05);  // 1/60 s in under a millisecond
  make(0);
  pump();
  poses_.clear();
  arrivals_.clear();
  const timeval start = dulo_deadline_now();
  timeval previous = start;
  double longest_pass = 0;
  // 100 passes at least 300 us apart: at least 0.6 s of deadline time.
  for (int i = 0; i < 100; ++i) {
    pump();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const timeval now = dulo_deadline_now();
    longest_pass = std::fmax(longest_pass, dulo_TimevalDurationSeconds(now, previous));
    previous = now;
  }
  // Without readings: one report each 1/60 s, on the first pass after it.
  ASSERT_GE(poses_.size(), 10u);
  EXPECT_LE(poses_.size(), dulo_TimevalDurationSeconds(previous, start) * 60 + 2);
  for (size_t i = 1; i < arrivals_.size(); ++i) {
    const double gap = dulo_TimevalDurationSeconds(arrivals_[i], arrivals_[i - 1]);
    EXPECT_LE(gap, 1.0 / 60 + 2 * longest_pass) << i;
  }
}

TEST_F(WiimoteHeadTest, ReportsCarryTheReadingsTime) {
  make();
  pump();
  remote_->channels()[4] = 612;
  remote_->channels()[5] = 384;
  remote_->channels()[6] = 2;
  remote_->channels()[7] = 412;
  remote_->channels()[8] = 384;
  remote_->channels()[9] = 2;
  const timeval stamp = {1000, 250};
  remote_->report(dulo_CONNECTION_LOW_LATENCY, stamp);
  pump();
  EXPECT_EQ(last().report_time.tv_sec, 1000);
  EXPECT_EQ(last().report_time.tv_usec, 250);
}

TEST_F(WiimoteHeadTest, WithoutADeviceOnlyItsConnectionIsServed) {
  make(1, nullptr);
  EXPECT_NE(g_lines.find("dulo_Tracker_WiimoteHead: Can't start without a valid specified "
                         "Wiimote device!"),
            std::string::npos)
      << g_lines;
  EXPECT_TRUE(head_->passive());
  Reading r;
  r.points = {612, 384, 2, 412, 384, 2};
  send(r);
  EXPECT_TRUE(poses_.empty());
}

TEST_F(WiimoteHeadTest, AFailedSourceStillReportsTheStartPose) {
  make(1, "*Head0");  // itself
  EXPECT_NE(g_lines.find("Head0"), std::string::npos) << g_lines;
  pump();
  ASSERT_EQ(poses_.size(), 1u);
  const double start[3] = {0, 0, 1};
  expect_pose(last(), start, kIdentity);
}

// The emulator's readings: two points a head 1 ... 2 m away would give
// with LEDs 0.2 m apart, and with the dropout only the first.
TEST(WiimoteEmulatorReadings, TwoPointsInViewOrOneOnADropout) {
  for (unsigned n : {0u, 37u, 500u, 4321u}) {
    SCOPED_TRACE(n);
    double v[16];
    dulo_emu::WiimoteEmulator::reading(n, 100, false, v);
    dulo_WiimotePoint p[kWiimotePoints];
    ASSERT_EQ(dulo_wiimote_leading_points(v, 16, p), 2);
    q_xyz_quat_type pose;
    ASSERT_TRUE(dulo_wiimote_two_point_pose(p[1], p[0], 0.2, &pose));
    EXPECT_GE(pose.xyz[2], 1.0);
    EXPECT_LE(pose.xyz[2], 2.0);
    dulo_emu::WiimoteEmulator::reading(n, 100, true, v);
    EXPECT_EQ(dulo_wiimote_leading_points(v, 16, p), 1);
  }
}

}  // namespace
