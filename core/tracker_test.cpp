// Trackers: reports reaching clients over loopback and TCP, per-sensor
// handlers, late clients, the test tracker, the configuration file, the wire
// form and malformed reports.
#include "core/tracker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Records each callback of each report kind in arrival order, so tests can count and inspect them;
// the on_ functions append through the userdata pointer.
struct Seen {
  std::vector<_dulo_TRACKERCB> pos;
  std::vector<_dulo_TRACKERVELCB> vel;
  std::vector<_dulo_TRACKERACCCB> acc;
  std::vector<_dulo_TRACKERTRACKER2ROOMCB> room;
  std::vector<_dulo_TRACKERUNIT2SENSORCB> unit;
  std::vector<_dulo_TRACKERWORKSPACECB> workspace;
};
void on_pos(void *u, const _dulo_TRACKERCB i) { static_cast<Seen *>(u)->pos.push_back(i); }
void on_vel(void *u, const _dulo_TRACKERVELCB i) { static_cast<Seen *>(u)->vel.push_back(i); }
void on_acc(void *u, const _dulo_TRACKERACCCB i) { static_cast<Seen *>(u)->acc.push_back(i); }
void on_room(void *u, const _dulo_TRACKERTRACKER2ROOMCB i) {
  static_cast<Seen *>(u)->room.push_back(i);
}
void on_unit(void *u, const _dulo_TRACKERUNIT2SENSORCB i) {
  static_cast<Seen *>(u)->unit.push_back(i);
}
void on_workspace(void *u, const _dulo_TRACKERWORKSPACECB i) {
  static_cast<Seen *>(u)->workspace.push_back(i);
}

// Registers all six handler kinds on one Seen; the four per-sensor kinds use sensor, which
// defaults to dulo_ALL_SENSORS. An ASSERT in a void helper returns only from the helper, so a
// failed registration does not by itself stop the calling test.
void watch(dulo_Tracker_Remote &r, Seen *seen, int sensor = dulo_ALL_SENSORS) {
  ASSERT_EQ(r.register_change_handler(seen, on_pos, sensor), 0);
  ASSERT_EQ(r.register_change_handler(seen, on_vel, sensor), 0);
  ASSERT_EQ(r.register_change_handler(seen, on_acc, sensor), 0);
  ASSERT_EQ(r.register_change_handler(seen, on_unit, sensor), 0);
  ASSERT_EQ(r.register_change_handler(seen, on_room), 0);
  ASSERT_EQ(r.register_change_handler(seen, on_workspace), 0);
}

// Parameterised by transport, so each TEST_P below runs once for every value in kTransports.
class TrackerTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(TrackerTransport, ReportsReachTheClientWithTheirValues) {
  Bench bench(GetParam());
  dulo_Tracker_Server server("Tracker0", bench.server(), 3);
  dulo_Tracker_Remote remote(bench.client_name("Tracker0").c_str(), bench.client_connection());
  Seen all;
  Seen sensor2;
  watch(remote, &all);
  // This handler watches sensor 2 alone, so it must see exactly one of the two position reports
  // sent below.
  ASSERT_EQ(remote.register_change_handler(&sensor2, on_pos, 2), 0);
  // Waiting for a tracker2room report ensures the client is connected and listening before any
  // pose is reported, so none of them can be lost.
  ASSERT_TRUE(
      bench.run_until([&] { return !all.room.empty(); }, {&server, &remote}));  // ping answered

  const dulo_float64 pos[3] = {1.5, -2, 3.25};
  const dulo_float64 quat[4] = {0.5, 0.5, -0.5, 0.5};
  const dulo_float64 vel[3] = {0.1, 0.2, 0.3};
  const timeval t{100, 250};
  ASSERT_EQ(server.report_pose(1, t, pos, quat), 0);
  ASSERT_EQ(server.report_pose(2, t, pos, quat), 0);
  ASSERT_EQ(server.report_pose_velocity(1, t, vel, quat, 0.125), 0);
  ASSERT_EQ(server.report_pose_acceleration(2, t, vel, quat, 0.5), 0);
  // A server built for three sensors takes only 0 .. 2, so this call sends nothing and all.pos
  // still ends with two entries.
  EXPECT_EQ(server.report_pose(3, t, pos, quat), -1);  // only sensors 0 .. 2
  ASSERT_TRUE(
      bench.run_until([&] { return all.pos.size() >= 2 && !all.acc.empty(); }, {&server, &remote}));

  ASSERT_EQ(all.pos.size(), 2u);
  EXPECT_EQ(all.pos[0].sensor_index, 1);
  EXPECT_EQ(all.pos[1].sensor, 2);  // the alias
  EXPECT_EQ(all.pos[0].report_time.tv_sec, 100);
  EXPECT_EQ(all.pos[0].report_time.tv_usec, 250);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all.pos[0].position[i], pos[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all.pos[0].orientation[i], quat[i]);
  ASSERT_EQ(all.vel.size(), 1u);
  EXPECT_EQ(all.vel[0].velocity[2], 0.3);
  EXPECT_EQ(all.vel[0].velocity_orientation[3], 0.5);
  EXPECT_EQ(all.vel[0].velocity_dt, 0.125);
  ASSERT_EQ(all.acc.size(), 1u);
  EXPECT_EQ(all.acc[0].sensor_index, 2);
  EXPECT_EQ(all.acc[0].acceleration_dt, 0.5);
  ASSERT_EQ(sensor2.pos.size(), 1u);  // the per-sensor handler saw sensor 2 only
  EXPECT_EQ(sensor2.pos[0].sensor_index, 2);
}

// Reports made before any client exists must reach a client that connects later. Sensor 0's second
// pose (x = 3) replaces its first (x = 1) and sensor 3 keeps x = 2. Sensors 1 and 2 were never
// reported, so the map must hold exactly two entries.
TEST_P(TrackerTransport, LateClientGetsTheLastPoseOfEverySensorAndTheRoomTransform) {
  Bench bench(GetParam());
  dulo_Tracker_Server server("Tracker0", bench.server(), 4);
  server.tracker2room[0] = 5;
  server.workspace_max[2] = 3;
  const dulo_float64 quat[4] = {0, 0, 0, 1};
  const dulo_float64 a[3] = {1, 1, 1};
  const dulo_float64 b[3] = {2, 2, 2};
  const dulo_float64 c[3] = {3, 3, 3};
  server.report_pose(0, timeval{1, 0}, a, quat);
  server.report_pose(3, timeval{2, 0}, b, quat);
  server.report_pose(0, timeval{3, 0}, c, quat);  // replaces sensor 0's pose
  // Runs the server alone, so those reports are handled while no client is attached.
  bench.run_for(20, {&server});

  dulo_Tracker_Remote late(bench.client_name("Tracker0").c_str(), bench.client_connection());
  Seen seen;
  watch(late, &seen);
  ASSERT_TRUE(bench.run_until([&] { return seen.pos.size() >= 2; }, {&server, &late}));
  std::map<int, double> x;
  for (const auto &p : seen.pos) x[p.sensor_index] = p.position[0];
  EXPECT_EQ(x, (std::map<int, double>{{0, 3.0}, {3, 2.0}}));
  ASSERT_FALSE(seen.room.empty());
  EXPECT_EQ(seen.room[0].tracker2room[0], 5);
  ASSERT_FALSE(seen.workspace.empty());
  EXPECT_EQ(seen.workspace[0].workspace_max[2], 3);
}

TEST_P(TrackerTransport, NullTrackerReportsPoseVelocityAndAccelerationForEverySensor) {
  Bench bench(GetParam());
  // Two sensors at 50 Hz give one report of each kind per sensor each round, so four of each means
  // at least two rounds went out.
  dulo_Tracker_NULL tracker("Tracker0", bench.server(), 2, 50.0);
  dulo_Tracker_Remote remote(bench.client_name("Tracker0").c_str(), bench.client_connection());
  Seen seen;
  watch(remote, &seen);
  ASSERT_TRUE(bench.run_until(
      [&] { return seen.pos.size() >= 4 && seen.vel.size() >= 4 && seen.acc.size() >= 4; },
      {&tracker, &remote}));
  bool sensors[2] = {false, false};
  for (const auto &p : seen.pos) {
    ASSERT_GE(p.sensor_index, 0);
    ASSERT_LT(p.sensor_index, 2);
    sensors[p.sensor_index] = true;
    EXPECT_EQ(p.orientation[3], 1.0);
  }
  EXPECT_TRUE(sensors[0] && sensors[1]);
}

TEST_P(TrackerTransport, TwoClientsOfOneTrackerEachGetEveryReport) {
  Bench bench(GetParam());
  dulo_Tracker_Server server("Tracker0", bench.server(), 1);
  const std::string name = bench.client_name("Tracker0");
  dulo_Tracker_Remote one(name.c_str(), bench.client_connection());
  dulo_Tracker_Remote two(name.c_str(), bench.client_connection());
  // Over TCP both remotes share one connection, yet each must still get its own copy of each
  // report; loopback makes no such check.
  if (bench.tcp()) {
    EXPECT_EQ(one.connection, two.connection);  // shared by host and port
  }
  Seen s1;
  Seen s2;
  one.register_change_handler(&s1, on_pos);
  two.register_change_handler(&s2, on_pos);
  ASSERT_TRUE(bench.run_until([&] { return one.connection->connected(); }, {&server, &one, &two}));
  // Lets anything sent around connecting arrive and then clears it, so the counts below include
  // only the pose sent next.
  bench.run_for(20, {&server, &one, &two});
  s1.pos.clear();
  s2.pos.clear();
  const dulo_float64 p[3] = {0, 0, 9};
  const dulo_float64 q[4] = {0, 0, 0, 1};
  server.report_pose(0, dulo_zero_time(), p, q);
  ASSERT_TRUE(
      bench.run_until([&] { return !s1.pos.empty() && !s2.pos.empty(); }, {&server, &one, &two}));
  // Keeps running after both have seen the pose, so a duplicate delivery would show up as a size
  // of 2.
  bench.run_for(20, {&server, &one, &two});
  EXPECT_EQ(s1.pos.size(), 1u);
  EXPECT_EQ(s2.pos.size(), 1u);
  EXPECT_EQ(s2.pos[0].position[2], 9);
}

INSTANTIATE_TEST_SUITE_P(Transports, TrackerTransport, kTransports,
                         dulo_devtest::transport_param_name);

// Checks the 64-byte position payload byte for byte: 4 + 4 + 7 × 8. It holds a big-endian sensor,
// four zero bytes, three position doubles and the default orientation 0, 0, 0, 1. It then checks
// the sizes of the other five forms.
TEST(TrackerWire, PositionReportBytes) {
  Bench bench(Transport::kLoopback);
  dulo_Tracker_Server server("Tracker0", bench.server(), 4);
  server.sensor_index = 3;
  server.position[0] = 1;
  server.position[1] = -2;
  server.position[2] = 0.5;
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  ASSERT_EQ(server.encode_to(buf), 64);
  const std::string expected =
      be32(3) + be32(0) + be64(1) + be64(-2) + be64(0.5) + be64(0) + be64(0) + be64(0) + be64(1);
  EXPECT_EQ(dulo_devtest::hex(buf, 64), dulo_devtest::hex(expected.data(), expected.size()));
  EXPECT_EQ(server.encode_vel_to(buf), 72);
  EXPECT_EQ(server.encode_acc_to(buf), 72);
  EXPECT_EQ(server.encode_tracker2room_to(buf), 56);
  EXPECT_EQ(server.encode_unit2sensor_to(buf), 64);
  EXPECT_EQ(server.encode_workspace_to(buf), 48);
}

// Builds a 64-byte pose payload for any sensor, with values 0 to 6, so decoders can be fed both
// good and bad sensors.
std::string pose_payload(int32_t sensor) {
  std::string s = be32(sensor) + be32(0);
  for (int i = 0; i < 7; ++i) s += be64(i);
  return s;
}

// Each decoder must refuse a payload one byte shorter than its form (63, 71, 55 and 47 bytes). The
// per-sensor decoders must also refuse sensors below 0 or at 1024 and beyond.
TEST(TrackerWire, DecodersRefuseShortPayloadsAndBadSensors) {
  struct Case {
    const char *what;
    std::string payload;
    bool ok;
  };
  const std::string good = pose_payload(5);
  const Case cases[] = {
      {"good", good, true},
      {"one byte short", good.substr(0, 63), false},
      {"empty", "", false},
      {"negative sensor", pose_payload(-1), false},
      {"sensor 1023", pose_payload(1023), true},
      {"sensor 1024", pose_payload(1024), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExactBytes bytes(c.payload);
    _dulo_TRACKERCB pos;
    _dulo_TRACKERUNIT2SENSORCB unit;
    EXPECT_EQ(dulo_decode_tracker_pos(bytes.data(), bytes.len(), &pos) == 0, c.ok);
    EXPECT_EQ(dulo_decode_tracker_unit2sensor(bytes.data(), bytes.len(), &unit) == 0, c.ok);
  }
  // The 72-byte forms, each one byte short.
  const std::string vel = pose_payload(0) + be64(1);
  ExactBytes short_vel(vel.substr(0, 71));
  _dulo_TRACKERVELCB v;
  _dulo_TRACKERACCCB a;
  EXPECT_EQ(dulo_decode_tracker_vel(short_vel.data(), short_vel.len(), &v), -1);
  EXPECT_EQ(dulo_decode_tracker_acc(short_vel.data(), short_vel.len(), &a), -1);
  ExactBytes room(std::string(55, '\0'));
  _dulo_TRACKERTRACKER2ROOMCB r;
  EXPECT_EQ(dulo_decode_tracker_tracker2room(room.data(), room.len(), &r), -1);
  ExactBytes workspace(std::string(47, '\0'));
  _dulo_TRACKERWORKSPACECB w;
  EXPECT_EQ(dulo_decode_tracker_workspace(workspace.data(), workspace.len(), &w), -1);
}

// Raw messages bypass the encoder. A 40-byte pose, sensors -7 and 100000, and a 64-byte payload
// sent as a velocity (which needs 72) must all be dropped, so only the sensor-9 pose arrives.
TEST(TrackerWire, MalformedReportsNeverReachHandlers) {
  Bench bench(Transport::kLoopback);
  dulo_Tracker_Remote remote("Tracker0@localhost", bench.server());
  Seen seen;
  watch(remote, &seen);
  const char *type = "Tracker Pos/Quat";
  dulo_devtest::pack_raw(bench.server(), type, "Tracker0", pose_payload(0).substr(0, 40));
  dulo_devtest::pack_raw(bench.server(), type, "Tracker0", pose_payload(-7));
  dulo_devtest::pack_raw(bench.server(), type, "Tracker0", pose_payload(100000));
  dulo_devtest::pack_raw(bench.server(), "Tracker Velocity", "Tracker0", pose_payload(0));
  dulo_devtest::pack_raw(bench.server(), type, "Tracker0", pose_payload(9));
  bench.run_for(30, {&remote});
  ASSERT_EQ(seen.pos.size(), 1u);
  EXPECT_EQ(seen.pos[0].sensor_index, 9);
  EXPECT_TRUE(seen.vel.empty());
}

// -2 lies below dulo_ALL_SENSORS and dulo_TRACKER_MAX_SENSORS is one past the last sensor, so both
// are refused, while sensor 7 registers and unregisters with 0.
TEST(TrackerRemote, RefusesHandlersForImpossibleSensors) {
  Bench bench(Transport::kLoopback);
  dulo_Tracker_Remote remote("Tracker0@localhost", bench.server());
  Seen seen;
  EXPECT_EQ(remote.register_change_handler(&seen, on_pos, -2), -1);
  EXPECT_EQ(remote.register_change_handler(&seen, on_pos, dulo_TRACKER_MAX_SENSORS), -1);
  EXPECT_EQ(remote.register_change_handler(&seen, on_pos, 7), 0);
  EXPECT_EQ(remote.unregister_change_handler(&seen, on_pos, 7), 0);
}

// A plain tracker whose mainloop only serves, used to test the constructor that reads a
// configuration file by its path.
class ConfiguredTracker : public dulo_Tracker {
 public:
  using dulo_Tracker::dulo_Tracker;
  void mainloop() override { server_mainloop(); }
};

TEST(TrackerConfiguration, FileSetsTransformsAndWorkspace) {
  dulo_test::TempDir dir;
  const std::string path = dir.write("tracker.cfg",
                                     "# room transform\n"
                                     "tracker2room 1 2 3 0 0 0 1\n"
                                     "workspace -2 -2 0 2 2 2.5\n"
                                     "unit2sensor 1 0 0 0.1 0 0 0 1\n"
                                     "unit2sensor x 0 0 0.1 0 0 0 1\n"
                                     "bogus 1 2\n");
  Bench bench(Transport::kLoopback);
  // The constructor applies the file at once, so tracker2room and workspace are set before any
  // mainloop runs. The bad unit2sensor line and the bogus line are skipped without stopping the
  // lines around them.
  ConfiguredTracker configured("Tracker1", bench.server(), path.c_str());
  EXPECT_EQ(configured.tracker2room[2], 3);
  EXPECT_EQ(configured.workspace_max[2], 2.5);
  dulo_Tracker_Remote remote("Tracker1@localhost", bench.server());
  Seen seen;
  watch(remote, &seen);
  // Only sensor 1 was given a unit2sensor line, so the first unit report must be for sensor 1 with
  // its z offset of 0.1.
  ASSERT_TRUE(bench.run_until([&] { return !seen.unit.empty(); }, {&remote}));
  EXPECT_EQ(seen.unit[0].sensor_index, 1);
  EXPECT_EQ(seen.unit[0].unit2sensor[2], 0.1);
  ASSERT_FALSE(seen.room.empty());
  EXPECT_EQ(seen.room[0].tracker2room[1], 2);
}

TEST(TrackerConfiguration, AnOverlongLineIsRefusedWholeNotReadInPieces) {
  // The tail of a long comment, past the reader's line buffer, reads like a
  // setting of its own; a line holding a NUL hides what follows it.
  dulo_test::TempDir dir;
  // '#' plus 510 x's plus the 25-byte tail makes 536 bytes, past the 511-byte limit, so the parser
  // must refuse the whole line rather than read the tail.
  const std::string long_comment = "#" + std::string(510, 'x') + "workspace -9 -9 -9 9 9 9\n";
  std::string text = long_comment + "tracker2room 1 2 3 0 0 0 1\n";
  text += std::string("workspace 0 0 0 5 5 5") + '\0' + " 7\n";
  text += "unit2sensor 0 0 0 0.5 0 0 0 1\n";
  const std::string path = dir.write("long.cfg", text);
  Bench bench(Transport::kLoopback);
  ConfiguredTracker configured("Tracker2", bench.server(), path.c_str());
  EXPECT_EQ(configured.workspace_min[0], -1);  // neither tail nor NUL line applied
  EXPECT_EQ(configured.workspace_max[0], 1);
  EXPECT_EQ(configured.tracker2room[2], 3);    // the lines after them still count
  EXPECT_EQ(configured.unit2sensor[2], 0.5);
}

// 1e-300 and 5e-324, the smallest subnormal double, would give enormous intervals, and 1e300 a
// tiny one. The loop only checks that mainloop runs without fault, and each tracker is destroyed
// at the end of its iteration while c lives on.
TEST(TrackerNull, TinyOrHugeRatesNeitherOverflowNorSpin) {
  // A rate read from a configuration file may be absurd; the interval is
  // capped instead of overflowing a time value (UBSan checks the conversion).
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  for (double rate : {1e-300, 5e-324, 1e300}) {
    SCOPED_TRACE(rate);
    dulo_Tracker_NULL tracker("TinyRate", c, 1, rate);
    for (int i = 0; i < 3; ++i) {
      tracker.mainloop();
      c->mainloop(nullptr);
    }
  }
  // A tiny rate is capped at 3.6e6 ms, one hour; 50 Hz gives 1000 / 50 = 20 ms.
  EXPECT_DOUBLE_EQ(dulo_report_interval_msecs(1e-300), 3.6e6);
  EXPECT_DOUBLE_EQ(dulo_report_interval_msecs(50.0), 20.0);
  // c was created by this test, so its reference is dropped here, after every tracker that used it
  // is gone.
  c->removeReference();
}

}  // namespace
