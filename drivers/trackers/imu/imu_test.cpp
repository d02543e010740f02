#include "drivers/trackers/imu/imu.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/device_registry.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

const double g = dulo_IMU_GRAVITY;
// The deadline clock runs this many times faster than real time.
const double kSpeedUp = 50;

std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

double deadline_seconds() {
  const timeval t = dulo_deadline_now();
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double angle_of(const double q[4]) {
  double x, y, z, angle;
  q_to_axis_angle(&x, &y, &z, &angle, q);
  return angle;
}

// Sources the test sets (Accel0, Gyro0, MagRaw0), the devices under test on
// the same loopback connection, and clients recording what they publish.
class ImuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dulo_set_time_scale(1 / kSpeedUp);
    g_lines.clear();
    dulo_set_diagnostic_sink(sink, nullptr);
    connection_ = dulo_create_server_connection("loopback:");
    accel_ = new dulo_Analog_Server("Accel0", connection_, 3);
    gyro_ = new dulo_Analog_Server("Gyro0", connection_, 3);
    raw_mag_ = new dulo_Analog_Server("MagRaw0", connection_, 4);
  }
  void TearDown() override {
    delete mag_client_;
    delete tracker_client_;
    delete combiner_;
    delete mag_;
    delete raw_mag_;
    delete gyro_;
    delete accel_;
    connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
    dulo_set_time_scale(1.0);
  }

  static dulo_IMU_Axis_Params input(const char *name, int x = 0, int y = 1, int z = 2) {
    dulo_IMU_Axis_Params p;
    p.name = name;
    p.channel_indices[0] = x;
    p.channel_indices[1] = y;
    p.channel_indices[2] = z;
    return p;
  }
  void make_magnetometer(const dulo_IMU_Axis_Params &p, float rate, bool changes_only = false) {
    mag_ = new dulo_IMU_Magnetometer("Mag0", connection_, p, rate, changes_only);
    mag_client_ = new dulo_Analog_Remote("Mag0", connection_);
    mag_client_->register_change_handler(this, on_direction);
  }
  void make_combiner(const dulo_Tracker_IMU_Params &p, float rate) {
    combiner_ = new dulo_IMU_SimpleCombiner("Imu0", connection_, &p, rate, false);
    tracker_client_ = new dulo_Tracker_Remote("Imu0", connection_);
    tracker_client_->register_change_handler(this, on_pose);
    tracker_client_->register_change_handler(this, on_velocity);
  }
  void pass() {
    accel_->mainloop();
    gyro_->mainloop();
    raw_mag_->mainloop();
    connection_->mainloop(nullptr);
    if (mag_ != nullptr) mag_->mainloop();
    if (combiner_ != nullptr) combiner_->mainloop();
    connection_->mainloop(nullptr);
    if (mag_client_ != nullptr) mag_client_->mainloop();
    if (tracker_client_ != nullptr) tracker_client_->mainloop();
  }
  // Passes for `seconds` of the deadline clock.
  void run(double seconds) {
    const double end = deadline_seconds() + seconds;
    while (deadline_seconds() < end) pass();
    pass();
  }
  static void set(dulo_Analog_Server *source, double x, double y, double z, timeval t) {
    source->channels()[0] = x;
    source->channels()[1] = y;
    source->channels()[2] = z;
    source->report(dulo_CONNECTION_LOW_LATENCY, t);
  }
  // One reading of the raw magnetometer's channels 0 ... 3.
  void raw(double c0, double c1, double c2, double c3 = 0) {
    t_.tv_sec += 1;
    raw_mag_->channels()[3] = c3;
    set(raw_mag_, c0, c1, c2, t_);
    run(0.05);
  }
  static void on_direction(void *me, const _dulo_ANALOGCB info) {
    static_cast<ImuTest *>(me)->directions_.push_back(info);
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<ImuTest *>(me)->poses_.push_back(info);
  }
  static void on_velocity(void *me, const _dulo_TRACKERVELCB info) {
    static_cast<ImuTest *>(me)->velocities_.push_back(info);
  }

  dulo_Connection *connection_ = nullptr;
  dulo_Analog_Server *accel_ = nullptr, *gyro_ = nullptr, *raw_mag_ = nullptr;
  dulo_IMU_Magnetometer *mag_ = nullptr;
  dulo_IMU_SimpleCombiner *combiner_ = nullptr;
  dulo_Analog_Remote *mag_client_ = nullptr;
  dulo_Tracker_Remote *tracker_client_ = nullptr;
  std::vector<_dulo_ANALOGCB> directions_;
  std::vector<_dulo_TRACKERCB> poses_;
  std::vector<_dulo_TRACKERVELCB> velocities_;
  timeval t_ = {1700000000, 250000};
};

TEST_F(ImuTest, MagnetometerPublishesTheCalibratedDirectionOfEachReading) {
  // Channels in another order, with offsets and scales: component =
  // (value - offset) x scale.
  dulo_IMU_Axis_Params p = input("*MagRaw0", 3, 1, 0);
  p.offsets[0] = 100;
  p.scales[0] = 0.5;
  p.scales[2] = -1;
  // Components (x, y, z): (-2, 0, 10) from the start (the source's answer
  // to the input's ping is a reading too), then again and again: no
  // calibration.
  raw_mag_->channels()[0] = -10;
  raw_mag_->channels()[3] = 96;
  make_magnetometer(p, 100);
  run(0.05);
  ASSERT_FALSE(directions_.empty());
  EXPECT_EQ(directions_.back().channel_count, 3);
  EXPECT_EQ(directions_.back().values[0], 1);
  for (int i = 0; i < 3; ++i) raw(-10, 0, 0, 96);
  EXPECT_EQ(mag_->input().components[0], -2);
  EXPECT_EQ(mag_->input().components[2], 10);
  ASSERT_FALSE(directions_.empty());
  EXPECT_EQ(directions_.back().values[0], 1);
  EXPECT_EQ(directions_.back().values[1], 0);
  EXPECT_EQ(directions_.back().values[2], 0);

  // Then (2, 4, 20), then x and y halfway up and z at its minimum, which
  // gives 0 (not -1).
  raw(-20, 4, 0, 104);
  raw(-10, 3, 0, 102);
  const _dulo_ANALOGCB &last = directions_.back();
  EXPECT_NEAR(last.values[0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(last.values[1], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(last.values[2], 0, 1e-12);
  // Stamped with the reading's time.
  EXPECT_TRUE(dulo_TimevalEqual(last.report_time, t_));
}

TEST_F(ImuTest, MagnetometerIgnoresShortRecordsAndValuesThatAreNoNumbers) {
  make_magnetometer(input("*MagRaw0"), 100);
  raw(-1, -1, -1);
  raw(1, 1, 1);
  raw(0.5, 0.5, 0.5);
  const timeval good = t_;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  raw(nan, nan, nan);  // no reading at all
  EXPECT_TRUE(dulo_TimevalEqual(directions_.back().report_time, good));
  raw(nan, 1, std::numeric_limits<double>::infinity());  // y only
  EXPECT_EQ(mag_->input().components[0], 0.5);
  EXPECT_EQ(mag_->input().components[1], 1);
  raw_mag_->setNumChannels(1);
  raw(-0.5, 5, 5);  // x only: the record ends before y and z
  EXPECT_EQ(mag_->calibration().maximum[1], 1);
  // Components (-0.5, 1, 0.5) within (-1, -1, -1) ... (1, 1, 1).
  const double *v = directions_.back().values;
  const double n = std::sqrt(1.5);
  EXPECT_NEAR(v[0], -0.5 / n, 1e-12);
  EXPECT_NEAR(v[1], 1 / n, 1e-12);
  EXPECT_NEAR(v[2], 0.5 / n, 1e-12);
  for (double x : {v[0], v[1], v[2]}) EXPECT_TRUE(std::isfinite(x));
}

TEST_F(ImuTest, ReportsFollowTheRateAndChangesOnly) {
  struct {
    float rate;
    bool changes_only;
    double seconds;
    size_t min, max;
  } cases[] = {
      {0, false, 3.5, 3, 4},  // rate 0: once a second
      // Never faster than the rate; slower by the length of a pass.
      {10, false, 1.05, 3, 11},
      {100, true, 1, 1, 2},   // the first report (and a ping's answer): nothing changes
  };
  // Slower than the other tests: a pass on a loaded machine must stay a
  // small part of an interval.
  dulo_set_time_scale(0.1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rate);
    make_magnetometer(input("*MagRaw0"), c.rate, c.changes_only);
    run(c.seconds);
    EXPECT_GE(directions_.size(), c.min);
    EXPECT_LE(directions_.size(), c.max);
    delete mag_client_;
    delete mag_;
    mag_client_ = nullptr;
    mag_ = nullptr;
    directions_.clear();
  }
}

TEST_F(ImuTest, InputsAreCheckedWhenBound) {
  struct {
    dulo_IMU_Axis_Params params;
    const char *says;
  } cases[] = {
      {input("*MagRaw0", 0, 128, 1),
       "dulo_IMU_Magnetometer: channel 128 of the magnetometer input is not 0 to 127\n"},
      {input("*MagRaw0", -1, 0, 1),
       "dulo_IMU_Magnetometer: channel -1 of the magnetometer input is not 0 to 127\n"},
      {input("*Mag0"), "dulo_IMU_Magnetometer: Mag0 can't listen to itself\n"},
      {input(""), ""},
  };
  for (const auto &c : cases) {
    g_lines.clear();
    auto *m = new dulo_IMU_Magnetometer("Mag0", connection_, dulo_IMU_Axis_Params(), 10);
    EXPECT_EQ(m->set_input(c.params), c.says[0] == '\0' ? 0 : -1) << c.says;
    EXPECT_EQ(g_lines, c.says);
    EXPECT_EQ(m->input().input.get(), nullptr);
    delete m;
  }
  make_magnetometer(input("*MagRaw0"), 10);
  g_lines.clear();
  EXPECT_EQ(mag_->set_input(input("*MagRaw0")), -1);
  EXPECT_EQ(g_lines, "dulo_IMU_Magnetometer: the magnetometer input is already bound\n");

  dulo_IMU_SimpleCombiner combiner("Imu1", connection_);
  g_lines.clear();
  EXPECT_EQ(combiner.set_rotation_input(input("*Gyro0", 0, 1, 200)), -1);
  EXPECT_EQ(combiner.set_acceleration_input(input("*Accel0")), 0);
  EXPECT_EQ(combiner.set_acceleration_input(input("*Accel0")), -1);
  EXPECT_EQ(combiner.set_magnetometer_input("*Imu1"), -1);
  EXPECT_EQ(g_lines,
            "dulo_IMU_SimpleCombiner: channel 200 of the rotation input is not 0 to 127\n"
            "dulo_IMU_SimpleCombiner: the acceleration input is already bound\n"
            "dulo_IMU_SimpleCombiner: Imu1 can't listen to itself\n");
}

TEST_F(ImuTest, WithoutAConnectionEachReportSaysSo) {
  dulo_IMU_Magnetometer magnetometer("Mag9", nullptr, dulo_IMU_Axis_Params(), 0);
  dulo_IMU_SimpleCombiner combiner("Imu9", nullptr, nullptr, 0);
  const double end = deadline_seconds() + 2.2;
  do {
    magnetometer.mainloop();
    combiner.mainloop();
  } while (deadline_seconds() < end);
  magnetometer.mainloop();  // a last pass after the end, however late
  combiner.mainloop();
  // Once a second each (a loaded machine may hold a pass back).
  int lines = 0;
  for (char c : g_lines) lines += c == '\n';
  for (const std::string line : {"dulo_IMU_Magnetometer: No valid connection\n",
                                 "dulo_IMU_SimpleCombiner: No valid connection\n"}) {
    int count = 0;
    for (size_t at = g_lines.find(line); at != std::string::npos; at = g_lines.find(line, at + 1)) {
      ++count;
    }
    EXPECT_GE(count, 1) << line;
    EXPECT_LE(count, 3) << line;
    lines -= count;
  }
  EXPECT_EQ(lines, 0) << g_lines;
}

TEST_F(ImuTest, TheGyroscopeTurnsTheTrackerAndSetsItsVelocity) {
  dulo_Tracker_IMU_Params p;
  p.rotation_input = input("*Gyro0", 2, 1, 0);  // z rate on channel 0
  make_combiner(p, 100);
  run(0.05);
  const double before = deadline_seconds();
  pass();
  set(gyro_, 0.5, 0, 0, t_);
  pass();
  run(1);
  set(gyro_, 0, 0, 0, t_);
  pass();
  const double stopped = deadline_seconds();
  run(0.05);

  // 0.5 rad/s from a pass between `before` and the reading's pass to a pass
  // between one second later and `stopped`.
  ASSERT_FALSE(poses_.empty());
  const _dulo_TRACKERCB &pose = poses_.back();
  EXPECT_NEAR(pose.orientation[Q_X], 0, 1e-12);
  EXPECT_NEAR(pose.orientation[Q_Y], 0, 1e-12);
  EXPECT_GT(pose.orientation[Q_Z], 0);
  EXPECT_GE(angle_of(pose.orientation), 0.5 - 1e-9);
  EXPECT_LE(angle_of(pose.orientation), 0.5 * (stopped - before) + 1e-9);
  for (double v : pose.position) EXPECT_EQ(v, 0);

  // While turning, each velocity report carried 0.005 rad about z over
  // 0.01 s, stamped with the real time (not the faster deadline clock).
  q_type want;
  q_make(want, 0, 0, 1, 0.005);
  size_t turning = 0;
  for (const _dulo_TRACKERVELCB &v : velocities_) {
    EXPECT_EQ(v.vel_quat_dt, 0.01);
    if (std::fabs(v.vel_quat[Q_Z]) < 1e-9) continue;  // still
    ++turning;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v.vel_quat[i], want[i], 1e-12);
  }
  EXPECT_GE(turning, 5u);
  timeval wall;
  gettimeofday(&wall, nullptr);
  EXPECT_LE(dulo_TimevalDurationSeconds(pose.report_time, wall), 0.0);
  EXPECT_GT(dulo_TimevalDurationSeconds(pose.report_time, wall), -0.5);
}

TEST_F(ImuTest, GravityAndAMagnetometerDeviceBringTheTrackerToTheDevicesAttitude) {
  // A device pitched about z and turned about y: the accelerometer, in
  // counts, reads down in the device's axes; the raw magnetometer reads
  // north in them after calibration on (-1, -1, -1) ... (1, 1, 1).
  q_type truth, to_device;
  q_make(truth, 0, 0, 1, 0.3);
  q_type heading;
  q_make(heading, 0, 1, 0, 0.4);
  q_mult(truth, heading, truth);
  q_invert(to_device, truth);
  const double down[3] = {0, -1, 0}, north[3] = {0, 0, -1};
  double a[3], m[3];
  q_xform(a, to_device, down);
  q_xform(m, to_device, north);

  dulo_IMU_Axis_Params mp = input("*MagRaw0");
  make_magnetometer(mp, 200);
  raw(-1, -1, -1);
  raw(1, 1, 1);
  raw(m[0], m[1], m[2]);

  dulo_Tracker_IMU_Params p;
  p.acceleration_input = input("*Accel0");
  for (double &s : p.acceleration_input.scales) s = g / 1000;  // counts of a milli-g
  p.magnetometer_input.name = "*Mag0";
  p.magnetometer_input.channel_indices[0] = 2;  // ignored: channels 0, 1, 2 as they stand
  make_combiner(p, 50);
  set(accel_, 1000 * a[0], 1000 * a[1], 1000 * a[2], t_);
  run(12);

  ASSERT_FALSE(poses_.empty());
  double got[3];
  q_xform(got, poses_.back().orientation, a);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], down[i], 1e-3) << i;
  q_xform(got, poses_.back().orientation, m);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], north[i], 1e-3) << i;
}

TEST_F(ImuTest, SetUpLinesBindTheInputsInTheirOrder) {
  combiner_ = new dulo_IMU_SimpleCombiner("Imu0", connection_, nullptr, 10, false);
  const dulo_SetupEntry *e = dulo_find_setup_call("dulo_IMU_SimpleCombiner", "set_rotation");
  ASSERT_NE(e, nullptr);
  const std::vector<std::string> words = {"set_rotation", "*Gyro0", "2", "1", "0",
                                          "0.5", "0", "-1", "2", "3", "4"};
  dulo_ConfigArgs args;
  std::string error;
  ASSERT_EQ(dulo_bind_config_arguments(e->args, words, 1, "test", &args, &error), 0) << error;
  ASSERT_EQ(e->function(combiner_, connection_, args), 0);
  const dulo_IMU_Axis_Params &p = combiner_->rotation().params;
  EXPECT_EQ(p.name, "*Gyro0");
  EXPECT_EQ(p.channel_indices[0], 2);
  EXPECT_EQ(p.channel_indices[2], 0);
  EXPECT_EQ(p.offsets[0], 0.5);
  EXPECT_EQ(p.offsets[2], -1);
  EXPECT_EQ(p.scales[0], 2);
  EXPECT_EQ(p.scales[2], 4);
  set(gyro_, 1.5, 0, 0, t_);
  pass();
  // x = (channel 2 - 0.5) x 2, y = channel 1 x 3, z = (channel 0 + 1) x 4.
  EXPECT_EQ(combiner_->rotation().components[0], -1);
  EXPECT_EQ(combiner_->rotation().components[1], 0);
  EXPECT_EQ(combiner_->rotation().components[2], 10);
}

}  // namespace
