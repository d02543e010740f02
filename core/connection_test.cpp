// Connections without a network: local delivery, names, handlers, limits,
// reference counting, and the names a connection accepts.
#include "core/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Each delivered message appends to all three vectors, so index i in types, senders and payloads
// describes the same call, in delivery order.
struct Seen {
  std::vector<dulo_int32> types;
  std::vector<dulo_int32> senders;
  std::vector<std::string> payloads;
};

// Builds the payload from buffer and payload_len rather than as a C string, so it needs no
// terminator and keeps embedded zeros. Returns 0, the success value; failing_handler below shows
// what -1 does.
int record(void *userdata, dulo_HANDLERPARAM p) {
  auto *seen = static_cast<Seen *>(userdata);
  seen->types.push_back(p.type);
  seen->senders.push_back(p.sender);
  seen->payloads.emplace_back(p.buffer, static_cast<size_t>(p.payload_len));
  return 0;
}

// Wall-clock time, used only as the timestamp that pack_message requires.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Sends the text without a terminating zero, as reliable. Returns pack_message's result, which the
// tests read as 0 when queued and -1 when refused.
int pack(dulo_Connection *c, dulo_int32 type, dulo_int32 sender, const std::string &text) {
  return c->pack_message(static_cast<dulo_uint32>(text.size()), now(), type, sender, text.data(),
                         dulo_CONNECTION_RELIABLE);
}

// Each test gets a fresh "loopback:" server connection, which needs no network, with one message
// type and one sender already registered.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = dulo_create_server_connection("loopback:");
    ASSERT_NE(c, nullptr);
    type = c->register_message_type("Test type");
    sender = c->register_sender("Test sender");
  }
  // If the ASSERT in SetUp failed, c is still null and there is no reference to drop.
  void TearDown() override {
    if (c != nullptr) c->removeReference();
  }
  dulo_Connection *c = nullptr;
  dulo_int32 type = -1;
  dulo_int32 sender = -1;
};

// A healthy loopback connection counts as connected and its mainloop returns 0; the not-okay
// connections further down return -1.
TEST_F(LoopbackTest, IsOkayAndConnected) {
  EXPECT_TRUE(c->doing_okay());
  EXPECT_TRUE(c->connected());
  EXPECT_EQ(c->mainloop(), 0);
}

// Registration is keyed by name, so repeating a name gives back the same id. Lookups of ids that
// were never handed out give nullptr. Null and empty names are refused with -1. A name of 255
// characters is accepted and one of 256 is refused.
TEST_F(LoopbackTest, SameNameSameIdAndNamesReadBack) {
  EXPECT_EQ(c->register_message_type("Test type"), type);
  EXPECT_EQ(c->register_sender("Test sender"), sender);
  EXPECT_NE(c->register_message_type("Other"), type);
  EXPECT_STREQ(c->message_type_name(type), "Test type");
  EXPECT_STREQ(c->sender_name(sender), "Test sender");
  EXPECT_EQ(c->message_type_name(9999), nullptr);
  EXPECT_EQ(c->sender_name(-5), nullptr);
  EXPECT_EQ(c->register_sender(nullptr), -1);
  EXPECT_EQ(c->register_sender(""), -1);
  EXPECT_EQ(c->register_message_type(std::string(256, 'x').c_str()), -1);
  EXPECT_GE(c->register_message_type(std::string(255, 'x').c_str()), 0);
}

// pack only queues. Delivery happens in mainloop, in pack order, and each queued message is
// consumed, so a second mainloop delivers nothing more.
TEST_F(LoopbackTest, DeliversInMainloopInOrder) {
  Seen seen;
  ASSERT_EQ(c->register_handler(type, record, &seen), 0);
  ASSERT_EQ(pack(c, type, sender, "one"), 0);
  ASSERT_EQ(pack(c, type, sender, "two"), 0);
  EXPECT_TRUE(seen.payloads.empty()) << "delivery happens inside mainloop only";
  c->mainloop();
  EXPECT_EQ(seen.payloads, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(seen.senders, (std::vector<dulo_int32>{sender, sender}));
  c->mainloop();
  EXPECT_EQ(seen.payloads.size(), 2u) << "each message once";
}

// Three filters: by type, by sender with dulo_ANY_TYPE, and none. "a" (type, sender) reaches
// by_type and any. "b" (other_type, other_sender) reaches by_sender and any. "c" (type,
// other_sender) matches all three.
TEST_F(LoopbackTest, FiltersByTypeAndSender) {
  const dulo_int32 other_type = c->register_message_type("Other type");
  const dulo_int32 other_sender = c->register_sender("Other sender");
  Seen by_type, by_sender, any;
  c->register_handler(type, record, &by_type);
  c->register_handler(dulo_ANY_TYPE, record, &by_sender, other_sender);
  c->register_handler(dulo_ANY_TYPE, record, &any);
  pack(c, type, sender, "a");
  pack(c, other_type, other_sender, "b");
  pack(c, type, other_sender, "c");
  c->mainloop();
  EXPECT_EQ(by_type.payloads, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(by_sender.payloads, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(any.payloads, (std::vector<std::string>{"a", "b", "c"}));
}

// The buffer is 64002 bytes so every length tried can be read. Lengths up to 64000 are accepted
// and 64001 or more are refused. A zero length is accepted even with a null buffer.
TEST_F(LoopbackTest, PayloadLimits) {
  std::vector<char> zeros(64002, 0);
  EXPECT_EQ(c->pack_message(32000, now(), type, sender, zeros.data(), 1), 0);
  EXPECT_EQ(c->pack_message(32002, now(), type, sender, zeros.data(), 1), 0);
  EXPECT_EQ(c->pack_message(64000, now(), type, sender, zeros.data(), 1), 0);
  EXPECT_EQ(c->pack_message(64001, now(), type, sender, zeros.data(), 1), -1);
  EXPECT_EQ(c->pack_message(64002, now(), type, sender, zeros.data(), 1), -1);
  EXPECT_EQ(c->pack_message(0, now(), type, sender, nullptr, 1), 0);
}

// Type and sender ids must already be registered, both for packing and for filtering handlers. A
// null callback is refused, and so is unregistering a handler that was never registered.
TEST_F(LoopbackTest, RefusesUnregisteredIds) {
  EXPECT_EQ(pack(c, 4000, sender, "x"), -1);
  EXPECT_EQ(pack(c, type, 4000, "x"), -1);
  EXPECT_EQ(pack(c, -1, sender, "x"), -1);
  Seen seen;
  EXPECT_EQ(c->register_handler(4000, record, &seen), -1);
  EXPECT_EQ(c->register_handler(type, record, &seen, 4000), -1);
  EXPECT_EQ(c->register_handler(type, nullptr, &seen), -1);
  EXPECT_EQ(c->unregister_handler(type, record, &seen), -1);
}

// Handlers that change the handler table and pack while being called.
struct Juggler {
  dulo_Connection *c;
  dulo_int32 type;
  dulo_int32 sender;
  // What late_handler receives: only messages delivered after the first juggling call registered
  // it.
  Seen late;
  // Counts calls of juggling_handler, which removes itself on the first call, so anything above 1
  // means it was called after unregistering.
  int calls = 0;
};

// Records into the Juggler's own Seen so that its calls can be told apart from juggling_handler's.
int late_handler(void *userdata, dulo_HANDLERPARAM p) {
  return record(&static_cast<Juggler *>(userdata)->late, p);
}

int juggling_handler(void *userdata, dulo_HANDLERPARAM p) {
  auto *j = static_cast<Juggler *>(userdata);
  ++j->calls;
  if (j->calls == 1) {
    // A new handler waits for the next message; a packed message for the
    // next pass; unregistering oneself stops further calls.
    j->c->register_handler(j->type, late_handler, j);
    pack(j->c, j->type, j->sender, "from handler");
    j->c->unregister_handler(j->type, juggling_handler, j);
  }
  return 0;
}

// Trace: "first" reaches juggling_handler (calls becomes 1), which registers late_handler, packs
// "from handler" and removes itself. "second", in the same pass, reaches only late_handler. "from
// handler" waits for the second mainloop, so late ends with {"second", "from handler"} and calls
// stays 1.
TEST_F(LoopbackTest, HandlersMayRegisterUnregisterAndPack) {
  Juggler j{c, type, sender, {}, 0};
  c->register_handler(type, juggling_handler, &j);
  pack(c, type, sender, "first");
  pack(c, type, sender, "second");
  c->mainloop();
  EXPECT_EQ(j.calls, 1);
  EXPECT_EQ(j.late.payloads, (std::vector<std::string>{"second"}));
  c->mainloop();
  EXPECT_EQ(j.calls, 1);
  EXPECT_EQ(j.late.payloads, (std::vector<std::string>{"second", "from handler"}));
}

// Shared by both handlers. calls counts only victim_handler's calls.
struct Victim {
  dulo_Connection *c;
  dulo_int32 type;
  int calls = 0;
};

int victim_handler(void *userdata, dulo_HANDLERPARAM) {
  ++static_cast<Victim *>(userdata)->calls;
  return 0;
}

int killer_handler(void *userdata, dulo_HANDLERPARAM) {
  // Unregisters (as a destructor would) a handler that comes later in the
  // same list: it must not be called for this message.
  auto *v = static_cast<Victim *>(userdata);
  v->c->unregister_handler(v->type, victim_handler, v);
  return 0;
}

// killer_handler is registered first, so it runs first for the message. It removes victim_handler
// before victim_handler's turn in the same pass, and calls stays 0.
TEST_F(LoopbackTest, HandlerUnregisteredByAnEarlierOneIsNotCalled) {
  Victim v{c, type, 0};
  c->register_handler(type, killer_handler, &v);
  c->register_handler(type, victim_handler, &v);
  pack(c, type, sender, "x");
  c->mainloop();
  EXPECT_EQ(v.calls, 0);
}

// Fails for every message it is given.
int failing_handler(void *, dulo_HANDLERPARAM) { return -1; }

// Both messages still reach record after the failing handler. stderr names the type, and find
// equal to rfind shows it is named in exactly one report, although the handler failed twice.
TEST_F(LoopbackTest, FailingHandlerIsReportedAndIgnored) {
  Seen seen;
  c->register_handler(type, failing_handler, nullptr);
  c->register_handler(type, record, &seen);
  pack(c, type, sender, "x");
  pack(c, type, sender, "y");
  testing::internal::CaptureStderr();
  c->mainloop();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen.payloads.size(), 2u);
  EXPECT_NE(err.find("Test type"), std::string::npos) << err;
  EXPECT_EQ(err.find("Test type"), err.rfind("Test type")) << "reported once: " << err;
}

struct Releaser {
  dulo_Connection *c;
  int calls = 0;
};

int release_handler(void *userdata, dulo_HANDLERPARAM) {
  auto *r = static_cast<Releaser *>(userdata);
  if (++r->calls == 1) r->c->removeReference();  // the last one, inside mainloop
  return 0;
}

// No fixture here, because the handler drops the only reference and a TearDown would release the
// connection a second time. The free waits until mainloop returns, so "b" is still delivered in
// the same pass.
TEST(LoopbackLifetime, RemoveReferenceInsideHandlerIsDeferred) {
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  const dulo_int32 type = c->register_message_type("t");
  const dulo_int32 sender = c->register_sender("s");
  Releaser r{c, 0};
  c->register_handler(type, release_handler, &r);
  pack(c, type, sender, "a");
  pack(c, type, sender, "b");
  c->mainloop();  // frees the connection on its way out (ASan checks)
  EXPECT_EQ(r.calls, 2) << "the pass in progress completes";
}

// The state reentrant_handler needs in order to pack and run mainloop from inside a delivery.
struct Reentrant {
  dulo_Connection *c;
  dulo_int32 type;
  dulo_int32 sender;
  int calls = 0;
};

int reentrant_handler(void *userdata, dulo_HANDLERPARAM) {
  auto *r = static_cast<Reentrant *>(userdata);
  if (++r->calls == 1) {
    pack(r->c, r->type, r->sender, "packed inside");
    EXPECT_EQ(r->c->mainloop(), 0);  // only sends; delivers nothing here
    EXPECT_EQ(r->calls, 1);
  }
  return 0;
}

// The nested mainloop delivers nothing, so "packed inside" stays queued. The outer pass ends with
// calls at 1, and the next mainloop delivers the queued message, making it 2.
TEST_F(LoopbackTest, MainloopCalledFromAHandlerDoesNotRecurse) {
  Reentrant r{c, type, sender, 0};
  c->register_handler(type, reentrant_handler, &r);
  pack(c, type, sender, "first");
  c->mainloop();
  EXPECT_EQ(r.calls, 1);
  c->mainloop();
  EXPECT_EQ(r.calls, 2);
}

// With nothing queued, a 100 ms time-out blocks for at least about 90 ms. With a message queued,
// mainloop delivers it and returns within 50 ms.
TEST_F(LoopbackTest, TimeoutWaitsOnlyWhenIdle) {
  using Clock = std::chrono::steady_clock;
  const timeval wait{0, 100000};
  auto t0 = Clock::now();
  c->mainloop(&wait);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(90));
  Seen seen;
  c->register_handler(type, record, &seen);
  pack(c, type, sender, "x");
  t0 = Clock::now();
  c->mainloop(&wait);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
  EXPECT_EQ(seen.payloads.size(), 1u);
  t0 = Clock::now();
  c->mainloop();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50)) << "a null time-out never waits";
}

// Copies the part before '@', or the whole name when there is none, into out, and needs room for
// the terminator. With 16 bytes, 15 characters fit and 16 give -1; "A_very_long_device_name" has
// 23.
TEST(ConnectionNames, DevicePart) {
  char out[16];
  EXPECT_EQ(dulo_device_part_of_name("Tracker0@localhost", out, sizeof out), 0);
  EXPECT_STREQ(out, "Tracker0");
  EXPECT_EQ(dulo_device_part_of_name("Tracker0", out, sizeof out), 0);
  EXPECT_STREQ(out, "Tracker0");
  EXPECT_EQ(dulo_device_part_of_name("A_very_long_device_name@host", out, sizeof out), -1);
  EXPECT_EQ(dulo_device_part_of_name("0123456789abcde@h", out, sizeof out), 0);
  EXPECT_EQ(dulo_device_part_of_name("0123456789abcdef@h", out, sizeof out), -1);
}

// Each of these names gives null: null, a port that is not a number, a port above 65535, a host
// under the reserved .invalid domain, "file:" with no path, and a file URL with an empty path.
// Only the message for "file:" is checked.
TEST(ConnectionNames, UnusableClientNamesGiveNull) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(dulo_get_connection_by_name(nullptr), nullptr);
  EXPECT_EQ(dulo_get_connection_by_name("Tracker0@localhost:notaport"), nullptr);
  EXPECT_EQ(dulo_get_connection_by_name("Tracker0@localhost:70000"), nullptr);
  EXPECT_EQ(dulo_get_connection_by_name("Tracker0@no-such-host.invalid"), nullptr);
  EXPECT_EQ(dulo_get_connection_by_name("file:"), nullptr);
  EXPECT_EQ(dulo_get_connection_by_name("Tracker0@file://"), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("dulo_get_connection_by_name: cannot use 'file:': no file named"),
            std::string::npos)
      << err;
}

// A log that cannot be read still gives an object, which the caller must release. It reports not
// okay, has no file connection, and its mainloop returns -1.
TEST(ConnectionNames, UnreadableFileIsNotOkay) {
  for (const char *name : {"file:/nonexistent/x.dulo", "Tracker0@file:///nonexistent/x.dulo"}) {
    testing::internal::CaptureStderr();
    dulo_Connection *c = dulo_get_connection_by_name(name);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(c, nullptr) << name;
    EXPECT_FALSE(c->doing_okay());
    EXPECT_EQ(c->get_File_Connection(), nullptr);
    EXPECT_EQ(c->mainloop(), -1);
    EXPECT_NE(err.find("dulo_File_Connection: cannot read the log '/nonexistent/x.dulo'"),
              std::string::npos)
        << err;
    c->removeReference();
  }
}

// Port 99999 is out of range, yet an object comes back. Registering names still works on it, but
// pack refuses with -1. stderr is captured only to keep the output quiet.
TEST(ConnectionNames, BadServerNameIsNotOkay) {
  testing::internal::CaptureStderr();
  dulo_Connection *c = dulo_create_server_connection(":99999");
  testing::internal::GetCapturedStderr();
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->doing_okay());
  EXPECT_EQ(c->mainloop(), -1);
  const dulo_int32 t = c->register_message_type("t");
  const dulo_int32 s = c->register_sender("s");
  EXPECT_EQ(pack(c, t, s, "x"), -1);
  c->removeReference();
}

}  // namespace
