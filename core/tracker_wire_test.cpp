// The tracker's pure encoders and decoders: every form survives the trip.
#include "core/tracker_wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const dulo_float64 kPos[3] = {1.5, -2.25, 1e-3};
// Values are compared with EXPECT_EQ, so each float64 must come back exactly; 1e-3, which has no
// exact binary value, checks that nothing is rounded on the way.
const dulo_float64 kQuat[4] = {0.5, -0.5, 0.25, 0.625};

void expect_same(const dulo_float64 *got, const dulo_float64 *want, int n) {
  for (int i = 0; i < n; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

TEST(TrackerWireCoding, EveryFormDecodesToWhatWasEncoded) {
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  // A non-zero fill keeps zeroed memory from passing for a decoded value. The buffer is reused, so
  // bytes past a shorter form still hold the form before it.
  std::memset(buf, 0x5a, sizeof buf);

  // 1023 is dulo_TRACKER_MAX_SENSORS - 1, the highest sensor the decoder accepts.
  int len = dulo_encode_tracker_pos(buf, 1023, kPos, kQuat);
  EXPECT_EQ(len, 64);
  _dulo_TRACKERCB pos;
  ASSERT_EQ(dulo_decode_tracker_pos(buf, len, &pos), 0);
  EXPECT_EQ(pos.sensor, 1023);
  expect_same(pos.position, kPos, 3);
  expect_same(pos.orientation, kQuat, 4);

  // kPos and kQuat stand in as velocity and orientation change; dt of 0.125 is exact in binary.
  len = dulo_encode_tracker_vel(buf, 2, kPos, kQuat, 0.125);
  EXPECT_EQ(len, 72);
  _dulo_TRACKERVELCB vel;
  ASSERT_EQ(dulo_decode_tracker_vel(buf, len, &vel), 0);
  EXPECT_EQ(vel.sensor, 2);
  expect_same(vel.velocity, kPos, 3);
  expect_same(vel.velocity_orientation, kQuat, 4);
  EXPECT_EQ(vel.velocity_dt, 0.125);

  len = dulo_encode_tracker_acc(buf, 3, kPos, kQuat, 4.0);
  EXPECT_EQ(len, 72);
  _dulo_TRACKERACCCB acc;
  ASSERT_EQ(dulo_decode_tracker_acc(buf, len, &acc), 0);
  EXPECT_EQ(acc.sensor, 3);
  expect_same(acc.acceleration, kPos, 3);
  expect_same(acc.acceleration_orientation, kQuat, 4);
  EXPECT_EQ(acc.acceleration_dt, 4.0);

  len = dulo_encode_tracker_tracker2room(buf, kPos, kQuat);
  EXPECT_EQ(len, 56);
  _dulo_TRACKERTRACKER2ROOMCB room;
  ASSERT_EQ(dulo_decode_tracker_tracker2room(buf, len, &room), 0);
  expect_same(room.tracker2room, kPos, 3);
  expect_same(room.tracker2room_quat, kQuat, 4);

  // Sensor 0 is the lowest value the decoder accepts.
  len = dulo_encode_tracker_unit2sensor(buf, 0, kPos, kQuat);
  EXPECT_EQ(len, 64);
  _dulo_TRACKERUNIT2SENSORCB unit;
  ASSERT_EQ(dulo_decode_tracker_unit2sensor(buf, len, &unit), 0);
  EXPECT_EQ(unit.sensor, 0);
  expect_same(unit.unit2sensor, kPos, 3);
  expect_same(unit.unit2sensor_quat, kQuat, 4);

  const dulo_float64 low[3] = {-1, -2, -3};
  // low goes in as the minimum and kPos as the maximum, so swapped fields would fail.
  len = dulo_encode_tracker_workspace(buf, low, kPos);
  EXPECT_EQ(len, 48);
  _dulo_TRACKERWORKSPACECB ws;
  ASSERT_EQ(dulo_decode_tracker_workspace(buf, len, &ws), 0);
  expect_same(ws.workspace_min, low, 3);
  expect_same(ws.workspace_max, kPos, 3);
}

}  // namespace
