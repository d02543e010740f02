// Connections over TCP on 127.0.0.1: servers and clients of this process,
// and raw sockets that speak (or misspeak) the wire format by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/connection.h"
#include "core/connection_impl.h"
#include "core/wire_format.h"
#include "foundation/time_seam.h"
#include "testing/allocation_counter.h"
#include "testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time for pack_message's timestamp argument; no test compares these stamps.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Runs the connections' mainloops (1 ms waits) until `done` or `ms` pass.
bool pump(const std::vector<dulo_Connection *> &conns, const std::function<bool()> &done,
          int ms = 3000) {
  // The deadline runs on the steady clock, so a change of the wall clock neither cuts nor
  // stretches the wait. Each pass gives every connection one mainloop of at most 1 ms before
  // testing done. The last check after the deadline lets a condition met in the final pass still
  // count as success.
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  const timeval wait{0, 1000};
  while (Clock::now() < end) {
    for (dulo_Connection *c : conns) c->mainloop(&wait);
    if (done()) return true;
  }
  return done();
}

// One entry per delivered message, in arrival order across all three vectors: the type id as the
// receiver numbers it, the sender's name, and the payload. `on` must be the receiving connection,
// since sender ids are looked up there; left null, every sender reads "?".
struct Seen {
  std::vector<dulo_int32> types;
  std::vector<std::string> senders;  // by name
  std::vector<std::string> payloads;
  dulo_Connection *on = nullptr;
};

int record(void *userdata, dulo_HANDLERPARAM p) {
  auto *seen = static_cast<Seen *>(userdata);
  seen->types.push_back(p.type);
  // A null name, or no `on`, is recorded as "?" so the three vectors stay aligned.
  const char *name = seen->on != nullptr ? seen->on->sender_name(p.sender) : nullptr;
  seen->senders.emplace_back(name != nullptr ? name : "?");
  // The payload is copied by its length, not up to a zero byte, so binary payloads such as the
  // large-payload test's arrive whole.
  seen->payloads.emplace_back(p.buffer, static_cast<size_t>(p.payload_len));
  return 0;
}

// Queues the text as one reliable message stamped with the current time. The length is the
// string's size, so no terminating zero travels. Returns pack_message's status, which the tests
// expect to be 0.
int pack(dulo_Connection *c, dulo_int32 type, dulo_int32 sender, const std::string &text) {
  return c->pack_message(static_cast<dulo_uint32>(text.size()), now(), type, sender, text.data(),
                         dulo_CONNECTION_RELIABLE);
}

// Servers are named host:port and clients device@host:port; SharedClientConnectionAndLocalDelivery
// varies the device part before the @.
std::string server_name(int port) { return "127.0.0.1:" + std::to_string(port); }
std::string client_name(int port) { return "Dev@127.0.0.1:" + std::to_string(port); }

// A server and a client of it, both owned.
class TcpTest : public ::testing::Test {
 protected:
  // A fresh port per test keeps tests from meeting one another's listeners. The ASSERT ends the
  // test before its body if the server cannot listen.
  void SetUp() override {
    port = dulo_test::free_port();
    server = dulo_create_server_connection(server_name(port).c_str());
    ASSERT_TRUE(server->doing_okay());
  }
  // The fixture took one reference on each client and on the server. Tests that release one
  // themselves first drop it from clients or null server, so nothing is released twice.
  void TearDown() override {
    for (dulo_Connection *c : clients) c->removeReference();
    if (server != nullptr) server->removeReference();
  }
  // force defaults to true, so each call makes a connection of its own even for the same name.
  // Without it the shared one is returned, as SharedClientConnectionAndLocalDelivery shows.
  dulo_Connection *add_client(bool force = true) {
    dulo_Connection *c =
        dulo_get_connection_by_name(client_name(port).c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr, force);
    if (c != nullptr) clients.push_back(c);
    return c;
  }
  // Both ends progress only inside their own mainloop, so clients and server are pumped together
  // until all report connected; false when pump's 3 s run out.
  bool connect_all() {
    std::vector<dulo_Connection *> all = clients;
    all.push_back(server);
    return pump(all, [&] {
      for (dulo_Connection *c : clients) {
        if (!c->connected()) return false;
      }
      return server->connected();
    });
  }
  std::vector<dulo_Connection *> all() {
    std::vector<dulo_Connection *> v = clients;
    v.push_back(server);
    return v;
  }

  int port = 0;
  dulo_Connection *server = nullptr;
  std::vector<dulo_Connection *> clients;
};

TEST_F(TcpTest, ClientGetsServerMessagesTranslatedByName) {
  // The two sides register their names in different orders.
  server->register_message_type("Unrelated A");
  server->register_sender("Unrelated C");
  const dulo_int32 s_type = server->register_message_type("Pos");
  const dulo_int32 s_sender = server->register_sender("Tracker0");
  dulo_Connection *client = add_client();
  ASSERT_NE(client, nullptr);
  const dulo_int32 c_sender = client->register_sender("Tracker0");
  client->register_sender("Unrelated B");
  const dulo_int32 c_type = client->register_message_type("Pos");
  // With equal ids the delivery below would pass without any translation, so these checks make the
  // test able to fail.
  ASSERT_NE(c_type, s_type);
  ASSERT_NE(c_sender, s_sender);
  Seen seen;
  seen.on = client;
  // The handler filters on the client's own type and sender ids, so it fires only if the server's
  // ids were mapped to these by name.
  client->register_handler(c_type, record, &seen, c_sender);
  ASSERT_TRUE(connect_all());
  ASSERT_EQ(pack(server, s_type, s_sender, "report 1"), 0);
  ASSERT_TRUE(pump(all(), [&] { return seen.payloads.size() == 1; }));
  EXPECT_EQ(seen.types[0], c_type);
  EXPECT_EQ(seen.senders[0], "Tracker0");
  EXPECT_EQ(seen.payloads[0], "report 1");
}

TEST_F(TcpTest, NamesRegisteredAfterConnectingAreAnnounced) {
  dulo_Connection *client = add_client();
  ASSERT_TRUE(connect_all());
  Seen seen;
  seen.on = client;
  client->register_handler(dulo_ANY_TYPE, record, &seen);
  // Both names are registered only after connect_all, so the client can learn them only from
  // announcements over the live connection.
  const dulo_int32 type = server->register_message_type("Late type");
  const dulo_int32 sender = server->register_sender("Late sender");
  pack(server, type, sender, "late");
  ASSERT_TRUE(pump(all(), [&] { return seen.payloads.size() == 1; }));
  EXPECT_STREQ(client->message_type_name(seen.types[0]), "Late type");
  EXPECT_EQ(seen.senders[0], "Late sender");
}

TEST_F(TcpTest, ClientMessagesReachServerHandlersOnly) {
  dulo_Connection *a = add_client();
  dulo_Connection *b = add_client();
  ASSERT_TRUE(connect_all());
  const dulo_int32 type = a->register_message_type("Request");
  const dulo_int32 sender = a->register_sender("Client A");
  Seen at_server, at_b;
  at_server.on = server;
  at_b.on = b;
  server->register_handler(dulo_ANY_TYPE, record, &at_server);
  b->register_handler(dulo_ANY_TYPE, record, &at_b);
  pack(a, type, sender, "please");
  ASSERT_TRUE(pump(all(), [&] { return at_server.payloads.size() == 1; }));
  // A further 100 ms with a condition that never holds gives a wrongly forwarded copy time to
  // reach b before the check.
  pump(all(), [] { return false; }, 100);
  EXPECT_EQ(at_server.senders[0], "Client A");
  EXPECT_TRUE(at_b.payloads.empty()) << "not forwarded to other clients";
}

TEST_F(TcpTest, ManyClientsEachGetEveryMessage) {
  constexpr int kClients = 8;
  constexpr int kMessages = 500;
  std::vector<Seen> seen(kClients);
  for (int i = 0; i < kClients; ++i) {
    dulo_Connection *c = add_client();
    seen[static_cast<size_t>(i)].on = c;
    c->register_handler(c->register_message_type("M"), record, &seen[static_cast<size_t>(i)]);
  }
  ASSERT_TRUE(connect_all());
  const dulo_int32 type = server->register_message_type("M");
  const dulo_int32 sender = server->register_sender("S");
  // All 500 are queued before any pump, so they pile up in the server's output. The index check
  // below shows that every client gets all of them, in order.
  for (int m = 0; m < kMessages; ++m) pack(server, type, sender, std::to_string(m));
  ASSERT_TRUE(pump(all(), [&] {
    for (const Seen &s : seen) {
      if (s.payloads.size() < kMessages) return false;
    }
    return true;
  }));
  for (const Seen &s : seen) {
    ASSERT_EQ(s.payloads.size(), static_cast<size_t>(kMessages));
    for (int m = 0; m < kMessages; ++m) EXPECT_EQ(s.payloads[static_cast<size_t>(m)], std::to_string(m));
  }
}


// Counts deliveries in a long without allocating, where record would grow vectors during the
// counted phase.
int count_only(void *userdata, dulo_HANDLERPARAM) {
  ++*static_cast<long *>(userdata);
  return 0;
}

TEST_F(TcpTest, SteadyTrafficAllocatesNothing) {
  dulo_Connection *client = add_client();
  long at_client = 0, at_server_locally = 0;
  client->register_handler(client->register_message_type("Pos"), count_only, &at_client);
  const dulo_int32 type = server->register_message_type("Pos");
  const dulo_int32 sender = server->register_sender("Tracker0");
  server->register_handler(type, count_only, &at_server_locally);  // local delivery too
  ASSERT_TRUE(connect_all());
  const char payload[76] = {};
  const auto burst = [&](int n) {
    for (int i = 0; i < n; ++i) {
      server->pack_message(sizeof payload, timeval{1, i}, type, sender, payload, 1);
      // Every 100 messages both mainloops run, so output leaves in steps and no buffer has to hold
      // the whole burst.
      if (i % 100 == 99) {
        server->mainloop();
        client->mainloop();
      }
    }
  };
  const auto drain = [&](long want) {
    // Stops once the client has counted `want` or after 3 s; the checks after it report any
    // shortfall.
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (at_client < want && Clock::now() < end) {
      server->mainloop();
      client->mainloop();
    }
  };
  burst(20000);  // buffers grow to their working size
  drain(20000);
  ASSERT_EQ(at_client, 20000);
  // Counting starts only after the first round sized the buffers, so the second, identical round
  // must be served from them. Both the client's handler and the server's local one fire for each
  // message.
  g_allocations = 0;
  g_counting = true;
  burst(20000);
  drain(40000);
  g_counting = false;
  EXPECT_EQ(at_client, 40000);
  EXPECT_EQ(at_server_locally, 40000);
  EXPECT_EQ(g_allocations.load(), 0);
}

// --- System messages, limits, sharing --------------------------------------

struct SystemLog {
  // Collects, for connection c, the part after the common prefix of each system message type name,
  // in arrival order.
  dulo_Connection *c = nullptr;
  std::vector<std::string> events;
};

int log_system(void *userdata, dulo_HANDLERPARAM p) {
  auto *log = static_cast<SystemLog *>(userdata);
  const std::string name = log->c->message_type_name(p.type);
  const std::string prefix = "dulo_Connection_";
  // rfind from position 0 is a starts-with test, so user message types are ignored. Each system
  // message must come from the control sender and carry no payload.
  if (name.rfind(prefix, 0) == 0) {
    log->events.push_back(name.substr(prefix.size()));
    EXPECT_STREQ(log->c->sender_name(p.sender), "dulo_Connection_Control");
    EXPECT_EQ(p.payload_len, 0);
  }
  return 0;
}

void watch_system(SystemLog *log, dulo_Connection *c) {
  log->c = c;
  c->register_handler(dulo_ANY_TYPE, log_system, log);
}

TEST_F(TcpTest, SystemMessagesWhenPeersAttachAndLeave) {
  SystemLog at_server;
  watch_system(&at_server, server);
  dulo_Connection *a = add_client();
  SystemLog at_a;
  watch_system(&at_a, a);
  ASSERT_TRUE(connect_all());
  // On each side the first attachment gives a first-connection event followed by a plain
  // connection event.
  EXPECT_EQ(at_server.events, (std::vector<std::string>{"Got_First_Connection", "Got_Connection"}));
  EXPECT_EQ(at_a.events, (std::vector<std::string>{"Got_First_Connection", "Got_Connection"}));
  add_client();
  ASSERT_TRUE(connect_all());
  // A second client adds one more Got_Connection at the server and no second first-connection
  // event.
  EXPECT_EQ(at_server.events.size(), 3u);
  EXPECT_EQ(at_server.events.back(), "Got_Connection");

  // Popped from clients so TearDown does not release it again.
  clients.back()->removeReference();
  clients.pop_back();
  ASSERT_TRUE(pump(all(), [&] { return at_server.events.size() == 4; }));
  EXPECT_EQ(at_server.events.back(), "Dropped_Connection");
  a->removeReference();
  clients.clear();
  // Dropping the last client gives a plain drop and then the last-drop event, six events in all.
  // After that the server reports not connected.
  ASSERT_TRUE(pump(all(), [&] { return at_server.events.size() == 6; }));
  EXPECT_EQ(at_server.events[4], "Dropped_Connection");
  EXPECT_EQ(at_server.events[5], "Dropped_Last_Connection");
  EXPECT_FALSE(server->connected());
}

TEST_F(TcpTest, ServerRestartedUnderAClient) {
  dulo_Connection *client = add_client();
  SystemLog log;
  watch_system(&log, client);
  ASSERT_TRUE(connect_all());
  // server is nulled so TearDown skips it until the test makes a new one on the same port.
  server->removeReference();
  server = nullptr;
  // Stderr is captured from here, so the client's loss diagnostic can be checked once the server
  // is back.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pump({client}, [&] { return !client->connected(); }));
  EXPECT_EQ(log.events, (std::vector<std::string>{"Got_First_Connection", "Got_Connection",
                                                  "Dropped_Connection",
                                                  "Dropped_Last_Connection"}));
  // Nothing listens for a while: the client keeps trying without blocking.
  const auto before = Clock::now();
  pump({client}, [] { return false; }, 300);
  // A 300 ms pump has to end within 600 ms; a reconnect attempt that blocked inside mainloop would
  // overrun it.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(600));
  EXPECT_TRUE(client->doing_okay());

  // The same port is free again at once, and the client finds the new server.
  server = dulo_create_server_connection(server_name(port).c_str());
  ASSERT_TRUE(server->doing_okay());
  const auto restarted = Clock::now();
  ASSERT_TRUE(pump(all(), [&] { return client->connected() && server->connected(); }, 2000));
  EXPECT_LT(Clock::now() - restarted, std::chrono::seconds(2));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lost the server at 127.0.0.1:" + std::to_string(port)), std::string::npos) << err;
  // Two more events follow the four above, ending with the new server's Got_Connection.
  EXPECT_EQ(log.events.size(), 6u);
  EXPECT_EQ(log.events.back(), "Got_Connection");

  Seen seen;
  seen.on = client;
  client->register_handler(client->register_message_type("After"), record, &seen);
  // The sender name reaching the client shows it learned names from the restarted server.
  pack(server, server->register_message_type("After"), server->register_sender("New"), "again");
  ASSERT_TRUE(pump(all(), [&] { return seen.payloads.size() == 1; }));
  EXPECT_EQ(seen.senders[0], "New");
}

TEST_F(TcpTest, TakenPortIsNotOkay) {
  testing::internal::CaptureStderr();
  // The second listener fails, yet a connection object comes back, which must still be released;
  // the first server stays okay.
  dulo_Connection *second = dulo_create_server_connection(server_name(port).c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(second->doing_okay());
  EXPECT_NE(err.find("dulo_Connection: cannot listen on port " + std::to_string(port) +
                     ": Address already in use"),
            std::string::npos)
      << err;
  second->removeReference();
  EXPECT_TRUE(server->doing_okay());
}

TEST_F(TcpTest, LargePayloadsCrossIntact) {
  dulo_Connection *client = add_client();
  Seen seen;
  seen.on = client;
  client->register_handler(client->register_message_type("Big"), record, &seen);
  ASSERT_TRUE(connect_all());
  const dulo_int32 type = server->register_message_type("Big");
  const dulo_int32 sender = server->register_sender("S");
  // Each byte is i*7 cut to char, so zero bytes and every byte value occur. This catches copies
  // that stop at a zero or alter bytes.
  std::string big(64002, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  EXPECT_EQ(server->pack_message(32002, now(), type, sender, big.data(), 1), 0);
  EXPECT_EQ(server->pack_message(64000, now(), type, sender, big.data(), 1), 0);
  // 32002 and 64000 bytes are accepted and 64002 is refused with -1, so the size limit lies above
  // 64000 and at or below 64002. Only the two accepted messages arrive.
  EXPECT_EQ(server->pack_message(64002, now(), type, sender, big.data(), 1), -1);
  ASSERT_TRUE(pump(all(), [&] { return seen.payloads.size() == 2; }));
  EXPECT_EQ(seen.payloads[0], big.substr(0, 32002));
  EXPECT_EQ(seen.payloads[1], big.substr(0, 64000));
}

TEST_F(TcpTest, HostNamesForServerAndClient) {
  const int p = dulo_test::free_port();
  // Uses its own server on a second free port, so localhost is resolved on both the listening and
  // the connecting side.
  dulo_Connection *s = dulo_create_server_connection(("localhost:" + std::to_string(p)).c_str());
  ASSERT_TRUE(s->doing_okay());
  dulo_Connection *c = dulo_get_connection_by_name(("Dev@localhost:" + std::to_string(p)).c_str(),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr, true);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(pump({s, c}, [&] { return c->connected() && s->connected(); }));
  c->removeReference();
  s->removeReference();
}

TEST_F(TcpTest, SharedClientConnectionAndLocalDelivery) {
  const std::string a_name = "A@127.0.0.1:" + std::to_string(port);
  const std::string b_name = "B@localhost:" + std::to_string(port);
  // Without force, both names give one connection, though the device names differ and one says
  // localhost where the other says 127.0.0.1. The forced call gets a separate one.
  dulo_Connection *a = dulo_get_connection_by_name(a_name.c_str());
  dulo_Connection *b = dulo_get_connection_by_name(b_name.c_str());
  dulo_Connection *forced = dulo_get_connection_by_name(a_name.c_str(), nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b) << "same host and port: one connection";
  EXPECT_NE(a, forced);
  forced->removeReference();
  b->removeReference();  // a's reference keeps it alive
  // a now holds the one reference left, which TearDown drops.
  clients.push_back(a);
  ASSERT_TRUE(connect_all());

  // A client device and its client object share `a`: what one packs, the
  // other's handler gets, and so does the server.
  const dulo_int32 type = a->register_message_type("Shared");
  const dulo_int32 sender = a->register_sender("A");
  Seen local, remote;
  local.on = a;
  remote.on = server;
  a->register_handler(type, record, &local);
  server->register_handler(dulo_ANY_TYPE, record, &remote);
  // The packing connection's own handler receives the message, and so does the server.
  pack(a, type, sender, "both");
  ASSERT_TRUE(pump(all(), [&] { return local.payloads.size() == 1 && remote.payloads.size() == 1; }));
  EXPECT_EQ(remote.senders[0], "A");
}

TEST_F(TcpTest, DistinctConnectionsOnDistinctThreads) {
  // Each thread runs a server and a client of its own; all of them also take
  // and release references on one shared client connection.
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> received(kThreads, 0);
  const std::string shared_name = "X@127.0.0.1:" + std::to_string(port);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value. Each thread writes only its own slot of received, and every join
    // happens before the slots are read, so no lock is needed.
    threads.emplace_back([&, t] {
      // Fifty take-and-release rounds per thread contend on the references of one shared
      // connection to the fixture's port, which is never pumped.
      for (int i = 0; i < 50; ++i) {
        dulo_Connection *c = dulo_get_connection_by_name(shared_name.c_str());
        if (c != nullptr) c->removeReference();
      }
      const int p = dulo_test::free_port();
      dulo_Connection *s = dulo_create_server_connection(server_name(p).c_str());
      dulo_Connection *c = dulo_get_connection_by_name(client_name(p).c_str(), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, true);
      Seen seen;
      seen.on = c;
      c->register_handler(c->register_message_type("M"), record, &seen);
      // If the pair never connects, received stays at 0 for this thread and the check after the
      // joins reports it.
      if (pump({s, c}, [&] { return s->connected() && c->connected(); })) {
        const dulo_int32 type = s->register_message_type("M");
        const dulo_int32 sender = s->register_sender("S");
        for (int m = 0; m < 100; ++m) pack(s, type, sender, "m");
        pump({s, c}, [&] { return seen.payloads.size() == 100; });
      }
      received[static_cast<size_t>(t)] = static_cast<int>(seen.payloads.size());
      c->removeReference();
      s->removeReference();
    });
  }
  for (std::thread &th : threads) th.join();
  for (int n : received) EXPECT_EQ(n, 100);
}

// --- Raw sockets speaking the wire format by hand --------------------------

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string &text) {
  const std::string bytes = dulo_test::from_hex(text);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Tests compare hex dumps rather than byte vectors so that a mismatch prints readably.
std::string dump(const Bytes &b) { return dulo_test::to_hex(std::string(b.begin(), b.end())); }

// The greeting in hex. A raw peer sends it to be counted as a connected peer; one that never sends
// it is dropped.
const char *const kGreetingHex = "64756c6f 2030312e 3030 000000000000";

// A blocking-free TCP client driven from the test thread, which also runs
// the server's mainloop while it waits.
class RawPeer {
 public:
  // connect blocks, yet it succeeds before the server runs any mainloop, because on loopback the
  // kernel completes the handshake into the listen backlog. The receive buffer is set before
  // connecting so that the small window holds from the handshake on.
  RawPeer(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  }
  // fd_ is -1 after close_now, so the descriptor is never closed twice.
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send_bytes(const Bytes &b) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of SIGPIPE; a short send
    // fails the test.
    ASSERT_EQ(send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Exactly `n` bytes, running `conns` meanwhile; fewer on time-out.
  Bytes read_exact(size_t n, const std::vector<dulo_Connection *> &conns, int ms = 2000) {
    Bytes out;
    pump(conns, [&] {
      // MSG_DONTWAIT keeps each check from blocking, so the connections' loops keep running. want
      // never exceeds what is still missing, so bytes beyond n stay in the socket for the next
      // read.
      uint8_t buf[4096];
      const size_t want = std::min(sizeof buf, n - out.size());
      const ssize_t got = want > 0 ? recv(fd_, buf, want, MSG_DONTWAIT) : 0;
      if (got > 0) out.insert(out.end(), buf, buf + got);
      return out.size() >= n;
    }, ms);
    return out;
  }
  // True once the other side has closed (end of stream or reset), reading and
  // discarding whatever comes first.
  bool closed_by_server(const std::vector<dulo_Connection *> &conns, int ms = 2000) {
    return pump(conns, [&] {
      uint8_t buf[65536];
      const ssize_t got = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      // Zero is end of stream; any error but EAGAIN or EWOULDBLOCK, such as a reset, also counts
      // as closed. Data that arrives is read and thrown away.
      return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }, ms);
  }
  void close_now() {
    close(fd_);
    // Marks the descriptor gone so the destructor skips it.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// type and sender are raw ids sent as given, with no name announcements. encode_header takes
// sender before type, the reverse of this function's order.
Bytes raw_frame(int32_t type, int32_t sender, const std::string &payload, int32_t sec = 0,
                int32_t usec = 0) {
  Bytes b(dulo_wire::kHeaderSize + payload.size());
  dulo_wire::encode_header(sec, usec, sender, type, static_cast<uint32_t>(payload.size()), b.data());
  std::copy(payload.begin(), payload.end(), b.begin() + dulo_wire::kHeaderSize);
  return b;
}

struct TimedSeen : Seen {
  std::vector<timeval> times;
};

int record_timed(void *userdata, dulo_HANDLERPARAM p) {
  // Records the time, then defers to record, which sees the Seen base of the same object.
  static_cast<TimedSeen *>(userdata)->times.push_back(p.msg_time);
  return record(userdata, p);
}

TEST_F(TcpTest, RawFramesByteForByte) {
  const dulo_int32 sender = server->register_sender("S");  // id 1
  const dulo_int32 type = server->register_message_type("T");  // id 4
  TimedSeen seen;
  seen.on = server;
  server->register_handler(type, record_timed, &seen);
  RawPeer raw(port);
  ASSERT_TRUE(raw.connected());

  // The server's greeting alone: its names wait for ours.
  const Bytes hello = hex(kGreetingHex);
  // read_exact asks for exactly the greeting's size, so anything the server sent after it would
  // turn up in the next read instead.
  EXPECT_EQ(dump(raw.read_exact(hello.size(), {server})), dump(hello));

  // Our greeting, our names under our own ids, and one message.
  raw.send_bytes(hex(std::string(kGreetingHex) +
                     "0000001f 00000000 00000000 00000000 fffffffe 00000007 00000007 526177"
                     "0000001d 00000000 00000000 00000000 fffffffd 00000005 00000009 54"
                     "0000001a 00000005 00000006 00000007 00000009 00000002 796f"));
  // The server delivers under its own type id and gives the sender by the name the raw peer
  // announced. It passes the frame's timestamp through unchanged.
  ASSERT_TRUE(pump({server}, [&] { return seen.payloads.size() == 1; }));
  EXPECT_EQ(seen.payloads[0], "yo");
  EXPECT_EQ(seen.senders[0], "Raw");
  EXPECT_EQ(seen.types[0], type);
  EXPECT_EQ(seen.times[0].tv_sec, 5);
  EXPECT_EQ(seen.times[0].tv_usec, 6);
  EXPECT_TRUE(server->connected());

  // Once we greeted, the server's own names; "Raw", which only we
  // announced, is not told back.
  const Bytes names = hex("0000001d 00000000 00000000 00000000 fffffffe 00000005 00000001 53"
                          "0000001d 00000000 00000000 00000000 fffffffd 00000005 00000004 54");
  EXPECT_EQ(dump(raw.read_exact(names.size(), {server})), dump(names));

  // A message from the server, in the server's ids.
  ASSERT_EQ(server->pack_message(2, timeval{1, 2}, type, sender, "hi", 1), 0);
  const Bytes message = hex("0000001a 00000001 00000002 00000001 00000004 00000002 6869");
  EXPECT_EQ(dump(raw.read_exact(message.size(), {server})), dump(message));
}

TEST_F(TcpTest, HostilePeersAreDroppedAloneWithADiagnostic) {
  dulo_Connection *good = add_client();
  Seen seen;
  seen.on = good;
  good->register_handler(good->register_message_type("Still here"), record, &seen);
  ASSERT_TRUE(connect_all());
  const dulo_int32 type = server->register_message_type("Still here");
  const dulo_int32 sender = server->register_sender("S");

  Bytes lying = raw_frame(9, 7, "abcd");
  lying[3] = 0x40;  // frame length 64, payload length 4
  const Bytes names = hex("0000001d 00000000 00000000 00000000 fffffffe 00000005 00000007 41"
                          "0000001d 00000000 00000000 00000000 fffffffd 00000005 00000009 42");
  const Bytes greeting = hex(kGreetingHex);
  // One raw peer per case. Each case gives the whole byte stream the peer sends, whether it then
  // closes itself, and a fragment the server's stderr diagnostic must contain.
  struct Case {
    const char *name;
    Bytes stream;
    bool close_after;  // the peer goes away itself (killed mid-frame)
    const char *diagnostic;
  } cases[] = {
      {"another protocol", text_bytes("GET / HTTP/1.0\r\n\r\n"), false,
       "does not speak dulo 01.00"},
      {"lying length", [&] { Bytes b = greeting; b.insert(b.end(), names.begin(), names.end());
                             b.insert(b.end(), lying.begin(), lying.end()); return b; }(),
       false, "malformed frame"},
      {"unknown id", [&] { Bytes b = greeting; const Bytes f = raw_frame(9, 7, "x");
                           b.insert(b.end(), f.begin(), f.end()); return b; }(),
       false, "unknown type id 9"},
      {"oversized frame", [&] { Bytes b = greeting; Bytes f = raw_frame(9, 7, "");
                                // The two length fields are set to agree, the frame at 1 GiB and
                                // the payload 24 bytes less. The frame is thus consistent, and
                                // only its size can be objected to.
                                dulo_wire::put_u32(f.data(), 1u << 30); dulo_wire::put_u32(f.data() + 20, (1u << 30) - 24);
                                b.insert(b.end(), f.begin(), f.end()); return b; }(),
       false, "over the limit"},
      {"killed mid-frame", [&] { Bytes b = greeting; b.insert(b.end(), names.begin(), names.end());
                                 const Bytes f = raw_frame(9, 7, "0123456789");
                                 // Only the first 30 bytes of the frame go out before the peer
                                 // closes, leaving the server with part of a frame.
                                 b.insert(b.end(), f.begin(), f.begin() + 30); return b; }(),
       true, "closed the connection in the middle of a frame"},
  };
  // Each round ends with a fresh message to the good client; its unique text proves the server
  // kept serving after dropping that peer.
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer raw(port);
    ASSERT_TRUE(raw.connected());
    testing::internal::CaptureStderr();
    raw.send_bytes(c.stream);
    if (c.close_after) {
      // The 50 ms pump lets the server read the partial frame first, so the close is seen in the
      // middle of a frame.
      pump(all(), [] { return false; }, 50);
      raw.close_now();
      pump(all(), [] { return false; }, 100);
    } else {
      EXPECT_TRUE(raw.closed_by_server(all()));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Every diagnostic names the peer by its address.
    EXPECT_NE(err.find("dulo_Connection: peer 127.0.0.1:"), std::string::npos) << err;
    EXPECT_NE(err.find(c.diagnostic), std::string::npos) << err;
    // The server goes on serving the good client.
    EXPECT_TRUE(server->doing_okay());
    const std::string text = "round " + std::to_string(++round);
    pack(server, type, sender, text);
    ASSERT_TRUE(pump(all(), [&] { return !seen.payloads.empty() && seen.payloads.back() == text; }));
  }
  EXPECT_TRUE(good->connected());
}

TEST_F(TcpTest, PeerThatNeverReadsIsDroppedPastTheBound) {
  constexpr size_t kBound = 1 << 20;
  // At most 1 MiB of output may wait for one peer; past that the stuck peer is expected to be
  // dropped.
  server->set_max_pending_bytes(kBound);
  dulo_Connection *good = add_client();
  Seen seen;
  good->register_handler(good->register_message_type("Flood"), record, &seen);
  ASSERT_TRUE(connect_all());
  // A 4096-byte receive buffer makes the kernel stop taking the server's output early.
  RawPeer stuck(port, 4096);
  ASSERT_TRUE(stuck.connected());
  // The greeting makes it an attached peer, one that gets every message the server packs.
  stuck.send_bytes(hex(kGreetingHex));
  // pump's condition never holds, so pump returns false and `|| true` lets the assertion pass; the
  // line amounts to a 50 ms pump.
  ASSERT_TRUE(pump(all(), [&] { return false; }, 50) || true);

  const dulo_int32 type = server->register_message_type("Flood");
  const dulo_int32 sender = server->register_sender("S");
  const std::string payload(32000, 'f');
  testing::internal::CaptureStderr();
  size_t sent = 0;
  const auto start = Clock::now();
  std::string err;
  // Up to 64 MB, far past what the socket buffers absorb; the good client
  // reads as it goes.
  for (int i = 0; i < 2000 && err.find("is not reading") == std::string::npos; ++i) {
    ASSERT_EQ(pack(server, type, sender, payload), 0);
    ++sent;
    const auto t0 = Clock::now();
    server->mainloop();
    good->mainloop();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200)) << "the loop never blocks";
    // Every 50 passes, captured stderr is collected and capture restarted, so the loop condition
    // can see the diagnostic while flooding.
    if (i % 50 == 49) {
      err = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
    }
  }
  err += testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is not reading"), std::string::npos) << err;
  EXPECT_TRUE(stuck.closed_by_server(all()));
  // The good client must receive every message packed, however many the loop packed before it
  // stopped.
  ASSERT_TRUE(pump(all(), [&] { return seen.payloads.size() == sent; }, 5000));
  EXPECT_TRUE(server->doing_okay());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST_F(TcpTest, DepartedPeerRaisesNoSigpipe) {
  // The default SIGPIPE action would end this test program.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  const dulo_int32 type = server->register_message_type("T");
  const dulo_int32 sender = server->register_sender("S");
  for (int round = 0; round < 3; ++round) {
    RawPeer raw(port);
    raw.send_bytes(hex(kGreetingHex));
    ASSERT_TRUE(pump({server}, [&] { return server->connected(); }));
    // After the close, the server's writes meet a closed socket, which is where SIGPIPE would
    // arise.
    raw.close_now();
    const std::string payload(1000, 'x');
    for (int i = 0; i < 200; ++i) {
      pack(server, type, sender, payload);
      server->send_pending_reports();
      server->mainloop();
    }
    // The server has to notice the departure itself; three rounds repeat this with fresh peers.
    ASSERT_TRUE(pump({server}, [&] { return !server->connected(); }));
  }
  EXPECT_TRUE(server->doing_okay());
}

TEST_F(TcpTest, PeerThatNeverGreetsIsDroppedInTime) {
  // Ten seconds of silence, compressed by the time seam.
  dulo_set_time_scale(0.01);
  RawPeer silent(port);
  // A peer that greets at once shows that the time-out singles out the silent one.
  RawPeer greeting(port);
  ASSERT_TRUE(silent.connected());
  greeting.send_bytes(hex(kGreetingHex));
  testing::internal::CaptureStderr();
  // At scale 0.01 the ten seconds take about 0.1 s of real time, well inside the 3 s allowed.
  const bool closed = silent.closed_by_server({server}, 3000);
  const std::string err = testing::internal::GetCapturedStderr();
  dulo_set_time_scale(1.0);
  EXPECT_TRUE(closed);
  EXPECT_NE(err.find("sent no greeting in time"), std::string::npos) << err;
  EXPECT_TRUE(server->connected());  // the peer that greeted stays
}

TEST_F(TcpTest, BlockedPeerIsDrainedThenLeavesTheWaitAlone) {
  // A peer with a small window: output piles up and the socket refuses it.
  RawPeer slow(port, 4096);
  ASSERT_TRUE(slow.connected());
  slow.send_bytes(hex(kGreetingHex));
  ASSERT_TRUE(pump({server}, [&] { return server->connected(); }));
  const dulo_int32 type = server->register_message_type("Bulk");
  const dulo_int32 sender = server->register_sender("S");
  const std::string payload(32000, 'b');
  // 100 frames of 32000 bytes, about 3.2 MB, far beyond what the 4096-byte window takes.
  constexpr int kFrames = 100;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(pack(server, type, sender, payload), 0);
    server->mainloop();
  }
  dulo_ConnectionImpl *impl = dulo_ConnectionImpl::of(server);
  // Output still queued shows that the socket refused part of it and the rest waits in the server.
  ASSERT_GT(impl->pending_output(), 0u);
  // Reading it all while the server waits: writability wakes the wait.
  size_t received = 0;
  ASSERT_TRUE(pump({server}, [&] {
    uint8_t buf[65536];
    ssize_t got;
    while ((got = recv(slow.fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      received += static_cast<size_t>(got);
    }
    // Each frame is 24 header bytes plus the payload, so 100 frames come to 3,202,400 bytes. The
    // greeting and names add more, hence the comparison is at least, not equal.
    return impl->pending_output() == 0 && received >= kFrames * (payload.size() + 24);
  }, 10000));
  // Nothing is queued any more: a wait sleeps its whole time-out rather
  // than waking at once for a writable socket nobody writes to.
  const timeval wait{0, 30000};
  // Each 30 ms wait must last at least 25 ms, leaving room for timer slack, and mainloop returns 0
  // each time.
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    ASSERT_EQ(server->mainloop(&wait), 0);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(25)) << "pass " << i;
  }
}

// Many peers with output in the same passes (their sends go out together
// where the system allows, one by one otherwise): a stalled peer and a
// departed one change nothing for the others, and the stalled one gets all
// of its due once it reads.
class ManyPeersTest : public TcpTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Read when the server first batches, after this.
    setenv("DULO_NO_IO_URING", GetParam() ? "0" : "1", 1);
    TcpTest::SetUp();
  }
  void TearDown() override {
    TcpTest::TearDown();
    // Unset after teardown so later tests see the default.
    unsetenv("DULO_NO_IO_URING");
  }
};

TEST_P(ManyPeersTest, AStalledAndADepartedPeerChangeNothingForTheOthers) {
  constexpr int kClients = 6;
  std::vector<Seen> seen(kClients);
  for (int i = 0; i < kClients; ++i) {
    dulo_Connection *c = add_client();
    seen[static_cast<size_t>(i)].on = c;
    c->register_handler(c->register_message_type("Bulk"), record, &seen[static_cast<size_t>(i)]);
  }
  RawPeer stalled(port, 4096);
  RawPeer departing(port);
  stalled.send_bytes(hex(kGreetingHex));
  departing.send_bytes(hex(kGreetingHex));
  ASSERT_TRUE(connect_all());
  const dulo_int32 type = server->register_message_type("Bulk");
  const dulo_int32 sender = server->register_sender("S");
  constexpr int kFrames = 200;
  for (int i = 0; i < kFrames; ++i) {
    // The departing peer closes at frame 20, with frames still to come for it.
    if (i == 20) departing.close_now();
    // Each payload starts with its index, so order can be checked by prefix below.
    ASSERT_EQ(pack(server, type, sender, std::to_string(i) + std::string(30000, 'p')), 0);
    for (dulo_Connection *c : all()) c->mainloop();
  }
  ASSERT_TRUE(pump(all(), [&] {
    for (const Seen &s : seen) {
      if (s.payloads.size() < kFrames) return false;
    }
    return true;
  }, 10000));
  for (const Seen &s : seen) {
    ASSERT_EQ(s.payloads.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(s.payloads[static_cast<size_t>(i)].substr(0, std::to_string(i).size()),
                std::to_string(i));
    }
  }
  // Where the system can batch, this server did (and did not where told not to).
  const bool can_batch = dulo_core::BatchSend::open(1) != nullptr;
  EXPECT_EQ(dulo_ConnectionImpl::of(server)->sends_together(), GetParam() && can_batch);
  // The stalled peer's due piled up at the server; reading drains it all:
  // its greeting, the names, and every frame, in order at the end.
  dulo_ConnectionImpl *impl = dulo_ConnectionImpl::of(server);
  EXPECT_GT(impl->pending_output(), 0u);
  Bytes got;
  ASSERT_TRUE(pump({server}, [&] {
    uint8_t buf[65536];
    ssize_t n;
    while ((n = recv(stalled.fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0) got.insert(got.end(), buf, buf + n);
    // Each frame is 24 header bytes, 30000 filler bytes and one to three digits, so all 200 exceed
    // 200 * 30024 bytes. With nothing left pending, the stalled peer's whole due has arrived.
    return impl->pending_output() == 0 && got.size() > kFrames * 30024u;
  }, 10000));
  const std::string last = std::to_string(kFrames - 1) + std::string(30000, 'p');
  ASSERT_GE(got.size(), last.size());
  // The last frame's payload must be the last bytes received, so the frames arrived in order up to
  // the end.
  EXPECT_EQ(std::string(got.end() - static_cast<long>(last.size()), got.end()), last);
}

INSTANTIATE_TEST_SUITE_P(SendsTogetherOrOneByOne, ManyPeersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param) {
                           // Names each instance after its parameter.
                           return param.param ? "Together" : "OneByOne";
                         });

// CPU time of this thread, in seconds (the system calls' time included).
double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // CPU time rather than wall time, so time spent descheduled does not inflate a pass.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The CPU time of one pass in which nothing is ready, best of several rounds.
double idle_pass_seconds(dulo_Connection *server) {
  constexpr int kPasses = 2000;
  // The best of seven rounds of 2000 passes filters out rounds disturbed by other work.
  double best = 1e9;
  for (int round = 0; round < 7; ++round) {
    const double t0 = thread_cpu_seconds();
    for (int i = 0; i < kPasses; ++i) server->mainloop();
    best = std::min(best, (thread_cpu_seconds() - t0) / kPasses);
  }
  return best;
}

TEST(ConnectionLoop, IdlePassCostsTheSameForTenPeersAndAThousand) {
  // Two descriptors per peer in this process (its socket and the server's).
  constexpr size_t kMany = 1000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // 2000 descriptors for the peers, plus 200 spare for the server and the test runner.
  const rlim_t need = 2 * kMany + 200;
  // The soft limit is raised only when the hard limit allows. It is then re-read to see what took
  // effect, and the test is skipped if it is still short.
  if (files.rlim_cur < need && files.rlim_max >= need) {
    rlimit raised = files;
    raised.rlim_cur = need;
    setrlimit(RLIMIT_NOFILE, &raised);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < need) GTEST_SKIP() << "only " << files.rlim_cur << " descriptors";

  // The raised peer limits are in force while this server is created, and the saved ones return
  // right after, so other tests keep them.
  const dulo_Server_Limits saved = dulo_get_server_limits();
  dulo_Server_Limits many = saved;
  many.max_peers = static_cast<int>(kMany) + 10;
  many.max_peers_per_address = static_cast<int>(kMany) + 10;
  ASSERT_EQ(dulo_set_server_limits(many), 0);
  const int port = dulo_test::free_port();
  dulo_Connection *server = dulo_create_server_connection(server_name(port).c_str());
  dulo_set_server_limits(saved);
  ASSERT_TRUE(server->doing_okay());
  server->register_sender("S");
  server->register_message_type("T");
  dulo_ConnectionImpl *impl = dulo_ConnectionImpl::of(server);

  std::vector<std::unique_ptr<RawPeer>> peers;
  // Opens and greets peers until there are n, returning false if a connect fails. It then waits up
  // to 20 s until the server counts all n attached.
  const auto attach = [&](size_t n) {
    while (peers.size() < n) {
      peers.push_back(std::make_unique<RawPeer>(port));
      if (!peers.back()->connected()) return false;
      peers.back()->send_bytes(hex(kGreetingHex));
      // Accept as they come, so that the listening backlog never fills.
      if (peers.size() % 32 == 0) server->mainloop();
    }
    return pump({server}, [&] { return impl->attached_peers() == static_cast<int>(n); }, 20000);
  };
  ASSERT_TRUE(attach(10));
  const double ten = idle_pass_seconds(server);
  ASSERT_TRUE(attach(kMany));
  const double thousand = idle_pass_seconds(server);
  // Polling every descriptor would make the second a hundred times the
  // first; a readiness set keeps them alike.
  EXPECT_LT(thousand, 4 * ten) << "idle pass: " << ten * 1e6 << " us with 10 peers, "
                               << thousand * 1e6 << " us with " << kMany;
  EXPECT_EQ(impl->attached_peers(), static_cast<int>(kMany));
  // The peers close their sockets before the server is released.
  peers.clear();
  server->removeReference();
}

// A server that greets and then sends garbage: the client's waits between
// attempts keep growing, as a link that never carried valid data for long
// does not start them afresh.
TEST(ClientBackOff, AServerThatGreetsThenSendsGarbageIsNotHammered) {
  // Nonblocking, so accept returns at once when no client is waiting and the loop keeps pumping
  // the client.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel pick a free port, which getsockname then reads back into addr.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
  const std::string name = "Dev@127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  dulo_Connection *client = dulo_get_connection_by_name(name.c_str(), nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, true);
  int accepted = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      ++accepted;
      // A greeting, then a frame length below the header.
      std::string bytes(reinterpret_cast<const char *>(dulo_wire::kGreeting),
                        dulo_wire::kGreetingSize);
      // Four bytes carrying the length 1, then twenty zero bytes, fill a 24-byte header whose
      // frame length the client must reject.
      bytes += std::string("\0\0\0\x01", 4) + std::string(20, '\0');
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Each link is closed right after sending, so it carries data only briefly.
      close(fd);
    }
    timeval wait{0, 1000};
    client->mainloop(&wait);
  }
  client->removeReference();
  close(listener);
  // Waits of 50, 100, 200, 400, 800 ms: a handful of attempts, not hundreds.
  EXPECT_GE(accepted, 2);
  // At least two accepted attempts show that the client retries; at most eight rule out hammering.
  EXPECT_LE(accepted, 8);
}

}  // namespace
