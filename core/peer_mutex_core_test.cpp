// Peer mutexes over real TCP: three peers requesting at random never hold
// at once, votes are given back after a denial, a peer that departs loses
// its votes and its hold.
#include "core/peer_mutex.h"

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

namespace {

// Counters per node, reset between phases by assigning a fresh Events.
struct Events {
  int granted = 0, denied = 0, released = 0;
};
// Each callback increments the counter its userdata points to and returns 0 through the comma
// expression.
int on_granted(void *u) { return ++static_cast<Events *>(u)->granted, 0; }
int on_denied(void *u) { return ++static_cast<Events *>(u)->denied, 0; }
int on_released(void *u) { return ++static_cast<Events *>(u)->released, 0; }

// Diagnostic sink that discards output; the tests provoke expected failures.
void quiet(void *, const char *) {}

struct Node {
  // Every node's mutex is named "M" and listens on all interfaces; all three callbacks count into
  // this node's events.
  explicit Node(int p) : port(p), mutex(std::make_unique<dulo_PeerMutex>("M", p)) {
    mutex->addRequestGrantedCallback(&events, on_granted);
    mutex->addRequestDeniedCallback(&events, on_denied);
    mutex->addReleaseCallback(&events, on_released);
  }
  std::string address() const { return "localhost:" + std::to_string(port); }
  int port;
  std::unique_ptr<dulo_PeerMutex> mutex;
  Events events;
};

class PeerMutexTest : public ::testing::Test {
 protected:
  // The old sink is saved here and restored in TearDown.
  void SetUp() override { old_sink_ = dulo_set_diagnostic_sink(quiet, nullptr, &old_user_); }
  void TearDown() override {
    dulo_set_diagnostic_sink(old_sink_, old_user_);
    // Resets the time scale that ADepartedPeerLosesItsVotesAndItsHold changes.
    dulo_set_time_scale(1.0);
  }
  // With link_all every node adds every other, so each pair is linked both ways.
  void make(int n, bool link_all = true) {
    for (int i = 0; i < n; ++i) nodes.push_back(std::make_unique<Node>(dulo_test::free_port()));
    for (int i = 0; i < n && link_all; ++i) {
      for (int j = 0; j < n; ++j) {
        if (i != j) {
          ASSERT_EQ(nodes[i]->mutex->addPeer(nodes[j]->address().c_str()), 0);
        }
      }
    }
  }
  // Runs every node (1 ms apart) until done(); checks after every pass that
  // no two nodes hold the mutex.
  bool run_until(const std::function<bool()> &done, int ms = 5000) {
    // Each pass lets every node wait up to 1 ms on its listening link.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const timeval wait{0, 1000};
    while (std::chrono::steady_clock::now() < end) {
      for (auto &n : nodes) n->mutex->mainloop(&wait);
      int holders = 0;
      for (auto &n : nodes) holders += n->mutex->isHeldLocally() ? 1 : 0;
      // A second holder both records a failure and ends the wait with false, so the caller's
      // ASSERT also fails.
      EXPECT_LE(holders, 1);
      if (holders > 1) return false;
      if (done()) return true;
    }
    // The condition is checked once more after the deadline.
    return done();
  }
  // Until every link is up a request is denied: each node asks alone until
  // granted, then releases.
  void warm_up() {
    // Each node retries up to 100 times, pausing 20 ms after a denial, then releases and waits
    // until every node sees the mutex available, so no vote or hold is left over.
    for (auto &n : nodes) {
      const int granted = n->events.granted;
      for (int tries = 0; tries < 100 && n->events.granted == granted; ++tries) {
        const int answers = n->events.granted + n->events.denied;
        n->mutex->request();
        ASSERT_TRUE(run_until([&] { return n->events.granted + n->events.denied > answers; }));
        // A condition that never holds makes run_until a plain 20 ms pause.
        if (n->events.granted == granted) run_until([] { return false; }, 20);
      }
      ASSERT_GT(n->events.granted, granted);
      n->mutex->release();
      ASSERT_TRUE(run_until([&] {
        for (auto &m : nodes) {
          if (!m->mutex->isAvailable()) return false;
        }
        return true;
      }));
    }
  }

  std::vector<std::unique_ptr<Node>> nodes;
  dulo_diagnostic_sink old_sink_ = nullptr;
  void *old_user_ = nullptr;
};

// Checks the byte layout of both forms, that a vote value of 2 is rejected, and that request
// buffers of 11 and 13 bytes fail the exact-length check.
TEST(PeerMutexWire, Forms) {
  char buf[16];
  ASSERT_EQ(dulo_encode_peer_request(buf, 0x0102030405060708ull, 9), 12);
  EXPECT_EQ(dulo_devtest::hex(buf, 12), "01 02 03 04 05 06 07 08 00 00 00 09");
  ASSERT_EQ(dulo_encode_peer_vote(buf, 1, 2, true), 16);
  EXPECT_EQ(dulo_devtest::hex(buf, 16), "00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 01");
  uint64_t id;
  dulo_uint32 r;
  bool yes;
  EXPECT_EQ(dulo_decode_peer_vote(buf, 16, &id, &r, &yes), 0);
  EXPECT_TRUE(yes);
  buf[15] = 2;  // a vote is 0 or 1
  EXPECT_EQ(dulo_decode_peer_vote(buf, 16, &id, &r, &yes), -1);
  for (int n : {11, 13}) {
    dulo_devtest::ExactBytes bytes(std::string(static_cast<size_t>(n), '\0'));
    EXPECT_EQ(dulo_decode_peer_request(bytes.data(), bytes.len(), &id, &r), -1) << n;
  }
}

// Empty, null, 300-byte and '@' names are refused; a valid address is accepted even with nothing
// listening, and a second copy of it is refused.
TEST_F(PeerMutexTest, AddPeerRefusesBadNames) {
  make(1, false);
  dulo_PeerMutex &m = *nodes[0]->mutex;
  EXPECT_EQ(m.addPeer(""), -1);
  EXPECT_EQ(m.addPeer(nullptr), -1);
  EXPECT_EQ(m.addPeer(std::string(300, 'h').c_str()), -1);
  EXPECT_EQ(m.addPeer("x@localhost:1"), -1);
  EXPECT_EQ(m.addPeer("localhost:1"), 0);
  EXPECT_EQ(m.addPeer("localhost:1"), -1);
  EXPECT_EQ(m.numPeers(), 1);
}

// With no peers the hold is taken in request() itself, while the granted and released callbacks
// run only in the following mainloop().
TEST_F(PeerMutexTest, AloneARequestIsGrantedInTheNextPass) {
  make(1);
  Node &a = *nodes[0];
  a.mutex->request();
  EXPECT_TRUE(a.mutex->isHeldLocally());
  EXPECT_EQ(a.events.granted, 0);
  a.mutex->mainloop();
  EXPECT_EQ(a.events.granted, 1);
  a.mutex->release();
  a.mutex->mainloop();
  EXPECT_EQ(a.events.released, 1);
  EXPECT_TRUE(a.mutex->isAvailable());
}

// Three fully linked nodes each ask with chance 2/3 per round from a fixed seed; run_until checks
// after every pass that at most one node holds.
TEST_F(PeerMutexTest, ThreePeersNeverHoldAtOnce) {
  make(3);
  warm_up();
  std::mt19937 random(12345);
  int grants = 0, rounds_with_two = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<int> asked;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (random() % 3 != 0) {
        nodes[i]->mutex->request();
        asked.push_back(static_cast<int>(i));
      }
    }
    if (asked.size() >= 2) ++rounds_with_two;
    std::vector<Events> before;
    for (auto &n : nodes) before.push_back(n->events);
    ASSERT_TRUE(run_until([&] {
      for (int i : asked) {
        const Events &e = nodes[static_cast<size_t>(i)]->events;
        if (e.granted + e.denied == before[static_cast<size_t>(i)].granted +
                                        before[static_cast<size_t>(i)].denied) {
          return false;
        }
      }
      return true;
    })) << "round " << round;
    for (auto &n : nodes) {
      if (n->mutex->isHeldLocally()) {
        ++grants;
        n->mutex->release();
      }
    }
    // Let the releases reach the voters before the next round.
    ASSERT_TRUE(run_until([&] {
      for (auto &n : nodes) {
        if (!n->mutex->isAvailable()) return false;
      }
      return true;
    }));
    run_until([] { return false; }, 5);
  }
  // More than 10 grants and more than 20 rounds with two or more askers show that contention
  // really occurred.
  EXPECT_GT(grants, 10);
  EXPECT_GT(rounds_with_two, 20);
}

// While A holds, B's vote belongs to A, so B is denied and sees a remote holder; once A releases,
// B forgets the vote and hold, gets the release callback and can win.
TEST_F(PeerMutexTest, AfterADenialTheVotesAreGivenBack) {
  make(2);
  Node &a = *nodes[0], &b = *nodes[1];
  warm_up();
  a.events = b.events = Events();
  a.mutex->request();
  ASSERT_TRUE(run_until([&] { return a.events.granted == 1; }));
  b.mutex->request();
  ASSERT_TRUE(run_until([&] { return b.events.denied == 1; }));
  EXPECT_TRUE(b.mutex->isHeldRemotely());
  a.mutex->release();
  ASSERT_TRUE(run_until([&] { return b.mutex->isAvailable() && b.events.released == 1; }));
  b.mutex->request();
  ASSERT_TRUE(run_until([&] { return b.events.granted == 1; }));
  EXPECT_TRUE(run_until([&] { return a.mutex->isHeldRemotely(); }));
}

// The added peer's port has no listener, so the link never comes up and the request must be
// denied.
TEST_F(PeerMutexTest, ARequestWithAPeerDownIsDenied) {
  make(1, false);
  Node &a = *nodes[0];
  ASSERT_EQ(a.mutex->addPeer(("localhost:" + std::to_string(dulo_test::free_port())).c_str()), 0);
  a.mutex->request();
  ASSERT_TRUE(run_until([&] { return a.events.denied == 1; }));
  EXPECT_FALSE(a.mutex->isHeldLocally());
}

// A peer played by hand over a raw link: it asks for a vote or asserts a
// hold, then leaves without a word.
struct RawPeer {
  // Connects to a node's listening port under the name "M@...", appearing as a peer of a mutex
  // named M.
  RawPeer(int port) {
    c = dulo_get_connection_by_name(("M@localhost:" + std::to_string(port)).c_str(), nullptr,
                                    nullptr, nullptr, nullptr, nullptr, true);
  }
  ~RawPeer() {
    if (c != nullptr) c->removeReference();
  }
  // Sends a hand-packed 12-byte form with request number 1 and services the link so it goes out.
  void send(const char *type, uint64_t id) {
    char buf[12];
    dulo_encode_peer_request(buf, id, 1);
    dulo_devtest::pack_raw(c, type, "M", std::string(buf, 12));
    c->mainloop(nullptr);
  }
  // Drops the link without sending Release, so the node sees only a dropped connection.
  void leave() {
    c->removeReference();
    c = nullptr;
  }
  dulo_Connection *c;
};

// Runs with the time scale at 0.1 until TearDown restores it.
TEST_F(PeerMutexTest, ADepartedPeerLosesItsVotesAndItsHold) {
  dulo_set_time_scale(0.1);
  make(2);
  warm_up();
  Node &a = *nodes[0], &b = *nodes[1];
  a.events = b.events = Events();
  RawPeer x(a.port);
  ASSERT_TRUE(run_until([&] { return x.c->mainloop(nullptr), x.c->connected(); }));
  // Request takes A's free vote for id 99, and Hold then makes A record 99 as holder.
  x.send("dulo_PeerMutex Request", 99);
  x.send("dulo_PeerMutex Hold", 99);
  ASSERT_TRUE(run_until([&] { return x.c->mainloop(nullptr), a.mutex->isHeldRemotely(); }));
  // A's vote is X's: B cannot get the mutex.
  b.mutex->request();
  ASSERT_TRUE(run_until([&] { return b.events.denied == 1; }));
  // A's incoming link drops, so it sends Ask for 99; no Here comes back, so after the answer bound
  // it forgets the vote and hold and calls its release callbacks.
  x.leave();
  ASSERT_TRUE(run_until([&] { return a.events.released == 1; }, 5000));
  EXPECT_TRUE(a.mutex->isAvailable());
  b.mutex->request();
  EXPECT_TRUE(run_until([&] { return b.events.granted == 1; }));
}

TEST_F(PeerMutexTest, MalformedMessagesAreDropped) {
  make(1);
  Node &a = *nodes[0];
  RawPeer x(a.port);
  ASSERT_TRUE(run_until([&] { return x.c->mainloop(nullptr), x.c->connected(); }));
  // Five and 13 bytes both fail the 12-byte length check, so neither message changes A's state.
  dulo_devtest::pack_raw(x.c, "dulo_PeerMutex Request", "M", "short");
  dulo_devtest::pack_raw(x.c, "dulo_PeerMutex Hold", "M", std::string(13, '\1'));
  run_until([&] { return x.c->mainloop(nullptr), false; }, 100);
  EXPECT_TRUE(a.mutex->isAvailable());
  // A node with no peers is still granted after the dropped messages.
  a.mutex->request();
  EXPECT_TRUE(run_until([&] { return a.events.granted == 1; }));
}

}  // namespace
