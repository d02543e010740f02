/*
 * Tests the analog poser on a loopback connection against a four-channel analog-output server
 * named Out0. A poser remote sends requests, the output server's values show what reached each
 * channel, and a tracker remote collects the echoed pose and velocity reports. pump drives every
 * party in message order, and each test builds its poser with make.
 */
#include "drivers/derived/analog_poser/analog_poser.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/connection.h"
#include "foundation/diagnostics.h"

namespace {

std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

class AnalogPoserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    // Diagnostics are collected in g_lines so that tests can look for the expected warning and
    // error lines.
    dulo_set_diagnostic_sink(sink, nullptr);
    connection_ = dulo_create_server_connection("loopback:");
    out_ = new dulo_Analog_Output_Server("Out0", connection_, 4);
  }
  void TearDown() override {
    // The remotes and the poser are deleted before the output server they talk to; pointers still
    // null in a test are deleted harmlessly.
    delete tracker_;
    delete remote_;
    delete poser_;
    delete out_;
    connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
  }
  void make(bool act_as_tracker, const dulo_Poser_AnalogParam &p) {
    poser_ = new dulo_Poser_Analog("Poser0", connection_, &p, act_as_tracker);
    remote_ = new dulo_Poser_Remote("Poser0", connection_);
    tracker_ = new dulo_Tracker_Remote("Poser0", connection_);
    tracker_->register_change_handler(this, on_pose);
    // The same object is registered for both kinds of report; the callback's argument type selects
    // whether it handles poses or velocities.
    tracker_->register_change_handler(this, on_velocity);
    pump();
  }
  // Six passes let a request cross the remote, the connection, the poser, the output remote and
  // the output server, and let the echo come back, all in one call.
  void pump() {
    for (int i = 0; i < 6; ++i) {
      remote_->mainloop();
      connection_->mainloop(nullptr);
      poser_->mainloop();
      out_->mainloop();
      connection_->mainloop(nullptr);
      tracker_->mainloop();
    }
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<AnalogPoserTest *>(me)->poses_.push_back(info);
  }
  static void on_velocity(void *me, const _dulo_TRACKERVELCB info) {
    static_cast<AnalogPoserTest *>(me)->velocities_.push_back(info);
  }
  dulo_Connection *connection_ = nullptr;
  dulo_Analog_Output_Server *out_ = nullptr;
  dulo_Poser_Analog *poser_ = nullptr;
  dulo_Poser_Remote *remote_ = nullptr;
  dulo_Tracker_Remote *tracker_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
  std::vector<_dulo_TRACKERVELCB> velocities_;
};

// x goes to channel 0 scaled by 10, y goes to channel 1 offset by 1, and z is left unbound by a
// channel outside 0 to 127.
dulo_Poser_AnalogParam bound() {
  dulo_Poser_AnalogParam p;
  p.x.name = "*Out0";
  p.x.channel_index = 0;
  p.x.scale = 10;
  p.y.name = "*Out0";
  p.y.channel_index = 1;
  p.y.offset = 1;
  p.z.name = "*Out0";
  p.z.channel_index = 128;  // warned about, unbound
  return p;
}

TEST_F(AnalogPoserTest, ClampsSendsBoundAxesAndEchoes) {
  make(true, bound());
  EXPECT_NE(g_lines.find("channel 128 of axis z is not 0 to 127: unbound"), std::string::npos);
  // A marker on channel 2 that must survive, since z is unbound.
  out_->output_values[2] = 42;
  const double pos[3] = {5, -5, 0.5}, quat[4] = {0, 0, 0, 1};
  timeval now;
  gettimeofday(&now, nullptr);
  ASSERT_EQ(remote_->request_pose(now, pos, quat), 0);
  pump();
  // Default box -1 to 1: x of 5 clamps to 1 and sends (1 - 0) x 10 = 10; y of -5 clamps to -1 and
  // sends (-1 - 1) x 1 = -2.
  EXPECT_DOUBLE_EQ(poser_->pose_position[0], 1);
  EXPECT_DOUBLE_EQ(poser_->pose_position[1], -1);
  EXPECT_DOUBLE_EQ(out_->output_values[0], 10);
  EXPECT_DOUBLE_EQ(out_->output_values[1], -2);
  EXPECT_DOUBLE_EQ(out_->output_values[2], 42);
  ASSERT_EQ(poses_.size(), 1u);
  // z is echoed even though its channel is unbound.
  EXPECT_DOUBLE_EQ(poses_[0].position[2], 0.5);

  const double vel[3] = {3, 0, -3};
  ASSERT_EQ(remote_->request_pose_velocity(now, vel, quat, 0.25), 0);
  pump();
  ASSERT_EQ(velocities_.size(), 1u);
  // Velocities 3 and -3 clamp to 1 and -1; the interval of 0.25 passes through unchanged.
  EXPECT_DOUBLE_EQ(velocities_[0].velocity[0], 1);
  EXPECT_DOUBLE_EQ(velocities_[0].velocity[2], -1);
  EXPECT_DOUBLE_EQ(velocities_[0].velocity_dt, 0.25);
  EXPECT_DOUBLE_EQ(out_->output_values[0], 10);  // velocities move nothing
}

TEST_F(AnalogPoserTest, NonFiniteRequestsAreRefused) {
  make(false, bound());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double pos[3] = {0.5, nan, 0}, quat[4] = {0, 0, 0, 1};
  timeval now;
  gettimeofday(&now, nullptr);
  ASSERT_EQ(remote_->request_pose(now, pos, quat), 0);
  const double inf_quat[4] = {0, 0, std::numeric_limits<double>::infinity(), 1};
  const double vel[3] = {0, 0, 0};
  ASSERT_EQ(remote_->request_pose_velocity(now, vel, inf_quat, 1), 0);
  pump();
  // Both requests are refused, so the start pose of 0 and the untouched channel remain.
  EXPECT_DOUBLE_EQ(poser_->pose_position[0], 0);
  EXPECT_DOUBLE_EQ(out_->output_values[0], 0);
  EXPECT_TRUE(poses_.empty());
  EXPECT_TRUE(velocities_.empty());
}

// A request one byte short or long is refused with the two error lines;
// the pose, the outputs and the echo stay as they were.
TEST_F(AnalogPoserTest, RequestsOfTheWrongLengthAreRefused) {
  make(true, bound());
  out_->output_values[0] = 7;
  struct Case {
    bool velocity;
    int length;
    const char *lines;
  } cases[] = {
      {false, 55, "dulo_Poser_Server: change message payload error\n             (got 55, expected 56)\n"},
      {false, 57, "dulo_Poser_Server: change message payload error\n             (got 57, expected 56)\n"},
      {true, 63, "dulo_Poser_Server: velocity message payload error\n             (got 63, expected 64)\n"},
      {true, 65, "dulo_Poser_Server: velocity message payload error\n             (got 65, expected 64)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    // A well-formed request's bytes (position 0.5 on every axis), cut or
    // with one byte more.
    char buf[dulo_POSER_VELOCITY_LEN + 1] = {};
    const double v[3] = {0.5, 0.5, 0.5}, quat[4] = {0, 0, 0, 1};
    if (c.velocity) {
      dulo_encode_poser_velocity(buf, v, quat, 0.5);
    } else {
      dulo_encode_poser_pose(buf, v, quat);
    }
    g_lines.clear();
    timeval now;
    gettimeofday(&now, nullptr);
    const dulo_int32 type =
        c.velocity ? poser_->velocity_request_type : poser_->position_request_type;
    // Packing the message by hand, rather than through the remote, is what allows a length other
    // than the encoded one.
    ASSERT_EQ(connection_->pack_message(static_cast<dulo_uint32>(c.length), now, type,
                                        poser_->dulo_Poser::sender_id, buf,
                                        dulo_CONNECTION_RELIABLE),
              0);
    pump();
    EXPECT_NE(g_lines.find(c.lines), std::string::npos) << g_lines;
    for (int i = 0; i < 3; ++i) {
      // The start pose is 0 because 0 lies inside the default box.
      EXPECT_EQ(poser_->pose_position[i], 0);
      EXPECT_EQ(poser_->pose_velocity[i], 0);
    }
    EXPECT_EQ(out_->output_values[0], 7);
    EXPECT_TRUE(poses_.empty());
    EXPECT_TRUE(velocities_.empty());
  }
}

TEST_F(AnalogPoserTest, StartPoseInsideTheBox) {
  dulo_Poser_AnalogParam p;
  p.position_min[0] = 0.2;
  p.position_max[1] = -0.5;
  make(false, p);
  // A min x of 0.2 lifts x to 0.2, a max y of -0.5 lowers y to -0.5, and z keeps 0.
  EXPECT_DOUBLE_EQ(poser_->pose_position[0], 0.2);
  EXPECT_DOUBLE_EQ(poser_->pose_position[1], -0.5);
  EXPECT_DOUBLE_EQ(poser_->pose_position[2], 0);
}

}  // namespace
