// Posers: absolute and relative pose and velocity requests reaching the
// server, clamping to the limits, request bytes and refused lengths.
#include "core/poser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be64;
using dulo_devtest::Bench;
using dulo_devtest::Transport;

namespace {

// Collects every record each callback list delivers, one vector per list, so a test can count the
// calls and inspect the values.
struct Seen {
  std::vector<_dulo_POSERCB> poses;
  std::vector<_dulo_POSERCB> relative;
  std::vector<_dulo_POSERVELCB> velocities;
  std::vector<_dulo_POSERVELCB> relative_velocities;
};
void on_pose(void *u, const _dulo_POSERCB i) { static_cast<Seen *>(u)->poses.push_back(i); }
void on_relative(void *u, const _dulo_POSERCB i) { static_cast<Seen *>(u)->relative.push_back(i); }
void on_velocity(void *u, const _dulo_POSERVELCB i) {
  static_cast<Seen *>(u)->velocities.push_back(i);
}
void on_relative_velocity(void *u, const _dulo_POSERVELCB i) {
  static_cast<Seen *>(u)->relative_velocities.push_back(i);
}

// Parameterized over transports, so the same exchange runs over each one in kTransports.
class PoserTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(PoserTransport, AbsoluteAndRelativeRequestsReachTheServer) {
  Bench bench(GetParam());
  dulo_Poser_Server server("Poser0", bench.server());
  // Narrows only x to [-1, 1], so the relative request below gets clamped while y and z stay
  // unbounded.
  server.position_min[0] = -1;
  server.position_max[0] = 1;
  Seen seen;
  ASSERT_EQ(server.register_change_handler(&seen, on_pose), 0);
  ASSERT_EQ(server.register_relative_change_handler(&seen, on_relative), 0);
  ASSERT_EQ(server.register_velocity_change_handler(&seen, on_velocity), 0);
  ASSERT_EQ(server.register_relative_velocity_change_handler(&seen, on_relative_velocity), 0);
  dulo_Poser_Remote remote(bench.client_name("Poser0").c_str(), bench.client_connection());
  // Requests are sent only after the client reports itself connected.
  ASSERT_TRUE(bench.run_until([&] { return remote.connection->connected(); }, {&server, &remote}));

  const dulo_float64 pos[3] = {0.5, 2, -3};
  const dulo_float64 identity[4] = {0, 0, 0, 1};
  const dulo_float64 quarter_z[4] = {0, 0, 0.7071067811865476, 0.7071067811865476};
  // A non-zero time is kept as sent, which is checked below as report_time 10 s.
  ASSERT_EQ(remote.request_pose(timeval{10, 20}, pos, identity), 0);
  const dulo_float64 step[3] = {0.75, 0, 1};
  // Relative to (0.5, 2, -3): x becomes 1.25 and clamps to 1, and z becomes -2. The identity
  // orientation turned by a quarter turn about z is that quarter turn.
  ASSERT_EQ(remote.request_pose_relative(dulo_zero_time(), step, quarter_z), 0);
  const dulo_float64 vel[3] = {1, 2, 3};
  ASSERT_EQ(remote.request_pose_velocity(dulo_zero_time(), vel, identity, 0.5), 0);
  // Adds (1, 2, 3) to the velocity just set, giving y 4, and replaces dt 0.5 with 0.25.
  ASSERT_EQ(remote.request_pose_velocity_relative(dulo_zero_time(), vel, identity, 0.25), 0);
  // Waits only for the last request's callback. The size checks below assume the three earlier
  // requests were handled before it.
  ASSERT_TRUE(
      bench.run_until([&] { return !seen.relative_velocities.empty(); }, {&server, &remote}));

  ASSERT_EQ(seen.poses.size(), 1u);
  EXPECT_EQ(seen.poses[0].report_time.tv_sec, 10);
  EXPECT_EQ(seen.poses[0].position[0], 0.5);
  EXPECT_EQ(seen.poses[0].pos[1], 2);  // the alias
  EXPECT_EQ(seen.poses[0].position[2], -3);
  ASSERT_EQ(seen.relative.size(), 1u);
  EXPECT_EQ(seen.relative[0].position[0], 1);  // 0.5 + 0.75, clamped to 1
  EXPECT_EQ(seen.relative[0].position[2], -2);
  EXPECT_NEAR(seen.relative[0].orientation[2], 0.7071067811865476, 1e-12);
  EXPECT_NEAR(seen.relative[0].orientation[3], 0.7071067811865476, 1e-12);
  ASSERT_EQ(seen.velocities.size(), 1u);
  EXPECT_EQ(seen.velocities[0].velocity[2], 3);
  EXPECT_EQ(seen.velocities[0].velocity_dt, 0.5);
  EXPECT_EQ(seen.relative_velocities[0].velocity[1], 4);
  EXPECT_EQ(seen.relative_velocities[0].velocity_dt, 0.25);
  // The server's stored position holds the clamped value too.
  EXPECT_EQ(server.pose_position[0], 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, PoserTransport, kTransports,
                         dulo_devtest::transport_param_name);

TEST(PoserWire, RequestBytes) {
  char buf[dulo_POSER_VELOCITY_LEN];
  const dulo_float64 pos[3] = {1, 2, 3};
  const dulo_float64 quat[4] = {0, 0, 0, 1};
  // Seven big-endian doubles; the identity quaternion encodes as three zeros and a one.
  ASSERT_EQ(dulo_encode_poser_pose(buf, pos, quat), 56);
  EXPECT_EQ(std::string(buf, 56),
            be64(1) + be64(2) + be64(3) + be64(0) + be64(0) + be64(0) + be64(1));
  ASSERT_EQ(dulo_encode_poser_velocity(buf, pos, quat, 0.5), 64);
  // The interval is the last 8 bytes, after the same 56 bytes as the pose.
  EXPECT_EQ(std::string(buf + 56, 8), be64(0.5));
}

TEST(PoserWire, WrongLengthsAreRefused) {
  Bench bench(Transport::kLoopback);
  dulo_Poser_Server server("Poser0", bench.server());
  Seen seen;
  server.register_change_handler(&seen, on_pose);
  server.register_velocity_change_handler(&seen, on_velocity);
  std::string pose;
  // Seven values 0 to 6 make a well-formed 56-byte pose.
  for (int i = 0; i < 7; ++i) pose += be64(i);
  const char *dev = "Poser0";
  // 55 and 57 bytes for a pose, 48 for a relative pose and 56 for a velocity request that needs
  // 64: each must be refused by the length check.
  dulo_devtest::pack_raw(bench.server(), "Poser Pose Request", dev, pose.substr(0, 55));
  dulo_devtest::pack_raw(bench.server(), "Poser Pose Request", dev, pose + "x");
  dulo_devtest::pack_raw(bench.server(), "Poser Relative Pose Request", dev, pose.substr(0, 48));
  dulo_devtest::pack_raw(bench.server(), "Poser Velocity Request", dev, pose);
  bench.run_for(30, {&server});
  EXPECT_TRUE(seen.poses.empty());
  EXPECT_TRUE(seen.velocities.empty());
  // Requests are refused before any field changes, so the stored position keeps its initial zeros.
  EXPECT_EQ(server.pose_position[0], 0);
  dulo_devtest::pack_raw(bench.server(), "Poser Pose Request", dev, pose);
  bench.run_for(30, {&server});
  ASSERT_EQ(seen.poses.size(), 1u);
  // The well-formed pose then goes through; its third value is 2.
  EXPECT_EQ(seen.poses[0].position[2], 2);
}

}  // namespace
