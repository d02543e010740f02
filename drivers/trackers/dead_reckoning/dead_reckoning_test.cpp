/*
 * Unit tests for the dead-reckoning predictor, in two layers. The free functions are checked
 * directly: dulo_predict_orientation against hand-worked angles, a step-by-step reference, huge
 * interval counts and bad intervals, and dulo_offset_time against worked splits into seconds and
 * microseconds. The device tests use a fixture that builds a source tracker, the predictor
 * listening to it, a client and a text receiver on one loopback connection. They push reports
 * through pump() and inspect, in order, what the client received. Further tests cover a source on
 * a separate server, a predictor named after itself, the packaged self-test and construction from
 * a configuration line.
 */
#include "drivers/trackers/dead_reckoning/dead_reckoning.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/text.h"
#include "emulators/test_support.h"
#include "foundation/time_value.h"
#include "server/device_registry.h"

namespace {

const double kPi = 3.14159265358979323846;

struct AxisAngle {
  double x, y, z, angle;
};

AxisAngle axis_angle(const q_type q) {
  AxisAngle a;
  q_to_axis_angle(&a.x, &a.y, &a.z, &a.angle, q);
  return a;
}

// ---- the prediction itself

struct PredictCase {
  const char *what;
  double step_angle;  // about z, per interval
  double interval;
  double prediction_time;
  double expected_angle;  // about z, from an identity start
};

TEST(PredictOrientation, WholeAndPartialIntervals) {
  // Worked: two and a half intervals at 0.2 per 0.4 s is 0.2 + 0.2 + half of 0.2 = 0.5. Half an
  // interval at 0.6 is a slerp halfway, 0.3. Zero, negative and NaN intervals all leave the
  // identity, angle 0.
  const PredictCase cases[] = {
      {"exactly one interval: one full step", 0.3, 0.5, 0.5, 0.3},
      {"two and a half intervals", 0.2, 0.4, 1.0, 0.5},
      {"exactly two intervals", 0.2, 0.4, 0.8, 0.4},
      {"half an interval", 0.6, 1.0, 0.5, 0.3},
      {"no prediction time", 0.6, 1.0, 0.0, 0.0},
      {"zero interval: no rate", 0.6, 0.0, 1.0, 0.0},
      {"negative interval: no rate", 0.6, -0.5, 1.0, 0.0},
      {"interval not a number", 0.6, std::nan(""), 1.0, 0.0},
  };
  for (const PredictCase &c : cases) {
    SCOPED_TRACE(c.what);
    q_type step, out;
    q_make(step, 0, 0, 1, c.step_angle);
    const q_type start = {0, 0, 0, 1};
    dulo_predict_orientation(out, start, step, c.interval, c.prediction_time);
    const AxisAngle a = axis_angle(out);
    EXPECT_NEAR(a.angle, c.expected_angle, 1e-9);
    // With no rotation the axis returned by the conversion is arbitrary, so the axis is only
    // checked for a nonzero angle.
    if (c.expected_angle > 0) {
      EXPECT_NEAR(a.z, 1.0, 1e-9);
    }
  }
}

TEST(PredictOrientation, RotatesOnTopOfTheLastOrientation) {
  q_type start, step, out;
  q_make(start, 1, 0, 0, kPi);  // half a turn about x
  q_make(step, 0, 0, 1, kPi / 2);
  // Two quarter turns about z make a half turn about z, applied on the left of the half turn about
  // x. That product is a half turn about y, and for a half turn the axis sign is arbitrary, so
  // only its magnitude is checked.
  dulo_predict_orientation(out, start, step, 0.5, 1.0);  // two quarter turns about z
  const AxisAngle a = axis_angle(out);
  EXPECT_NEAR(a.angle, kPi, 1e-9);
  EXPECT_NEAR(std::fabs(a.y), 1.0, 1e-9);
}

TEST(PredictOrientation, ZeroRotationCountsAsIdentity) {
  const q_type zero = {0, 0, 0, 0};
  q_type start, out;
  q_make(start, 0, 1, 0, 0.7);
  dulo_predict_orientation(out, start, zero, 0.1, 1.0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], start[i], 1e-12);
}

// The rotation applied one interval at a time, then the rest as a slerp.
void step_by_step(q_type out, const q_type start, const q_type amount, double interval,
                  double prediction_time) {
  q_type q;
  q_copy(q, start);
  double remaining = prediction_time;
  // The strict > leaves an exact whole number of intervals to the slerp at fraction 1, which
  // applies amount fully. Worked: 1.0 s at 0.25 gives three products in the loop and the fourth
  // through the slerp.
  while (remaining > interval) {
    q_mult(q, amount, q);
    remaining -= interval;
  }
  const q_type identity = {0, 0, 0, 1};
  q_type part;
  q_slerp(part, identity, amount, remaining / interval);
  q_mult(out, part, q);
}

TEST(PredictOrientation, MatchesStepByStepRotation) {
  q_type start, amount;
  q_make(start, 0.3, -1, 0.2, 1.1);
  q_make(amount, 1, 2, -0.5, 0.37);
  // The times cover a fraction of one interval, exact multiples, and 3.7 s, which is 14 whole
  // intervals plus 0.8 of one.
  for (double prediction_time : {0.05, 0.25, 0.5, 0.75, 1.0, 1.3, 3.7}) {
    SCOPED_TRACE(prediction_time);
    q_type expected, got;
    step_by_step(expected, start, amount, 0.25, prediction_time);
    dulo_predict_orientation(got, start, amount, 0.25, prediction_time);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12);
  }
}

TEST(PredictOrientation, ManyIntervalsTakeNoTime) {
  // 4e12 + 1 half turns (exactly representable): 2e12 full turns, then one
  // more half turn.
  const q_type step = {0, 0, 1, 0};
  const q_type start = {0, 0, 0, 1};
  q_type out;
  const auto begin = std::chrono::steady_clock::now();
  // A step-by-step loop would need 4e12 products, so the 100 ms bound checks that the cost grows
  // only with the logarithm of the interval count.
  dulo_predict_orientation(out, start, step, 1.0, 4e12 + 1);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 100);
  const AxisAngle a = axis_angle(out);
  EXPECT_NEAR(a.angle, kPi, 1e-9);
  EXPECT_NEAR(std::fabs(a.z), 1.0, 1e-9);
}

TEST(PredictOrientation, AbsurdlyManyIntervalsLeaveTheOrientation) {
  q_type step, start, out;
  q_make(step, 0, 0, 1, 0.1);
  q_make(start, 1, 0, 0, 0.2);
  // 1e300 / 1e-300 overflows to infinity, past the 2^53-interval limit, so the start comes back
  // exactly.
  dulo_predict_orientation(out, start, step, 1e-300, 1e300);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(out[i], start[i]);
}

TEST(OffsetTime, SplitsSecondsAndTruncatesMicroseconds) {
  const timeval t = {100, 900000};
  struct {
    double seconds;
    timeval expected;
  } cases[] = {
      {1.0, {101, 900000}},   {0.4, {101, 300000}},  {2.5000004, {103, 400000}},
      {-0.25, {100, 650000}}, {-1.5, {99, 400000}},  {1e300, {1000000100, 900000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.seconds);
    const timeval got = dulo_offset_time(t, c.seconds);
    EXPECT_EQ(got.tv_sec, c.expected.tv_sec);
    EXPECT_EQ(got.tv_usec, c.expected.tv_usec);
  }
}

// ---- the device on an in-process connection

class DeadReckoningTest : public ::testing::Test {
 protected:
  // Deleted in the reverse order of creation, with the connection released last because every
  // object was made on it.
  void TearDown() override {
    delete text_;
    delete client_;
    delete predictor_;
    delete source_;
    if (connection_ != nullptr) connection_->removeReference();
  }

  // The predictor always has two sensors, so a larger source_sensors lets the source send a sensor
  // index the predictor lacks.
  void make(bool estimate, int source_sensors = 2, double prediction_time = 1.0) {
    connection_ = dulo_create_server_connection("loopback:");
    source_ = new dulo_Tracker_Server("Tracker0", connection_, source_sensors);
    predictor_ = new dulo_Tracker_DeadReckoning_Rotation("Tracker1", connection_, "*Tracker0", 2,
                                                         prediction_time, estimate);
    client_ = new dulo_Tracker_Remote("Tracker1", connection_);
    client_->register_change_handler(this, on_pose);
    client_->register_change_handler(this, on_velocity);
    // Catches the warnings the predictor sends under its own name.
    text_ = new dulo_Text_Receiver("Tracker1", connection_);
    text_->register_message_handler(this, on_text);
    pump();
  }

  void pump() {
    // Each round runs the mainloops in the order a report travels: source, predictor, connection,
    // client. Ten rounds carry a report through to the client's handlers.
    for (int i = 0; i < 10; ++i) {
      source_->mainloop();
      predictor_->mainloop();
      connection_->mainloop(nullptr);
      client_->mainloop();
    }
  }

  void pose(int sensor, const timeval &t, const q_type q) {
    ASSERT_EQ(source_->report_pose(sensor, t, kPos, q), 0);
    pump();
  }
  void velocity(int sensor, const timeval &t, const q_type q, double dt) {
    ASSERT_EQ(source_->report_pose_velocity(sensor, t, kVel, q, dt), 0);
    pump();
  }

  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<DeadReckoningTest *>(me)->poses_.push_back(info);
  }
  static void on_velocity(void *me, const _dulo_TRACKERVELCB info) {
    static_cast<DeadReckoningTest *>(me)->velocities_.push_back(info);
  }
  static void on_text(void *me, const _dulo_TEXTCB info) {
    static_cast<DeadReckoningTest *>(me)->texts_.push_back(info);
  }

  // Every pose uses kPos and every velocity uses kVel, so tests can check that both come out
  // unchanged.
  static constexpr double kPos[3] = {0.5, -1, 2};
  static constexpr double kVel[3] = {0.1, 0.2, 0.3};
  const timeval t0_ = {1700000000, 250000};

  dulo_Connection *connection_ = nullptr;
  dulo_Tracker_Server *source_ = nullptr;
  dulo_Tracker_DeadReckoning_Rotation *predictor_ = nullptr;
  dulo_Tracker_Remote *client_ = nullptr;
  dulo_Text_Receiver *text_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
  std::vector<_dulo_TRACKERVELCB> velocities_;
  std::vector<_dulo_TEXTCB> texts_;
};

// With estimation off and no velocity report, a pose goes out as it came, at its own time rather
// than a prediction time later.
TEST_F(DeadReckoningTest, WithoutEstimationPosesPassThroughUnchanged) {
  make(false);
  q_type q;
  q_make(q, 0, 1, 0, 0.3);
  pose(0, t0_, q);
  q_make(q, 0, 1, 0, 0.6);
  pose(0, dulo_offset_time(t0_, 0.1), q);
  ASSERT_EQ(poses_.size(), 2u);
  const _dulo_TRACKERCB &last = poses_.back();
  EXPECT_TRUE(dulo_TimevalEqual(last.report_time, dulo_offset_time(t0_, 0.1)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(last.position[i], kPos[i]);
  // Compared exactly, since a passed-through pose must not be rotated at all.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(last.orientation[i], q[i]);
}

TEST_F(DeadReckoningTest, EstimatesTheRateFromTwoPoses) {
  make(true);
  const q_type identity = {0, 0, 0, 1};
  pose(1, t0_, identity);
  q_type q;
  q_make(q, 0, 0, 1, 0.2);
  pose(1, dulo_offset_time(t0_, 0.4), q);  // 0.2 rad per 0.4 s; 1 s ahead: +0.5 rad
  ASSERT_EQ(poses_.size(), 2u);
  // The first pose has no rate yet, so it is sent a prediction time later, unrotated.
  EXPECT_TRUE(dulo_TimevalEqual(poses_[0].report_time, dulo_offset_time(t0_, 1.0)));
  EXPECT_NEAR(poses_[0].orientation[Q_W], 1.0, 1e-12);
  EXPECT_EQ(poses_[1].sensor_index, 1);
  EXPECT_TRUE(dulo_TimevalEqual(poses_[1].report_time,
                                dulo_offset_time(dulo_offset_time(t0_, 0.4), 1.0)));
  EXPECT_NEAR(axis_angle(poses_[1].orientation).angle, 0.7, 1e-9);
}

// Poses that do not move forward in time carry no rate: the prediction is
// the newest orientation, unrotated.
class StalledTimeTest : public DeadReckoningTest, public ::testing::WithParamInterface<double> {};

TEST_P(StalledTimeTest, GivesNoRotation) {
  make(true);
  q_type a, b;
  q_make(a, 0, 0, 1, 0.2);
  q_make(b, 0, 0, 1, 0.5);
  pose(0, t0_, a);
  // A parameter of 0 repeats the time and -0.3 goes back; either way the elapsed time is not
  // positive.
  const timeval t1 = dulo_offset_time(t0_, GetParam());
  pose(0, t1, b);
  ASSERT_EQ(poses_.size(), 2u);
  EXPECT_TRUE(dulo_TimevalEqual(poses_[1].report_time, dulo_offset_time(t1, 1.0)));
  // 0.5 is b's own angle, so b is reported unrotated.
  EXPECT_NEAR(axis_angle(poses_[1].orientation).angle, 0.5, 1e-9);
  EXPECT_NEAR(axis_angle(poses_[1].orientation).z, 1.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(SameAndEarlierTimes, StalledTimeTest, ::testing::Values(0.0, -0.3));

// A velocity report over no time, or negative time, gives no rate; it is
// still passed on as it came, and pose estimates stay off afterwards.
TEST_F(DeadReckoningTest, VelocityOverNoTimeGivesNoRotationAndPassesOn) {
  make(true);
  q_type start, turn;
  q_make(start, 1, 0, 0, 0.4);
  q_make(turn, 0, 0, 1, 0.3);
  pose(0, t0_, start);
  for (double dt : {0.0, -0.5}) {
    SCOPED_TRACE(dt);
    velocity(0, t0_, turn, dt);
    const _dulo_TRACKERCB &p = poses_.back();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.orientation[i], start[i], 1e-12);
    const _dulo_TRACKERVELCB &v = velocities_.back();
    // The velocity is forwarded field by field, dt included, even when it gives no rate.
    EXPECT_EQ(v.velocity_dt, dt);
    EXPECT_EQ(v.sensor_index, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.velocity[i], kVel[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v.velocity_orientation[i], turn[i]);
    EXPECT_TRUE(dulo_TimevalEqual(v.report_time, t0_));
  }
  // The rate no longer comes from poses: a moving pose is not extrapolated.
  q_type moved;
  q_make(moved, 0, 0, 1, 0.9);
  pose(0, dulo_offset_time(t0_, 0.1), moved);
  EXPECT_NEAR(axis_angle(poses_.back().orientation).angle, 0.9, 1e-9);
}

TEST_F(DeadReckoningTest, VelocityReportSetsTheRate) {
  // Estimation is off and the prediction time is 2.5 s. Worked: 0.1 rad per 1 s over 2.5 s is two
  // whole steps plus half of one, 0.25 rad.
  make(false, 2, 2.5);
  const q_type identity = {0, 0, 0, 1};
  q_type step;
  q_make(step, 0, 0, 1, 0.1);
  pose(0, t0_, identity);  // estimation off: passes through
  velocity(0, t0_, step, 1.0);
  ASSERT_EQ(poses_.size(), 2u);
  EXPECT_TRUE(dulo_TimevalEqual(poses_[1].report_time, dulo_offset_time(t0_, 2.5)));
  EXPECT_NEAR(axis_angle(poses_[1].orientation).angle, 0.25, 1e-9);
  // The one velocity report the source sent reaches the client as passed on by the predictor.
  ASSERT_EQ(velocities_.size(), 1u);
}

TEST_F(DeadReckoningTest, SensorBeyondItsCountIsWarnedAboutAndDropped) {
  // The source has three sensors and the predictor two, so sensor 2 is out of range for the
  // predictor only.
  make(true, 3);
  const q_type identity = {0, 0, 0, 1};
  pose(2, t0_, identity);
  velocity(2, t0_, identity, 1.0);
  EXPECT_TRUE(poses_.empty());
  EXPECT_TRUE(velocities_.empty());
  ASSERT_EQ(texts_.size(), 2u);
  // The expected texts match the predictor's formatting exactly, spacing included.
  EXPECT_STREQ(texts_[0].text,
               "Received tracker message from sensor 2 but I only have 2sensors.  Discarding.");
  EXPECT_STREQ(texts_[1].text,
               "Received velocity message from sensor 2 but I only have 2sensors.  Discarding.");
  EXPECT_EQ(texts_[0].severity, dulo_TEXT_WARNING);
  // Asked directly, an out-of-range sensor is refused the same way, under its own prefix.
  predictor_->sendNewPrediction(5);
  pump();
  ASSERT_EQ(texts_.size(), 3u);
  EXPECT_STREQ(texts_[2].text,
               "sendNewPrediction: Asked for sensor 5 but I only have 2sensors.  Discarding.");
}

TEST(DeadReckoning, SelfTestPasses) { EXPECT_EQ(dulo_Tracker_DeadReckoning_Rotation::test(), 0); }

// A tracker on another server comes through the predictor's own client
// connection, which its mainloop services.
TEST(DeadReckoning, ListensToATrackerOnAnotherServer) {
  // A real port is needed because a listened name with a host makes the predictor open a client
  // connection of its own instead of using the loopback one.
  const int port = dulo_test::free_port();
  const std::string listen = ":" + std::to_string(port);
  dulo_Connection *remote_server = dulo_create_server_connection(listen.c_str());
  ASSERT_TRUE(remote_server->doing_okay());
  dulo_Connection *local = dulo_create_server_connection("loopback:");
  auto *source = new dulo_Tracker_Server("Tracker0", remote_server, 1);
  const std::string name = "Tracker0@localhost:" + std::to_string(port);
  auto *predictor =
      new dulo_Tracker_DeadReckoning_Rotation("Pred0", local, name.c_str(), 1, 0.5, true);
  auto *client = new dulo_Tracker_Remote("Pred0", local);
  std::vector<_dulo_TRACKERCB> got;
  client->register_change_handler(&got, [](void *v, const _dulo_TRACKERCB info) {
    static_cast<std::vector<_dulo_TRACKERCB> *>(v)->push_back(info);
  });
  const q_type identity = {0, 0, 0, 1};
  const double pos[3] = {1, 2, 3};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Loops until a prediction arrives or 10 s pass, servicing both servers each round, with a short
  // sleep between rounds.
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    // Reports are sent only once the remote server has a client, and again on every round. The
    // loop therefore does not depend on a report sent before the predictor's connection was up.
    if (remote_server->connected()) source->report_pose(0, timeval{1000, 0}, pos, identity);
    source->mainloop();
    remote_server->mainloop(nullptr);
    predictor->mainloop();
    local->mainloop(nullptr);
    client->mainloop();
    dulo_SleepMsecs(5);
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].position[2], 3.0);
  // First pose with no rate yet, so only the time moves, by the 0.5 s prediction: 1000.000000
  // becomes 1000.500000.
  EXPECT_TRUE(dulo_TimevalEqual(got[0].report_time, timeval{1000, 500000}));
  delete client;
  delete predictor;
  delete source;
  local->removeReference();
  remote_server->removeReference();
}

// Listening to itself would feed its predictions back without end.
// "*Pred0@host" names the same device on the same connection: the host part
// of a "*" name plays no part.
TEST(DeadReckoning, RefusesToListenToItself) {
  for (const char *self : {"*Pred0", "*Pred0@localhost"}) {
  SCOPED_TRACE(self);
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  // Stderr is captured because the refusal is reported there, not returned from the constructor.
  testing::internal::CaptureStderr();
  auto *predictor = new dulo_Tracker_DeadReckoning_Rotation("Pred0", c, self, 1, 0.5, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Pred0 can't listen to itself"), std::string::npos) << err;
  int reports = 0;
  // Counts every position message on the connection; a predictor fed by itself would turn its own
  // report into further ones.
  c->register_handler(predictor->position_message_type,
                      [](void *n, dulo_HANDLERPARAM) {
                        ++*static_cast<int *>(n);
                        return 0;
                      },
                      &reports);
  const q_type identity = {0, 0, 0, 1};
  const double pos[3] = {0, 0, 0};
  predictor->report_pose(0, timeval{1000, 0}, pos, identity);
  for (int i = 0; i < 10; ++i) {
    predictor->mainloop();
    c->mainloop(nullptr);
  }
  // The count stays at exactly one: the predictor's own report, with nothing fed back.
  EXPECT_EQ(reports, 1);
  delete predictor;
  c->removeReference();
  }
}

TEST(DeadReckoning, IsBuiltFromAConfigurationLine) {
  const dulo_DeviceClassEntry *entry = dulo_find_device_class("dulo_Tracker_DeadReckoning_Rotation");
  ASSERT_NE(entry, nullptr);
  // The device name comes first, then the arguments the registered class declares.
  std::vector<dulo_ArgSpec> specs = {dulo_arg_device_name("name")};
  specs.insert(specs.end(), entry->args.begin(), entry->args.end());
  // The words follow the configuration line: listened tracker, sensors 2, prediction time 0.05 s,
  // estimation on.
  const std::vector<std::string> words = {"dulo_Tracker_DeadReckoning_Rotation", "Pred0",
                                          "*Tracker0", "2", "0.05", "1"};
  dulo_ConfigArgs args;
  std::string error;
  ASSERT_EQ(dulo_bind_config_arguments(specs, words, 1, "test:1", &args, &error), 0) << error;
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  dulo_BaseClass *device = entry->factory(c, args);
  ASSERT_NE(device, nullptr);
  auto *predictor = dynamic_cast<dulo_Tracker_DeadReckoning_Rotation *>(device);
  ASSERT_NE(predictor, nullptr);
  // A sensor count of 2 shows the sensors word reached the constructor.
  EXPECT_EQ(predictor->sensor_count, 2);
  EXPECT_STREQ(predictor->device_name(), "Pred0");
  delete device;
  c->removeReference();
}

}  // namespace
