// Shared integers over real TCP: assignments from every side at once end in
// one sequence on every copy, the serializer role moves on request and comes
// back to the server when a serializing client leaves, stale and malformed
// messages are dropped, unsupported modes and policies refused.
#include "core/shared_int.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"

using dulo_devtest::ExactBytes;

namespace {

// Records one entry per handler call, with the value and its is_local flag at the same index of
// the two vectors.
struct Seen {
  std::vector<dulo_int32> values;
  std::vector<bool> local;
};
// Change handler that appends to the Seen passed as userdata; it returns 0 because the object
// ignores the result.
int record(void *u, dulo_int32 value, bool is_local) {
  auto *s = static_cast<Seen *>(u);
  s->values.push_back(value);
  s->local.push_back(is_local);
  return 0;
}

// Diagnostic lines caught by sink during fixture tests; TearDown clears them so each test counts
// only its own lines.
std::vector<std::string> g_lines;
void sink(void *, const char *text) { g_lines.push_back(text); }

// One copy under test. Only remotes set owns, because the fixture's TearDown releases the server
// connection itself.
struct Copy {
  std::unique_ptr<dulo_Shared_int32> object;
  dulo_Connection *connection = nullptr;
  bool owns = false;
  Seen seen;
  // The object goes first, so it is gone before the connection it was bound to loses this
  // reference.
  ~Copy() {
    object.reset();
    if (owns && connection != nullptr) connection->removeReference();
  }
};

class SharedIntTest : public ::testing::Test {
 protected:
  // Routes diagnostics to sink, opens a server on a free port and binds a server copy named "a" in
  // serialized mode, with its handler registered before binding.
  void SetUp() override {
    old_sink_ = dulo_set_diagnostic_sink(sink, nullptr, &old_user_);
    port_ = dulo_test::free_port();
    server_connection_ = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
    server.object = std::make_unique<dulo_Shared_int32_Server>("a", 0, dulo_SHARED_SERIALIZED);
    server.connection = server_connection_;
    server.object->register_handler(record, &server.seen);
    ASSERT_EQ(server.object->bindConnection(server_connection_), 0);
  }
  // Remotes go first, each dropping its object and then its connection, then the server object and
  // its connection. The time scale goes back to 1.0 because one test slows it to 0.1.
  void TearDown() override {
    remotes.clear();
    server.object.reset();
    server_connection_->removeReference();
    dulo_set_diagnostic_sink(old_sink_, old_user_);
    g_lines.clear();
    dulo_set_time_scale(1.0);
  }
  // Each remote object is also named "a", so it pairs with the server copy on this connection. The
  // returned reference stays valid as remotes grows because each Copy lives on the heap.
  Copy &add_remote() {
    remotes.push_back(std::make_unique<Copy>());
    Copy &c = *remotes.back();
    c.connection = dulo_get_connection_by_name(("a@localhost:" + std::to_string(port_)).c_str(),
                                               nullptr, nullptr, nullptr, nullptr, nullptr, true);
    c.owns = true;
    c.object = std::make_unique<dulo_Shared_int32_Remote>("a", 0, dulo_SHARED_SERIALIZED);
    c.object->register_handler(record, &c.seen);
    EXPECT_EQ(c.object->bindConnection(c.connection), 0);
    return c;
  }
  // One service round without waiting, from the null timeout, for the server and for each remote
  // that still has its object; a remote reset mid-test is skipped.
  void pass() {
    server.object->mainloop(nullptr);
    for (auto &r : remotes) {
      if (r->object) r->object->mainloop(nullptr);
    }
  }
  // Polls pass() with 1 ms sleeps until done() holds or ms of steady-clock time pass. A condition
  // that is always false turns it into "run for ms milliseconds".
  bool run_until(const std::function<bool()> &done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pass();
      if (done()) return true;
      dulo_SleepMsecs(1);
    }
    return done();
  }
  // Every copy has seen the same sequence, of `n` values.
  bool agree(size_t n) {
    // Remotes whose object was reset are left out, and the length check on the server stops two
    // equally short sequences from passing.
    for (auto &r : remotes) {
      if (r->object && r->seen.values != server.seen.values) return false;
    }
    return server.seen.values.size() == n;
  }
  // Remotes take the server's state when they connect: forget that.
  void clear_seen() {
    server.seen = Seen();
    for (auto &r : remotes) r->seen = Seen();
  }

  Copy server;
  std::vector<std::unique_ptr<Copy>> remotes;
  int port_ = 0;
  dulo_Connection *server_connection_ = nullptr;
  dulo_diagnostic_sink old_sink_ = nullptr;
  void *old_user_ = nullptr;
};

// Both forms are big-endian. A value is 4 bytes each of value, epoch and number, then the 64-bit
// id high word first, so -3 encodes as ff ff ff fd. An update is value, an 8-byte origin, then
// flags with bit 0 set for relayed.
TEST(SharedIntWire, Forms) {
  char buf[20];
  dulo_SharedValue v;
  v.value = -3;
  v.epoch = 1;
  v.number = 2;
  v.id = 0x0102030405060708ull;
  ASSERT_EQ(dulo_encode_shared_value(buf, v), 20);
  EXPECT_EQ(dulo_devtest::hex(buf, 20),
            "ff ff ff fd 00 00 00 01 00 00 00 02 01 02 03 04 05 06 07 08");
  dulo_SharedUpdate u;
  u.value = 3;
  u.origin = 9;
  u.relayed = true;
  ASSERT_EQ(dulo_encode_shared_update(buf, u), 16);
  EXPECT_EQ(dulo_devtest::hex(buf, 16), "00 00 00 03 00 00 00 00 00 00 00 09 00 00 00 01");
  buf[15] = 2;  // only the relayed bit is defined
  EXPECT_EQ(dulo_decode_shared_update(buf, 16, &u), -1);
  // Lengths just around the 16-byte and 20-byte forms: each must be refused, because only the
  // exact length decodes.
  for (int n : {0, 15, 17, 19, 21}) {
    ExactBytes bytes(std::string(static_cast<size_t>(n), '\0'));
    EXPECT_EQ(dulo_decode_shared_update(bytes.data(), bytes.len(), &u), -1) << n;
    if (n != 16) {
      EXPECT_EQ(dulo_decode_shared_value(bytes.data(), bytes.len(), &v), -1) << n;
    }
  }
}

// Mode 1 makes bindConnection fail, yet assignment still stores the value locally. Policy 3 is
// refused, and so is policy 2 without a callback. A 200-byte name is over the 127-byte limit. The
// test pins exactly six diagnostic lines.
TEST(SharedIntLocal, UnsupportedModesAndPoliciesAreRefused) {
  std::vector<std::string> lines;
  dulo_diagnostic_sink old;
  void *old_user;
  old = dulo_set_diagnostic_sink([](void *u, const char *t) {
    static_cast<std::vector<std::string> *>(u)->push_back(t);
  }, &lines, &old_user);
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  dulo_Shared_int32_Server s("a", 4, 1);
  EXPECT_EQ(s.bindConnection(c), -1);
  s = 5;  // a local value still
  EXPECT_EQ(s.value(), 5);
  dulo_Shared_int32_Remote r("b", 0, dulo_SHARED_SERIALIZED);
  EXPECT_EQ(r.setSerializerPolicy(3), -1);
  EXPECT_EQ(r.setSerializerPolicy(dulo_SHARED_POLICY_CALLBACK), -1);
  EXPECT_EQ(r.setSerializerPolicy(dulo_SHARED_POLICY_ACCEPT), 0);
  dulo_Shared_int32_Remote long_name(std::string(200, 'n').c_str(), 0, dulo_SHARED_SERIALIZED);
  EXPECT_EQ(long_name.bindConnection(c), -1);
  EXPECT_EQ(lines.size(), 6u);
  c->removeReference();
  dulo_set_diagnostic_sink(old, old_user);
}

// The 50 ms run lets the server's initial state reach the remote before clear_seen forgets it. The
// server, as serializer, orders its own 3 at once, and the remote's -3 comes later, so both copies
// see 3 then -3. Each copy sees its own value as local: the server at once, the remote when the
// serializer's answer returns.
TEST_F(SharedIntTest, BothSidesAtOnceAgree) {
  Copy &r = add_remote();
  ASSERT_TRUE(run_until([&] { return r.connection->connected(); }));
  run_until([] { return false; }, 50);
  clear_seen();
  *server.object = 3;
  *r.object = -3;
  EXPECT_EQ(server.object->value(), 3);  // the serializer takes it at once
  ASSERT_TRUE(run_until([&] { return agree(2); }));
  EXPECT_EQ(server.seen.values, (std::vector<dulo_int32>{3, -3}));
  EXPECT_EQ(server.seen.local, (std::vector<bool>{true, false}));
  EXPECT_EQ(r.seen.local, (std::vector<bool>{false, true}));
  EXPECT_EQ(r.object->value(), -3);
}

// Seed 7 makes the choice of copy reproducible. A pass() after roughly one assignment in four
// leaves updates in flight while others assign. Under policy 1 all 90 are accepted, so agree(90)
// demands the full sequence on every copy.
TEST_F(SharedIntTest, ManyAssignmentsFromEverySideEndInOneSequence) {
  Copy &r1 = add_remote();
  Copy &r2 = add_remote();
  ASSERT_TRUE(run_until([&] { return r1.connection->connected() && r2.connection->connected(); }));
  run_until([] { return false; }, 50);
  clear_seen();
  std::mt19937 random(7);
  dulo_Shared_int32 *copies[] = {server.object.get(), r1.object.get(), r2.object.get()};
  for (int i = 0; i < 90; ++i) {
    *copies[random() % 3] = i;
    if (random() % 4 == 0) pass();
  }
  ASSERT_TRUE(run_until([&] { return agree(90); }));
  EXPECT_EQ(r1.object->value(), server.object->value());
  EXPECT_EQ(r2.object->value(), server.object->value());
}

TEST_F(SharedIntTest, TheSerializerRoleMovesAndAllStillAgree) {
  Copy &r1 = add_remote();
  Copy &r2 = add_remote();
  ASSERT_TRUE(run_until([&] { return r1.connection->connected() && r2.connection->connected(); }));
  run_until([] { return false; }, 50);
  clear_seen();
  // The claim goes through the server, which announces r1. After that, r1 applies its own
  // assignments at once, while those of the server and r2 reach it only through the server's
  // relay.
  r1.object->becomeSerializer();
  ASSERT_TRUE(run_until([&] { return r1.object->isSerializer(); }));
  EXPECT_FALSE(server.object->isSerializer());
  *r1.object = 1;
  EXPECT_EQ(r1.object->value(), 1);
  *server.object = 2;
  *r2.object = 3;
  ASSERT_TRUE(run_until([&] { return agree(3); }));
  // A second handover, with assignments in flight across it.
  *server.object = 4;
  r2.object->becomeSerializer();
  *r1.object = 5;
  *server.object = 6;
  ASSERT_TRUE(run_until([&] { return r2.object->isSerializer() && agree(6); }));
  EXPECT_FALSE(r1.object->isSerializer());
  EXPECT_EQ(server.object->value(), r2.object->value());
}

TEST_F(SharedIntTest, TheServerTakesTheRoleBackWhenTheSerializerLeaves) {
  // Scaled time shortens the wait for the hand-over answer that r1, being gone, never sends.
  dulo_set_time_scale(0.1);
  Copy &r1 = add_remote();
  Copy &r2 = add_remote();
  ASSERT_TRUE(run_until([&] { return r1.connection->connected() && r2.connection->connected(); }));
  run_until([] { return false; }, 50);
  r1.object->becomeSerializer();
  ASSERT_TRUE(run_until([&] { return r1.object->isSerializer(); }));
  // r1 leaves as a killed process would.
  r1.object.reset();
  r1.connection->removeReference();
  r1.connection = nullptr;
  ASSERT_TRUE(run_until([&] { return server.object->isSerializer(); }, 3000));
  clear_seen();
  *r2.object = 11;
  ASSERT_TRUE(run_until([&] { return server.object->value() == 11 && r2.object->value() == 11; }));
}

// The callback accepts only non-negative proposals. -1 and -2 are refused and change nothing
// anywhere, so both copies see just {8}. The extra 50 ms run gives any refused value time to show
// up wrongly.
TEST_F(SharedIntTest, ACallbackPolicyRefusesEverywhere) {
  Copy &r = add_remote();
  ASSERT_TRUE(run_until([&] { return r.connection->connected(); }));
  run_until([] { return false; }, 50);
  clear_seen();
  ASSERT_EQ(server.object->setSerializerPolicy(
                dulo_SHARED_POLICY_CALLBACK,
                [](void *, dulo_int32 proposed, dulo_int32) { return proposed >= 0 ? 1 : 0; }),
            0);
  *r.object = -1;
  *r.object = 8;
  *server.object = -2;
  ASSERT_TRUE(run_until([&] { return agree(1); }));
  run_until([] { return false; }, 50);
  EXPECT_EQ(server.seen.values, (std::vector<dulo_int32>{8}));
  EXPECT_EQ(r.seen.values, (std::vector<dulo_int32>{8}));
}

TEST_F(SharedIntTest, StaleAndMalformedMessagesAreDropped) {
  Copy &r = add_remote();
  ASSERT_TRUE(run_until([&] { return r.connection->connected(); }));
  run_until([] { return false; }, 50);
  *server.object = 1;
  ASSERT_TRUE(run_until([&] { return r.object->value() == 1; }));
  clear_seen();
  // From the client's side: a short update, a value from an epoch long
  // gone, a claim without an id.
  char buf[20];
  dulo_SharedValue old;
  old.value = 99;
  old.epoch = 1000;
  old.number = 5000;
  old.id = 1;
  dulo_encode_shared_value(buf, old);
  dulo_devtest::pack_raw(r.connection, "dulo_Shared_int32 Update", "a", "xx");
  dulo_devtest::pack_raw(r.connection, "dulo_Shared_int32 Value", "a", std::string(buf, 20));
  dulo_devtest::pack_raw(r.connection, "dulo_Shared_int32 Claim", "a", std::string(16, '\0'));
  run_until([] { return false; }, 100);
  EXPECT_EQ(server.object->value(), 1);
  EXPECT_TRUE(server.object->isSerializer());
  EXPECT_TRUE(server.seen.values.empty());
  *r.object = 2;
  ASSERT_TRUE(run_until([&] { return agree(1); }));
  int malformed = 0;
  for (const std::string &l : g_lines) {
    malformed += l.find("dulo_Shared_int32_Server: dropped a malformed") != std::string::npos;
  }
  // Exactly one diagnostic line reports a malformed drop by the server.
  EXPECT_EQ(malformed, 1);
}

TEST_F(SharedIntTest, AnAssignmentBeforeTheLinkIsUpIsSentWhenItComes) {
  // No wait for the link: the value sits in the remote's pending queue and is sent when the link
  // comes up.
  Copy &r = add_remote();
  *r.object = 42;
  ASSERT_TRUE(run_until([&] { return server.object->value() == 42 && r.object->value() == 42; }));
}

}  // namespace

namespace {

TEST_F(SharedIntTest, ACopyThatLosesItsServerTakesTheNewServersValue) {
  Copy &r = add_remote();
  ASSERT_TRUE(run_until([&] { return r.connection->connected(); }));
  *server.object = 5;
  ASSERT_TRUE(run_until([&] { return r.object->value() == 5; }));
  // The server goes and another comes up on the same port with a value of
  // its own: the copy follows it, and its next assignment reaches it.
  server.object.reset();
  server_connection_->removeReference();
  server_connection_ = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
  ASSERT_TRUE(server_connection_->doing_okay());
  server.object = std::make_unique<dulo_Shared_int32_Server>("a", 9, dulo_SHARED_SERIALIZED);
  ASSERT_EQ(server.object->bindConnection(server_connection_), 0);
  ASSERT_TRUE(run_until([&] { return r.object->value() == 9; }, 5000));
  *r.object = 11;
  EXPECT_TRUE(run_until([&] { return server.object->value() == 11 && r.object->value() == 11; }));
}

}  // namespace
