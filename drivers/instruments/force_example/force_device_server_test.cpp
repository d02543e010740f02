// The force-device server base: every scene request reaches its operation
// with its values, failures of the checked operations are printed once and
// answered with -1, payloads that do not decode call nothing.
#include "drivers/instruments/force_example/force_device_server.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "foundation/diagnostics.h"

using dulo_devtest::ExactBytes;

namespace {

// Formats into a 512-byte buffer; longer results are truncated by vsnprintf, which every recorder
// line fits well within.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Records each operation with its arguments; `result` is what the checked
// operations answer.
class Recorder : public dulo_ForceDeviceServer {
 public:
  explicit Recorder(dulo_Connection *c) : dulo_ForceDeviceServer("Phantom", c) {}
  // The pure virtual mainloop is satisfied by serving the connection only.
  void mainloop() override { server_mainloop(); }
  std::vector<std::string> calls;
  // Setting this false makes every operation report failure, which drives the checked-row test.
  bool result = true;

  bool addObject(dulo_int32 o, dulo_int32 p) override {
    return add(fmt("addObject %d %d", o, p));
  }
  bool addObjectExScene(dulo_int32 o) override { return add(fmt("addObjectExScene %d", o)); }
  bool setVertex(dulo_int32 o, dulo_int32 v, dulo_float32 x, dulo_float32 y,
                 dulo_float32 z) override {
    return add(fmt("setVertex %d %d %g %g %g", o, v, x, y, z));
  }
  bool setNormal(dulo_int32 o, dulo_int32 n, dulo_float32 x, dulo_float32 y,
                 dulo_float32 z) override {
    return add(fmt("setNormal %d %d %g %g %g", o, n, x, y, z));
  }
  bool setTriangle(dulo_int32 o, dulo_int32 t, dulo_int32 v0, dulo_int32 v1, dulo_int32 v2,
                   dulo_int32 n0, dulo_int32 n1, dulo_int32 n2) override {
    return add(fmt("setTriangle %d %d %d %d %d %d %d %d", o, t, v0, v1, v2, n0, n1, n2));
  }
  bool removeTriangle(dulo_int32 o, dulo_int32 t) override {
    return add(fmt("removeTriangle %d %d", o, t));
  }
  bool updateTrimeshChanges(dulo_int32 o, dulo_float32 a, dulo_float32 b, dulo_float32 c,
                            dulo_float32 d) override {
    return add(fmt("updateTrimeshChanges %d %g %g %g %g", o, a, b, c, d));
  }
  bool setTrimeshType(dulo_int32 o, dulo_int32 t) override {
    return add(fmt("setTrimeshType %d %d", o, t));
  }
  bool transformTrimesh(dulo_int32 o, dulo_float32 m[16]) override {
    // Only the first and last matrix entries are logged; row 236 sets exactly those two, to 5 and
    // 9.
    return add(fmt("transformTrimesh %d %g %g", o, m[0], m[15]));
  }
  bool setObjectPosition(dulo_int32 o, dulo_float32 p[3]) override {
    return add(fmt("setObjectPosition %d %g %g %g", o, p[0], p[1], p[2]));
  }
  bool setObjectOrientation(dulo_int32 o, dulo_float32 a[3], dulo_float32 g) override {
    return add(fmt("setObjectOrientation %d %g %g %g %g", o, a[0], a[1], a[2], g));
  }
  bool setObjectScale(dulo_int32 o, dulo_float32 s[3]) override {
    return add(fmt("setObjectScale %d %g %g %g", o, s[0], s[1], s[2]));
  }
  bool removeObject(dulo_int32 o) override { return add(fmt("removeObject %d", o)); }
  bool clearTrimesh(dulo_int32 o) override { return add(fmt("clearTrimesh %d", o)); }
  bool moveToParent(dulo_int32 o, dulo_int32 p) override {
    return add(fmt("moveToParent %d %d", o, p));
  }
  bool setHapticOrigin(dulo_float32 p[3], dulo_float32 a[3], dulo_float32 g) override {
    return add(fmt("setHapticOrigin %g %g %g %g %g %g %g", p[0], p[1], p[2], a[0], a[1], a[2], g));
  }
  bool setHapticScale(dulo_float32 s) override { return add(fmt("setHapticScale %g", s)); }
  bool setSceneOrigin(dulo_float32 p[3], dulo_float32 a[3], dulo_float32 g) override {
    return add(fmt("setSceneOrigin %g %g %g %g %g %g %g", p[0], p[1], p[2], a[0], a[1], a[2], g));
  }
  bool setObjectIsTouchable(dulo_int32 o, dulo_int32 t) override {
    return add(fmt("setObjectIsTouchable %d %d", o, t));
  }

 private:
  // Every override funnels through here, so each operation logs one line and answers `result`.
  bool add(const std::string &s) {
    calls.push_back(s);
    return result;
  }
};

// The sink is a plain function that ignores its userdata, so lines collect here; the fixture
// clears them in TearDown and the loops clear them per row.
std::vector<std::string> g_lines;
void sink(void *, const char *text) { g_lines.push_back(text); }

class ForceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous sink and its userdata are saved so TearDown can put them back.
    old_ = dulo_set_diagnostic_sink(sink, nullptr, &old_user_);
    c_ = dulo_create_server_connection("loopback:");
    device_ = std::make_unique<Recorder>(c_);
  }
  void TearDown() override {
    // The device is released while the test still holds its reference on the connection; only then
    // is that reference dropped.
    device_.reset();
    c_->removeReference();
    dulo_set_diagnostic_sink(old_, old_user_);
    g_lines.clear();
  }
  // Calls the handler directly with the device as userdata, skipping the connection; the payload
  // is copied into an exactly sized ExactBytes buffer, so the handler sees exactly len bytes.
  int call(dulo_MESSAGEHANDLER h, const char *payload, dulo_int32 len) {
    ExactBytes bytes(std::string(payload, static_cast<size_t>(len)));
    dulo_HANDLERPARAM p{};
    p.payload_len = bytes.len();
    p.buffer = bytes.data();
    return h(device_.get(), p);
  }

  dulo_Connection *c_ = nullptr;
  std::unique_ptr<Recorder> device_;
  dulo_diagnostic_sink old_ = nullptr;
  void *old_user_ = nullptr;
};

// One scene request: its handler, an encoded payload, the line the recorder should log, and
// whether a false result is reported.
struct Row {
  dulo_MESSAGEHANDLER handler;
  std::string payload;
  const char *call;
  // True for the six operations whose false result the base prints and answers with -1.
  bool checked;
};

// Each encode writes into the shared scratch buffer b and returns its length; bytes() copies at
// once, so reusing b for the next row is harmless.
std::vector<Row> rows() {
  typedef dulo_ForceDevice F;
  typedef dulo_ForceDeviceServer S;
  char b[128];
  auto bytes = [&](dulo_int32 n) { return std::string(b, static_cast<size_t>(n)); };
  // Distinct components make swapped or dropped values visible in the logged line.
  const dulo_float32 v3[3] = {1, 2, 3}, axis[3] = {0, 0, 1};
  dulo_float32 m[16] = {};
  m[0] = 5;
  m[15] = 9;
  std::vector<Row> r;
  r.push_back({S::handle_addObject_message, bytes(F::encode_addObject(b, 4, -1)), "addObject 4 -1", true});
  r.push_back({S::handle_addObjectExScene_message, bytes(F::encode_addObjectExScene(b, 5)), "addObjectExScene 5", true});
  r.push_back({S::handle_setVertex_message, bytes(F::encode_vertex(b, 0, 7, 0.5f, -1, 2)), "setVertex 0 7 0.5 -1 2", true});
  r.push_back({S::handle_setNormal_message, bytes(F::encode_normal(b, 0, 3, 0, 1, 0)), "setNormal 0 3 0 1 0", true});
  r.push_back({S::handle_setTriangle_message, bytes(F::encode_triangle(b, 0, 11, 1, 5, 4, -1, -1, -1)), "setTriangle 0 11 1 5 4 -1 -1 -1", true});
  r.push_back({S::handle_removeTriangle_message, bytes(F::encode_removeTriangle(b, 0, 2)), "removeTriangle 0 2", true});
  // The four values decode as (1, 2, 3, 4) and reach the operation as
  // (1, 4, 3, 2).
  r.push_back({S::handle_updateTrimeshChanges_message, bytes(F::encode_updateTrimeshChanges(b, 6, 1, 2, 3, 4)), "updateTrimeshChanges 6 1 4 3 2", false});
  r.push_back({S::handle_transformTrimesh_message, bytes(F::encode_trimeshTransform(b, 6, m)), "transformTrimesh 6 5 9", false});
  r.push_back({S::handle_setTrimeshType_message, bytes(F::encode_setTrimeshType(b, 6, 2)), "setTrimeshType 6 2", false});
  r.push_back({S::handle_setObjectPosition_message, bytes(F::encode_objectPosition(b, 6, v3)), "setObjectPosition 6 1 2 3", false});
  r.push_back({S::handle_setObjectOrientation_message, bytes(F::encode_objectOrientation(b, 6, axis, 1.5f)), "setObjectOrientation 6 0 0 1 1.5", false});
  r.push_back({S::handle_setObjectScale_message, bytes(F::encode_objectScale(b, 6, v3)), "setObjectScale 6 1 2 3", false});
  r.push_back({S::handle_removeObject_message, bytes(F::encode_removeObject(b, 6)), "removeObject 6", false});
  r.push_back({S::handle_moveToParent_message, bytes(F::encode_moveToParent(b, 6, 4)), "moveToParent 6 4", false});
  r.push_back({S::handle_setHapticOrigin_message, bytes(F::encode_setHapticOrigin(b, v3, axis, 0.5f)), "setHapticOrigin 1 2 3 0 0 1 0.5", false});
  r.push_back({S::handle_setHapticScale_message, bytes(F::encode_setHapticScale(b, 2)), "setHapticScale 2", false});
  r.push_back({S::handle_setSceneOrigin_message, bytes(F::encode_setSceneOrigin(b, v3, axis, 0.25f)), "setSceneOrigin 1 2 3 0 0 1 0.25", false});
  // 0xFFFF widens to -1.
  r.push_back({S::handle_setObjectIsTouchable_message, bytes(F::encode_setObjectIsTouchable(b, 6, -1)), "setObjectIsTouchable 6 -1", false});
  r.push_back({S::handle_clearTrimesh_message, bytes(F::encode_clearTrimesh(b, 6)), "clearTrimesh 6", false});
  return r;
}

// With every operation succeeding, each handler returns 0, makes exactly one call with the encoded
// values and prints nothing.
TEST_F(ForceServerTest, EachRequestReachesItsOperationWithItsValues) {
  for (const Row &row : rows()) {
    SCOPED_TRACE(row.call);
    device_->calls.clear();
    EXPECT_EQ(call(row.handler, row.payload.data(), static_cast<dulo_int32>(row.payload.size())),
              0);
    EXPECT_EQ(device_->calls, std::vector<std::string>{row.call});
  }
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(ForceServerTest, AFalseResultIsPrintedOnceOnlyForTheCheckedRows) {
  // From here on every operation fails; only the checked rows may react.
  device_->result = false;
  for (const Row &row : rows()) {
    SCOPED_TRACE(row.call);
    g_lines.clear();
    const int r = call(row.handler, row.payload.data(), static_cast<dulo_int32>(row.payload.size()));
    // The operation name is the first word of the expected line, such as "setVertex" from
    // "setVertex 0 7 0.5 -1 2".
    const std::string op = std::string(row.call).substr(0, std::string(row.call).find(' '));
    if (row.checked) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(g_lines, std::vector<std::string>{"dulo_Phantom: error in trimesh::" + op + "\n"});
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(g_lines.empty());
    }
  }
}

TEST_F(ForceServerTest, APayloadThatDoesNotDecodeCallsNothing) {
  for (const Row &row : rows()) {
    SCOPED_TRACE(row.call);
    const std::string op = std::string(row.call).substr(0, std::string(row.call).find(' '));
    // Each payload is tried one byte short and one byte long; a 12-byte payload is sent as 11 and
    // as 13 bytes.
    for (const std::string &bad : {row.payload.substr(0, row.payload.size() - 1), row.payload + "x"}) {
      g_lines.clear();
      device_->calls.clear();
      EXPECT_EQ(call(row.handler, bad.data(), static_cast<dulo_int32>(bad.size())), -1);
      EXPECT_TRUE(device_->calls.empty());
      // Exactly one diagnostic line must be printed, and its byte count is the length actually
      // sent.
      ASSERT_EQ(g_lines.size(), 1u);
      EXPECT_EQ(g_lines[0], "dulo_Phantom: malformed " + op + " request (" +
                                std::to_string(bad.size()) + " bytes); ignored\n");
    }
  }
}

TEST_F(ForceServerTest, RequestsFromAClientArriveOverTheConnection) {
  // A client on the same loopback connection, so its requests reach the device's registered
  // handlers.
  dulo_ForceDevice_Remote client("Phantom@localhost", c_);
  const dulo_float32 pos[3] = {0.5f, 0, 0};
  client.addObject(3, -1);
  client.setObjectPosition(3, pos);
  // false is sent as 0, which the recorder logs as "setObjectIsTouchable 3 0".
  client.setObjectIsTouchable(3, false);
  // A few connection passes deliver the queued requests, which must then arrive in the order sent.
  for (int i = 0; i < 3; ++i) c_->mainloop(nullptr);
  EXPECT_EQ(device_->calls, (std::vector<std::string>{"addObject 3 -1",
                                                      "setObjectPosition 3 0.5 0 0",
                                                      "setObjectIsTouchable 3 0"}));
}

TEST(ForceServerRegistration, WithoutAConnectionEveryRegistrationFails) {
  std::vector<std::string> lines;
  void *old_user;
  // The lambda captures nothing, so it converts to the sink's function-pointer type; userdata
  // carries the local list.
  auto old = dulo_set_diagnostic_sink(
      [](void *u, const char *t) { static_cast<std::vector<std::string> *>(u)->push_back(t); },
      &lines, &old_user);
  {
    // With a null connection, each of the nineteen registrations fails and the device keeps no
    // connection.
    Recorder device(nullptr);
    EXPECT_EQ(device.connection, nullptr);
  }
  dulo_set_diagnostic_sink(old, old_user);
  int cant = 0;
  // Only exact "can't register handler" lines are counted, so any other diagnostics do not affect
  // the count of 19.
  for (const std::string &l : lines) cant += l == "dulo_Phantom:can't register handler\n";
  EXPECT_EQ(cant, 19);
}

}  // namespace
