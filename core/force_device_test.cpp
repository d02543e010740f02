// Force devices: golden request bytes, decoders that want their exact
// length, the scene table, force reports reaching a client, client requests
// reaching a device.
#include "core/force_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "foundation/diagnostics.h"

using dulo_devtest::be32;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Tests the force-device wire formats and the client and device together: golden encodings
// assembled from be32 and f32 pieces, a length sweep over every fixed-size decoder, value checks
// on the effect and collision-mode decoders, the id table's bucketing and non-ownership, and a
// transport-parameterised bench where a recording device and a dulo_ForceDevice_Remote exchange
// force reports and requests. f32 copies the float's bit pattern into a uint32 and hands it to
// be32, so the expected text is the float32 in big-endian order, as the encoders write it.
std::string f32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return be32(static_cast<int32_t>(u));
}

TEST(ForceWire, GoldenBytes) {
  char buf[dulo_FORCE_MAX_PAYLOAD];
  // The arguments go in as spring 1, static friction 2, dynamic friction 3, damping 4 and must
  // come out in that same order after the object id.
  dulo_int32 n = dulo_ForceDevice::encode_updateTrimeshChanges(buf, 2, 1, 2, 3, 4);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), be32(2) + f32(1) + f32(2) + f32(3) + f32(4));
  // An int16 of -1 takes two bytes, ff ff, after the four-byte object id: six bytes in all.
  n = dulo_ForceDevice::encode_setObjectIsTouchable(buf, 7, -1);
  EXPECT_EQ(dulo_devtest::hex(buf, static_cast<size_t>(n)), "00 00 00 07 ff ff");
  // Absent normals are -1 and are still written as full int32 values, so the triangle stays 32
  // bytes.
  n = dulo_ForceDevice::encode_triangle(buf, 0, 11, 1, 5, 4, -1, -1, -1);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            be32(0) + be32(11) + be32(1) + be32(5) + be32(4) + be32(-1) + be32(-1) + be32(-1));
  const dulo_float64 force[3] = {1, 0, -0.5};
  ASSERT_EQ(dulo_encode_force(buf, force), 24);
  // Big-endian float64: 1.0 starts 3f f0, 0.0 is all zero bytes, and -0.5 starts bf e0.
  EXPECT_EQ(dulo_devtest::hex(buf, 24),
            "3f f0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 bf e0 00 00 00 00 00 00");
  // A default surface with only d changed, so the expected string spells out every default in wire
  // order, with recovery cycles as an int32 between the floats.
  dulo_ForceSurface s;
  s.plane[3] = 0.5f;
  ASSERT_EQ(dulo_encode_force_surface(buf, s), 60);
  EXPECT_EQ(std::string(buf, 60),
            f32(0) + f32(1) + f32(0) + f32(0.5f) + f32(0.29f) + f32(0) + f32(0) + f32(0) +
                be32(10) + f32(0) + f32(0) + f32(60) + f32(0) + f32(0.01f) + f32(0));
  dulo_ForceEffect e;
  e.effect = 3;
  e.running = 1;
  e.count = 2;
  e.params[0] = 0.5f;
  e.params[1] = 200;
  // 12 header bytes plus 4 per parameter: 12 + 4·2 = 20.
  ASSERT_EQ(dulo_encode_force_effect(buf, e), 20);
  EXPECT_EQ(std::string(buf, 20), be32(3) + be32(1) + be32(2) + f32(0.5f) + f32(200));
  // 65 parameters is one over the limit, so the encoder returns -1.
  e.count = dulo_FORCE_MAX_EFFECT_PARAMS + 1;
  EXPECT_EQ(dulo_encode_force_effect(buf, e), -1);
}

TEST(ForceWire, EveryDecoderWantsItsExactLength) {
  dulo_int32 i[8];
  dulo_float32 f[16];
  dulo_int16 h;
  dulo_ForceSurface surface;
  dulo_ForceConstraint constraint;
  dulo_ForceField field;
  dulo_float64 force[3];
  using D = std::function<int(const char *, dulo_int32)>;
  struct Case {
    const char *what;
    dulo_int32 len;
    D decode;
  };
  typedef dulo_ForceDevice F;
  // All lambdas share i, f, h and the structs by reference; i has eight slots for the triangle's
  // eight ints, and f has sixteen for the matrix, so orientation and origin put the angle at f + 3
  // or f + 6.
  const Case cases[] = {
      {"addObject", 8, [&](const char *b, dulo_int32 n) { return F::decode_addObject(b, n, i, i + 1); }},
      {"addObjectExScene", 4, [&](const char *b, dulo_int32 n) { return F::decode_addObjectExScene(b, n, i); }},
      {"vertex", 20, [&](const char *b, dulo_int32 n) { return F::decode_vertex(b, n, i, i + 1, f, f + 1, f + 2); }},
      {"normal", 20, [&](const char *b, dulo_int32 n) { return F::decode_normal(b, n, i, i + 1, f, f + 1, f + 2); }},
      {"triangle", 32, [&](const char *b, dulo_int32 n) { return F::decode_triangle(b, n, i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7); }},
      {"removeTriangle", 8, [&](const char *b, dulo_int32 n) { return F::decode_removeTriangle(b, n, i, i + 1); }},
      {"updateTrimeshChanges", 20, [&](const char *b, dulo_int32 n) { return F::decode_updateTrimeshChanges(b, n, i, f, f + 1, f + 2, f + 3); }},
      {"trimeshTransform", 68, [&](const char *b, dulo_int32 n) { return F::decode_trimeshTransform(b, n, i, f); }},
      {"setTrimeshType", 8, [&](const char *b, dulo_int32 n) { return F::decode_setTrimeshType(b, n, i, i + 1); }},
      {"objectPosition", 16, [&](const char *b, dulo_int32 n) { return F::decode_objectPosition(b, n, i, f); }},
      {"objectOrientation", 20, [&](const char *b, dulo_int32 n) { return F::decode_objectOrientation(b, n, i, f, f + 3); }},
      {"objectScale", 16, [&](const char *b, dulo_int32 n) { return F::decode_objectScale(b, n, i, f); }},
      {"removeObject", 4, [&](const char *b, dulo_int32 n) { return F::decode_removeObject(b, n, i); }},
      {"moveToParent", 8, [&](const char *b, dulo_int32 n) { return F::decode_moveToParent(b, n, i, i + 1); }},
      {"setHapticOrigin", 28, [&](const char *b, dulo_int32 n) { return F::decode_setHapticOrigin(b, n, f, f + 3, f + 6); }},
      {"setHapticScale", 4, [&](const char *b, dulo_int32 n) { return F::decode_setHapticScale(b, n, f); }},
      {"setSceneOrigin", 28, [&](const char *b, dulo_int32 n) { return F::decode_setSceneOrigin(b, n, f, f + 3, f + 6); }},
      {"setObjectIsTouchable", 6, [&](const char *b, dulo_int32 n) { return F::decode_setObjectIsTouchable(b, n, i, &h); }},
      {"clearTrimesh", 4, [&](const char *b, dulo_int32 n) { return F::decode_clearTrimesh(b, n, i); }},
      {"force", 24, [&](const char *b, dulo_int32 n) { return dulo_decode_force(b, n, force); }},
      {"surface", 60, [&](const char *b, dulo_int32 n) { return dulo_decode_force_surface(b, n, &surface); }},
      {"constraint", 72, [&](const char *b, dulo_int32 n) { return dulo_decode_force_constraint(b, n, &constraint); }},
      {"field", 64, [&](const char *b, dulo_int32 n) { return dulo_decode_force_field(b, n, &field); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each decoder gets empty, one byte short, exact and one byte over; only the exact length may
    // return 0. For addObject that means 0, 7, 8 and 9 bytes.
    for (dulo_int32 n : {0, c.len - 1, c.len, c.len + 1}) {
      // The payload is all zero bytes, so the outcome depends on length alone, not on any value
      // inside.
      ExactBytes bytes(std::string(static_cast<size_t>(n), '\0'));
      EXPECT_EQ(c.decode(bytes.data(), bytes.len()), n == c.len ? 0 : -1) << n;
    }
  }
}

// The effect decoder wants exactly 12 + 4·count bytes and count at most 64.
TEST(ForceWire, EffectAndModeDecodersCheckTheirValues) {
  struct Case {
    const char *what;
    std::string payload;
    int count;  // -1: refused
  };
  // Count 3 with two parameters is 20 bytes against 24 wanted; count 1 with two is 20 against 16.
  // be32(-1) read as uint32 is far past 64, and an 8-byte header is shorter than 12.
  const Case cases[] = {
      {"no parameters", be32(1) + be32(0) + be32(0), 0},
      {"two", be32(1) + be32(1) + be32(2) + f32(1) + f32(2), 2},
      {"count says three, two there", be32(1) + be32(1) + be32(3) + f32(1) + f32(2), -1},
      {"count says one, two there", be32(1) + be32(1) + be32(1) + f32(1) + f32(2), -1},
      {"huge count", be32(1) + be32(1) + be32(-1), -1},
      {"header cut", be32(1) + be32(1), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExactBytes bytes(c.payload);
    dulo_ForceEffect e;
    const int r = dulo_decode_force_effect(bytes.data(), bytes.len(), &e);
    // Success is mapped to the decoded count, so one comparison checks both the result and how
    // many parameters were kept.
    EXPECT_EQ(r == 0 ? static_cast<int>(e.count) : -1, c.count);
  }
  dulo_int32 mode;
  // -1 and 2 lie just outside the two valid modes 0 and 1.
  for (int m : {-1, 2}) {
    ExactBytes bytes(be32(m));
    EXPECT_EQ(dulo_decode_force_collision_mode(bytes.data(), bytes.len(), &mode), -1) << m;
  }
}

TEST(ForceHash, IdentityBucketsAndNoOwnership) {
  dulo_Hash<_dulo_DisplayableObject> table(16, dulo_LinearHashFunction);
  _dulo_DisplayableObject a, b, c;
  EXPECT_EQ(table.bucket_count(), 16u);
  EXPECT_TRUE(table.add(1, &a));
  // 17 % 16 = 1, so this entry shares a bucket with key 1, and 0xffffffff lands in bucket 15.
  EXPECT_TRUE(table.add(17, &b));  // the same bucket as 1
  EXPECT_TRUE(table.add(0xffffffffu, &c));
  // The duplicate id is refused and key 17 keeps pointing at b.
  EXPECT_FALSE(table.add(17, &a));
  EXPECT_EQ(table.get(1), &a);
  EXPECT_EQ(table.get(17), &b);
  EXPECT_EQ(table.get(33), nullptr);
  EXPECT_EQ(table.size(), 3u);
  // Key 17 was added after key 1 and so heads the bucket; removing 1 unlinks a node behind the
  // head and must leave 17 reachable.
  EXPECT_EQ(table.remove(1), &a);
  EXPECT_EQ(table.remove(1), nullptr);
  EXPECT_EQ(table.get(17), &b);
  int seen = 0;
  table.for_each([&](dulo_uint32, _dulo_DisplayableObject *) { ++seen; });
  EXPECT_EQ(seen, 2);
  // The objects live on the stack: a table that deleted them would crash.
}

// A device that reports forces and records every request it receives.
class ForceRecorder : public dulo_ForceDevice {
 public:
  // The constructor answers pings, then records nine request types; the client test waits for
  // exactly that many.
  ForceRecorder(const char *name, dulo_Connection *c) : dulo_ForceDevice(name, c) {
    answer_pings();
    for (dulo_int32 t : {plane_message_type, surface_off_message_type, constraint_message_type,
                         force_field_message_type, custom_effect_message_type,
                         collision_mode_message_type, addObject_message_type,
                         setTriangle_message_type, setObjectIsTouchable_message_type}) {
      register_autodeleted_handler(t, record, this, sender_id);
    }
  }
  // The device is served through server_mainloop, so its handlers run when the bench spins it.
  void mainloop() override { server_mainloop(); }
  std::vector<std::pair<std::string, std::string>> got;  // type name, payload

 private:
  // The connection maps the numeric type back to its name, and the payload is copied because the
  // buffer does not outlive the handler.
  static int record(void *u, dulo_HANDLERPARAM p) {
    auto *self = static_cast<ForceRecorder *>(u);
    self->got.emplace_back(self->connection->message_type_name(p.type),
                           std::string(p.buffer, static_cast<size_t>(p.payload_len)));
    return 0;
  }
};

struct Forces {
  std::vector<std::array<double, 3>> seen;
};
// Keeps only the three force components of each report, in arrival order.
void on_force(void *u, const _dulo_FORCECB info) {
  static_cast<Forces *>(u)->seen.push_back({info.force[0], info.force[1], info.force[2]});
}

class ForceClientTest : public ::testing::TestWithParam<Transport> {};

// Request order matters: the device must record the nine messages in the order the client issues
// them.
TEST_P(ForceClientTest, ForcesArriveAndRequestsReachTheDevice) {
  Bench bench(GetParam());
  ForceRecorder device("Phantom", bench.server());
  dulo_ForceDevice_Remote client(bench.client_name("Phantom").c_str(), bench.client_connection());
  Forces forces;
  client.register_force_change_handler(&forces, on_force);
  // A client's ping brings the current force.
  device.force[2] = 0.25;
  ASSERT_TRUE(bench.run_until([&] { return !forces.seen.empty(); }, {&device, &client}));
  EXPECT_EQ(forces.seen.back()[2], 0.25);

  client.set_plane(0, 1, 0, 100);
  client.surface_spring = 1;
  client.surface_recovery_cycles = 10;
  EXPECT_EQ(client.startSurface(), 0);
  // Starting then stopping gives one Plane and one Surface Off message.
  EXPECT_EQ(client.stopSurface(), 0);
  const dulo_float32 centre[3] = {0.1f, 0.2f, 0.3f};
  // The setters run while the constraint is disabled, so none of them sends; enableConstraint
  // sends one message carrying all three values.
  client.setConstraintMode(dulo_ForceDevice::POINT_CONSTRAINT);
  client.setConstraintKSpring(100);
  client.setConstraintPoint(centre);
  EXPECT_EQ(client.enableConstraint(1), 0);
  const dulo_float32 jac[3][3] = {{0, 0, 0}, {0, 0, 0}, {20, 0, 0}};
  const dulo_float32 zero[3] = {0, 0, 0};
  EXPECT_EQ(client.sendForceField(centre, zero, jac, 0.3f), 0);
  const dulo_float32 params[6] = {0.5f, 200, 0.25f, 0, 0, 1};
  // setCustomEffect and startEffect together must yield just one Custom Effect message, with
  // running set to 1.
  EXPECT_EQ(client.setCustomEffect(0, params, 6), 0);
  EXPECT_EQ(client.startEffect(), 0);
  EXPECT_EQ(client.useGhost(), 0);
  EXPECT_EQ(client.addObject(0, -1), 0);
  EXPECT_EQ(client.setObjectTriangle(0, 11, 1, 5, 4), 0);
  EXPECT_EQ(client.setObjectIsTouchable(0, false), 0);
  // The refused effect sends nothing, which keeps the expected count at nine.
  EXPECT_EQ(client.setCustomEffect(0, params, 65), -1);
  ASSERT_TRUE(bench.run_until([&] { return device.got.size() == 9; }, {&device, &client}));

  std::vector<std::string> names;
  for (const auto &g : device.got) names.push_back(g.first);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "dulo_ForceDevice Plane", "dulo_ForceDevice Surface Off",
                       "dulo_ForceDevice Constraint", "dulo_ForceDevice Force Field",
                       "dulo_ForceDevice Custom Effect", "dulo_ForceDevice Collision Mode",
                       "dulo_ForceDevice addObject", "dulo_ForceDevice setTriangle",
                       "dulo_ForceDevice setObjectIsTouchable"}));
  dulo_ForceSurface s;
  ASSERT_EQ(dulo_decode_force_surface(device.got[0].second.data(), 60, &s), 0);
  EXPECT_EQ(s.plane[3], 100);
  EXPECT_EQ(s.spring, 1);
  EXPECT_EQ(s.recovery_cycles, 10);
  dulo_ForceConstraint c;
  ASSERT_EQ(dulo_decode_force_constraint(device.got[2].second.data(), 72, &c), 0);
  EXPECT_EQ(c.enable, 1);
  EXPECT_EQ(c.geometry, 1);
  EXPECT_EQ(c.spring, 100);
  EXPECT_EQ(c.point[2], 0.3f);
  dulo_ForceField f;
  ASSERT_EQ(dulo_decode_force_field(device.got[3].second.data(), 64, &f), 0);
  EXPECT_EQ(f.jacobian[2][0], 20);
  EXPECT_EQ(f.radius, 0.3f);
  dulo_ForceEffect e;
  ASSERT_EQ(dulo_decode_force_effect(device.got[4].second.data(),
                                     static_cast<dulo_int32>(device.got[4].second.size()), &e),
            0);
  EXPECT_EQ(e.count, 6u);
  EXPECT_EQ(e.running, 1);
  EXPECT_EQ(e.params[1], 200);
  // addObject with the scene as parent travels as the id followed by -1.
  EXPECT_EQ(device.got[6].second, be32(0) + be32(-1));
}

// A report with the wrong length must be dropped, warned about once however often it comes, and
// must not block later valid reports.
TEST_P(ForceClientTest, AMalformedForceReportIsDroppedOnce) {
  std::vector<std::string> lines;
  void *old_user;
  auto old = dulo_set_diagnostic_sink(
      [](void *u, const char *t) { static_cast<std::vector<std::string> *>(u)->push_back(t); },
      &lines, &old_user);
  Bench bench(GetParam());
  ForceRecorder device("Phantom", bench.server());
  dulo_ForceDevice_Remote client(bench.client_name("Phantom").c_str(), bench.client_connection());
  Forces forces;
  client.register_force_change_handler(&forces, on_force);
  ASSERT_TRUE(bench.run_until([&] { return !forces.seen.empty(); }, {&device, &client}));
  for (int k = 0; k < 3; ++k) {
    // Each raw payload is 5 bytes instead of 24, so the client's decoder refuses all three.
    dulo_devtest::pack_raw(bench.server(), "dulo_ForceDevice Force", "Phantom", "short");
  }
  device.force[0] = 1;
  // The valid report is sent after the bad ones; seeing its 1 proves they were processed first.
  device.send_force_report();
  ASSERT_TRUE(bench.run_until([&] { return forces.seen.back()[0] == 1; }, {&device, &client}));
  // The old sink is restored before the asserts so that later tests log normally.
  dulo_set_diagnostic_sink(old, old_user);
  int malformed = 0;
  for (const std::string &l : lines) malformed += l.find("malformed force report") != std::string::npos;
  EXPECT_EQ(malformed, 1);
}

// Each client test runs once per transport in kTransports.
INSTANTIATE_TEST_SUITE_P(Transports, ForceClientTest, kTransports,
                         dulo_devtest::transport_param_name);

}  // namespace
