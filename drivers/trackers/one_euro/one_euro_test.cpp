/*
 * Runs the filter device end to end on one loopback connection. A tracker server, Tracker0, feeds
 * a filter listening on "*Tracker0", and a remote client on Filter0 records every filtered pose in
 * poses_. pose() reports through the source and then pumps, so each report has travelled through
 * all three objects before the test asserts. One further test checks that a filter listening to
 * its own name gives exactly one diagnostic line.
 */
#include "drivers/trackers/one_euro/one_euro.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/connection.h"
#include "foundation/diagnostics.h"
#include "foundation/time_value.h"

namespace {

// Splits the seconds into whole seconds and rounded microseconds. For example, 0.1 becomes {0,
// 100000} before it is added to t.
timeval plus(timeval t, double seconds) {
  timeval d = {static_cast<time_t>(seconds), static_cast<suseconds_t>(
                                                  (seconds - std::floor(seconds)) * 1e6 + 0.5)};
  return dulo_TimevalSum(t, d);
}

class OneEuroTest : public ::testing::Test {
 protected:
  // The client goes first, then the filter (which unregisters from its listened tracker), then the
  // source. The connection reference is released last.
  void TearDown() override {
    delete client_;
    delete filter_;
    delete source_;
    if (connection_ != nullptr) connection_->removeReference();
  }
  // The same beta is given to both the position filters and the orientation filters.
  void make(unsigned channels, double beta = 0.5) {
    connection_ = dulo_create_server_connection("loopback:");
    source_ = new dulo_Tracker_Server("Tracker0", connection_, 4);
    filter_ = new dulo_Tracker_FilterOneEuro("Filter0", connection_, "*Tracker0", channels, 1.0,
                                             beta, 1.0, 1.0, beta, 1.0);
    client_ = new dulo_Tracker_Remote("Filter0", connection_);
    client_->register_change_handler(this, on_pose);
    pump();
  }
  // Ten rounds let a report pass from source to filter to client before any assertion.
  void pump() {
    for (int i = 0; i < 10; ++i) {
      source_->mainloop();
      filter_->mainloop();
      connection_->mainloop(nullptr);
      client_->mainloop();
    }
  }
  void pose(int sensor, const timeval &t, const double pos[3], const q_type q) {
    ASSERT_EQ(source_->report_pose(sensor, t, pos, q), 0);
    pump();
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<OneEuroTest *>(me)->poses_.push_back(info);
  }
  const timeval t0_ = {1700000000, 0};
  dulo_Connection *connection_ = nullptr;
  dulo_Tracker_Server *source_ = nullptr;
  dulo_Tracker_FilterOneEuro *filter_ = nullptr;
  dulo_Tracker_Remote *client_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
};

TEST_F(OneEuroTest, FirstPosePassesThenIsSmoothedPerSensor) {
  make(2);
  q_type q0, q1;
  q_make(q0, 0, 0, 1, 0.1);
  q_make(q1, 0, 0, 1, 0.9);
  const double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0};
  pose(0, t0_, p0, q0);
  // Sensor 1 has its own filters, so its first pose passes unchanged even though sensor 0 has
  // already reported.
  pose(1, t0_, p1, q1);  // another sensor: its own first pose
  pose(0, plus(t0_, 0.1), p1, q1);
  ASSERT_EQ(poses_.size(), 3u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(poses_[0].orientation[i], q0[i], 1e-12);
  EXPECT_EQ(poses_[1].sensor_index, 1);
  EXPECT_EQ(poses_[1].position[0], 1.0);
  const _dulo_TRACKERCB &last = poses_[2];
  EXPECT_EQ(last.sensor_index, 0);
  EXPECT_TRUE(dulo_TimevalEqual(last.report_time, plus(t0_, 0.1)));
  // The filter's own arithmetic on the same inputs.
  dulo_OneEuroVectorFilter ref(1.0, 0.5, 1.0);
  // The dt of a first value does not matter, because the value passes through unchanged.
  ref.filter(1.0, p0);
  // The device saw sensor 0's reports 0.1 s apart, so the reference uses the same dt.
  EXPECT_NEAR(last.position[0], ref.filter(0.1, p1)[0], 1e-9);
  EXPECT_GT(last.position[0], 0.1);
  EXPECT_LT(last.position[0], 0.9);
}

// Equal time stamps give dt 0, which the handler replaces by one second. With beta 0 the output is
// alpha(1, 1) * 2 ≈ 0.8627 * 2 ≈ 1.725.
TEST_F(OneEuroTest, SameTimeStampUsesOneSecond) {
  make(1, 0.0);
  const q_type id = {0, 0, 0, 1};
  const double p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0};
  pose(0, t0_, p0, id);
  pose(0, t0_, p1, id);
  ASSERT_EQ(poses_.size(), 2u);
  EXPECT_NEAR(poses_[1].position[0], 2 * dulo_one_euro_alpha(1.0, 1.0), 1e-9);
}

TEST_F(OneEuroTest, SensorBeyondChannelsAndNonFinitePosesAreDropped) {
  make(2);
  const q_type id = {0, 0, 0, 1};
  const double p[3] = {1, 2, 3};
  // Sensor 2 is past the two filtered channels, so no pose is produced.
  pose(2, t0_, p, id);
  EXPECT_TRUE(poses_.empty());
  pose(0, t0_, p, id);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double bad[3] = {nan, 0, 0};
  pose(0, plus(t0_, 0.1), bad, id);
  const q_type bad_q = {0, 0, nan, 1};
  pose(0, plus(t0_, 0.2), p, bad_q);
  // The two NaN poses were dropped before either filter or the last report time changed. This pose
  // therefore gets dt 0.3 against t0_, and since it equals the first pose the output stays at p.
  pose(0, plus(t0_, 0.3), p, id);
  ASSERT_EQ(poses_.size(), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(poses_[1].position[i], p[i], 1e-9);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(poses_[1].orientation[i]));
}

std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

// "*Filter0" names the filter's own device on this connection. The refusal is expected to surface
// only as the single diagnostic line captured by the sink.
TEST(OneEuro, RefusesToListenToItself) {
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  g_lines.clear();
  dulo_set_diagnostic_sink(sink, nullptr);
  auto *f = new dulo_Tracker_FilterOneEuro("Filter0", c, "*Filter0", 1);
  for (int i = 0; i < 5; ++i) {
    f->mainloop();
    c->mainloop(nullptr);
  }
  delete f;
  dulo_set_diagnostic_sink(nullptr, nullptr);
  EXPECT_EQ(g_lines, "dulo_Tracker_FilterOneEuro: Filter0 can't listen to itself\n");
  c->removeReference();
}

}  // namespace
