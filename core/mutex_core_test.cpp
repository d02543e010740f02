// Server-arbitrated mutexes over real TCP: one grant among simultaneous
// requests, releases by the holder only, a departed holder's mutex freed,
// malformed and stray messages dropped.
#include "core/mutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"

using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Counts of the callbacks one client's copy has fired. The tests wait on these counts, because
// callbacks run only from inside that copy's mainloop().
struct Events {
  int granted = 0, denied = 0, released = 0;
};
// Each handler bumps its own counter through the user data it was registered with. The comma
// expression yields 0, a result the mutex ignores.
int on_granted(void *u) { return ++static_cast<Events *>(u)->granted, 0; }
int on_denied(void *u) { return ++static_cast<Events *>(u)->denied, 0; }
int on_released(void *u) { return ++static_cast<Events *>(u)->released, 0; }

// Collects every diagnostic line while a test runs, so the malformed-message test can count the
// server's warnings by their text. TearDown empties it.
std::vector<std::string> g_lines;
void sink(void *, const char *text) { g_lines.push_back(text); }

// A client with a connection of its own (as another process would have).
struct Client {
  // Opens a connection of its own to the bench's server. The server then sees each client's link
  // separately and can notice one of them dropping.
  Client(const Bench &bench, const char *name = "Mutex0") {
    connection = dulo_get_connection_by_name(bench.client_name(name).c_str(), nullptr, nullptr,
                                             nullptr, nullptr, nullptr, true);
    remote = std::make_unique<dulo_Mutex_Remote>(name, connection);
    remote->addRequestGrantedCallback(&events, on_granted);
    remote->addRequestDeniedCallback(&events, on_denied);
    remote->addReleaseCallback(&events, on_released);
  }
  // The remote goes first, so its destructor, which gives back a hold, still runs while the
  // connection exists.
  ~Client() {
    remote.reset();
    if (connection != nullptr) connection->removeReference();
  }
  // Leaves as a killed process would: no release, the link just closes.
  void vanish() {
    // Nulling the remote's connection first leaves its destructor no link to send a release on.
    // Dropping the reference then closes the link, which the server sees as a drop.
    remote->connection = nullptr;
    remote.reset();
    connection->removeReference();
    connection = nullptr;
  }
  dulo_Connection *connection;
  std::unique_ptr<dulo_Mutex_Remote> remote;
  Events events;
};

class MutexTest : public ::testing::Test {
 protected:
  // The server arbitrates "Mutex0" on the bench's server side; each Client connects to it on its
  // own link.
  MutexTest() : bench(Transport::kTcp), server("Mutex0", bench.server()) {}
  // Routes diagnostics into g_lines, keeping the previous sink and its user data so TearDown can
  // restore them.
  void SetUp() override { old_sink_ = dulo_set_diagnostic_sink(sink, nullptr, &old_user_); }
  void TearDown() override {
    dulo_set_diagnostic_sink(old_sink_, old_user_);
    g_lines.clear();
  }
  // Drives the server and every client that still has a remote until done() holds or `ms` pass. A
  // vanished client has a null remote and gets no more passes.
  bool run_until(const std::function<bool()> &done, std::vector<Client *> clients, int ms = 3000) {
    std::vector<dulo_BaseClass *> objects{&server};
    for (Client *c : clients) {
      if (c->remote) objects.push_back(c->remote.get());
    }
    return bench.run_until(done, objects, ms);
  }
  // True once every client's link reports connected. A request made before this point is denied.
  bool up(std::vector<Client *> clients) {
    return run_until(
        [&] {
          for (Client *c : clients) {
            if (!c->connection->connected()) return false;
          }
          return true;
        },
        clients);
  }

  Bench bench;
  dulo_Mutex_Server server;
  dulo_diagnostic_sink old_sink_ = nullptr;
  void *old_user_ = nullptr;
};

// Encoding is big-endian, so 0x0102030405060708 becomes bytes 01 through 08. Payloads of 0, 7 and
// 9 bytes each fail and leave `id` at its prior 5.
TEST(MutexWire, OwnerIdBytes) {
  char buf[8];
  ASSERT_EQ(dulo_encode_owner_id(buf, 0x0102030405060708ull), 8);
  EXPECT_EQ(dulo_devtest::hex(buf, 8), "01 02 03 04 05 06 07 08");
  for (int n : {0, 7, 9}) {
    ExactBytes bytes(std::string(static_cast<size_t>(n), '\1'));
    uint64_t id = 5;
    EXPECT_EQ(dulo_decode_owner_id(bytes.data(), bytes.len(), &id), -1) << n;
    EXPECT_EQ(id, 5u);
  }
  EXPECT_NE(dulo_random_owner_id(), dulo_random_owner_id());
}

// The server sees one request first and grants it, then denies the other because there is no
// queue. Which client wins is not fixed, so `holder` and `other` are picked from the counts.
TEST_F(MutexTest, OfTwoRequestsAtOnceOneIsGranted) {
  Client a(bench), b(bench);
  ASSERT_TRUE(up({&a, &b}));
  a.remote->request();
  b.remote->request();
  ASSERT_TRUE(run_until(
      [&] { return a.events.granted + a.events.denied + b.events.granted + b.events.denied == 2; },
      {&a, &b}));
  EXPECT_EQ(a.events.granted + b.events.granted, 1);
  EXPECT_EQ(a.events.denied + b.events.denied, 1);
  Client &holder = a.events.granted == 1 ? a : b;
  Client &other = a.events.granted == 1 ? b : a;
  EXPECT_TRUE(holder.remote->isHeldLocally());
  EXPECT_TRUE(other.remote->isHeldRemotely());
  EXPECT_FALSE(other.remote->isAvailable());

  // Another's release changes nothing; the holder's frees it for all.
  other.remote->release();
  // No event marks an ignored release, so the test runs a fixed 50 ms and then checks that the
  // server's holder is unchanged.
  bench.run_for(50, {&server, a.remote.get(), b.remote.get()});
  EXPECT_EQ(server.holder(), holder.remote->owner_id());
  holder.remote->release();
  // The server sends "Released" to every client, so the holder's own copy counts one release as
  // well.
  ASSERT_TRUE(run_until([&] { return a.events.released == 1 && b.events.released == 1; }, {&a, &b}));
  EXPECT_TRUE(a.remote->isAvailable());
  EXPECT_TRUE(b.remote->isAvailable());
  EXPECT_EQ(server.holder(), 0u);

  // Free again: the other may take it now.
  other.remote->request();
  ASSERT_TRUE(run_until([&] { return other.events.granted == 1; }, {&a, &b}));
  EXPECT_TRUE(holder.remote->isHeldRemotely());
}

// Without a link, request() only marks the denial, and the denied callback fires on the next
// mainloop() pass.
TEST_F(MutexTest, CallbacksRunOnlyInsideMainloop) {
  Client a(bench);
  // Not connected yet: the request is denied, but only in a later pass.
  a.remote->request();
  EXPECT_EQ(a.events.denied, 0);
  a.remote->mainloop();
  EXPECT_EQ(a.events.denied, 1);
}

TEST_F(MutexTest, ALateClientLearnsWhoHolds) {
  Client a(bench);
  ASSERT_TRUE(up({&a}));
  a.remote->request();
  ASSERT_TRUE(run_until([&] { return a.events.granted == 1; }, {&a}));
  Client b(bench);
  // `b` never requests; it learns of the existing hold from the server after connecting.
  ASSERT_TRUE(run_until([&] { return b.remote->isHeldRemotely(); }, {&a, &b}));
}

TEST_F(MutexTest, ADepartedHolderIsReleased) {
  // At a time scale of 0.1, the one-second answer window shrinks to its 200 ms floor of real time.
  // The whole sequence then fits well inside the 3000 ms bound.
  dulo_set_time_scale(0.1);
  Client a(bench), b(bench);
  ASSERT_TRUE(up({&a, &b}));
  a.remote->request();
  ASSERT_TRUE(run_until([&] { return b.remote->isHeldRemotely(); }, {&a, &b}));
  a.vanish();
  ASSERT_TRUE(run_until([&] { return b.events.released == 1; }, {&b}, 3000));
  EXPECT_EQ(server.holder(), 0u);
  b.remote->request();
  EXPECT_TRUE(run_until([&] { return b.events.granted == 1; }, {&b}));
  dulo_set_time_scale(1.0);
}

TEST_F(MutexTest, AHolderThatAnswersKeepsItWhenAnotherLeaves) {
  dulo_set_time_scale(0.1);
  Client a(bench), b(bench);
  ASSERT_TRUE(up({&a, &b}));
  a.remote->request();
  ASSERT_TRUE(run_until([&] { return b.remote->isHeldRemotely(); }, {&a, &b}));
  b.vanish();
  // `b` dropping makes the server check the holder. `a` answers with "Present", and 600 ms
  // outlasts the 200 ms floor, so the window has surely closed with the hold kept.
  bench.run_for(600, {&server, a.remote.get()});
  EXPECT_EQ(server.holder(), a.remote->owner_id());
  EXPECT_TRUE(a.remote->isHeldLocally());
  EXPECT_EQ(a.events.released, 0);
  dulo_set_time_scale(1.0);
}

TEST_F(MutexTest, MalformedAndStrayMessagesAreDropped) {
  Client a(bench);
  ASSERT_TRUE(up({&a}));
  a.remote->request();
  ASSERT_TRUE(run_until([&] { return a.events.granted == 1; }, {&a}));
  // Hand-made messages from a client's side: a short request, a release by
  // a stranger, a request for a mutex nobody serves.
  char id[8];
  dulo_encode_owner_id(id, 77);
  // The 3-byte payload fails decoding, which gives one "malformed request" warning. The release
  // carries id 77, which is not the holder, so it gives one "does not hold it" warning. The
  // "Nobody" request names no mutex this server serves and leaves no trace.
  ASSERT_EQ(dulo_devtest::pack_raw(a.connection, "dulo_Mutex Request", "Mutex0", "abc"), 0);
  ASSERT_EQ(dulo_devtest::pack_raw(a.connection, "dulo_Mutex Release", "Mutex0", std::string(id, 8)),
            0);
  ASSERT_EQ(dulo_devtest::pack_raw(a.connection, "dulo_Mutex Request", "Nobody", std::string(id, 8)),
            0);
  bench.run_for(100, {&server, a.remote.get()});
  EXPECT_EQ(server.holder(), a.remote->owner_id());
  EXPECT_TRUE(a.remote->isHeldLocally());
  int malformed = 0, stranger = 0;
  for (const std::string &l : g_lines) {
    malformed += l.find("malformed request") != std::string::npos;
    stranger += l.find("does not hold it") != std::string::npos;
  }
  EXPECT_EQ(malformed, 1);
  EXPECT_EQ(stranger, 1);
}

TEST_F(MutexTest, ARequestForAnUnservedNameIsDeniedAfterItsBound) {
  // No server answers "NoSuchMutex", so only the five-second bound denies the request. At a scale
  // of 0.05 that bound is 250 ms.
  dulo_set_time_scale(0.05);
  Client a(bench, "NoSuchMutex");
  ASSERT_TRUE(up({&a}));
  a.remote->request();
  EXPECT_TRUE(run_until([&] { return a.events.denied == 1; }, {&a}, 3000));
  dulo_set_time_scale(1.0);
}

TEST_F(MutexTest, AClientWhoseServerLeavesLosesItsHold) {
  // Uses a bench of its own so that the server and its bench can be destroyed mid-test. The
  // client's link then drops and its hold is lost.
  auto bench2 = std::make_unique<Bench>(Transport::kTcp);
  auto server2 = std::make_unique<dulo_Mutex_Server>("Mutex0", bench2->server());
  Client a(*bench2);
  ASSERT_TRUE(bench2->run_until([&] { return a.connection->connected(); },
                                {server2.get(), a.remote.get()}));
  a.remote->request();
  ASSERT_TRUE(bench2->run_until([&] { return a.events.granted == 1; },
                                {server2.get(), a.remote.get()}));
  server2.reset();
  bench2.reset();
  // Only `a`'s copy runs now, polled up to 200 times at 5 ms intervals (about one second) until
  // the lost link frees the mutex.
  for (int i = 0; i < 200 && a.events.released == 0; ++i) {
    a.remote->mainloop();
    dulo_SleepMsecs(5);
  }
  EXPECT_EQ(a.events.released, 1);
  EXPECT_TRUE(a.remote->isAvailable());
}

}  // namespace
