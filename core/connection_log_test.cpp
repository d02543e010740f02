// The logs of connections over TCP on 127.0.0.1: a server's per-client
// incoming logs and outgoing log, a client's local logs, the remote logs a
// client asks for (and those a server must refuse), log filters, and what is
// on disk when.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/connection_impl.h"
#include "core/endpoint.h"
#include "core/file_connection.h"
#include "core/wire_format.h"
#include "testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using dulo_test::TempDir;
using Strings = std::vector<std::string>;

bool pump(const std::vector<dulo_Connection *> &conns, const std::function<bool()> &done,
          int ms = 3000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  const timeval wait{0, 1000};
  while (Clock::now() < end) {
    for (dulo_Connection *c : conns) c->mainloop(&wait);
    if (done()) return true;
  }
  return done();
}

bool exists(const std::string &path) {
  struct stat st;
  // lstat does not follow a symlink, so a link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

int pack(dulo_Connection *c, const char *type, const char *sender, const std::string &text) {
  timeval now;
  gettimeofday(&now, nullptr);
  // The type and the sender are registered on every call. The message is sent reliably, stamped
  // with the current time, and pack_message's result is returned.
  return c->pack_message(static_cast<dulo_uint32>(text.size()), now, c->register_message_type(type),
                         c->register_sender(sender), text.data(), dulo_CONNECTION_RELIABLE);
}

int collect(void *userdata, dulo_HANDLERPARAM p) {
  // The payload is copied by its length, so it needs no terminator.
  static_cast<Strings *>(userdata)->emplace_back(p.buffer, static_cast<size_t>(p.payload_len));
  return 0;
}

// "sender:payload" of every message a log replays, or {"<no file>"}.
Strings replay(const std::string &path) {
  if (!exists(path)) return {"<no file>"};
  dulo_Connection *c = dulo_get_connection_by_name(("file:" + path).c_str(), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, true);
  // Out carries the connection, so the lambda, which captures nothing and so can be passed as a
  // function pointer, can still look up sender names.
  struct Out {
    dulo_Connection *c;
    Strings lines;
  } out{c, {}};
  c->register_handler(
      dulo_ANY_TYPE,
      [](void *u, dulo_HANDLERPARAM p) {
        auto *o = static_cast<Out *>(u);
        o->lines.push_back(std::string(o->c->sender_name(p.sender)) + ":" +
                           std::string(p.buffer, static_cast<size_t>(p.payload_len)));
        return 0;
      },
      &out);
  // An infinite rate means the replay is not paced, so a single mainloop call is expected to reach
  // eof.
  c->get_File_Connection()->set_replay_rate(std::numeric_limits<double>::infinity());
  c->mainloop();
  EXPECT_TRUE(c->get_File_Connection()->eof());
  EXPECT_FALSE(c->get_File_Connection()->damaged()) << path;
  c->removeReference();
  return out.lines;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a free port and points the remote-log directory at its own TempDir.
    port = dulo_test::free_port();
    ASSERT_EQ(0, dulo_set_remote_log_directory(dir.path().c_str()));
  }
  void TearDown() override {
    // This releases whatever release_all has not already released.
    for (dulo_Connection *c : clients) c->removeReference();
    if (server != nullptr) server->removeReference();
  }
  void start_server(const char *in_log = nullptr, const char *out_log = nullptr) {
    server = dulo_create_server_connection(("127.0.0.1:" + std::to_string(port)).c_str(),
                                           path_or_null(in_log), path_or_null(out_log));
    ASSERT_TRUE(server->doing_okay());
  }
  dulo_Connection *add_client(const char *in = nullptr, const char *out = nullptr,
                              const char *remote_in = nullptr, const char *remote_out = nullptr) {
    // Local log names become paths in dir; the remote names are passed as the client gives them.
    dulo_Connection *c = dulo_get_connection_by_name(
        ("Dev@127.0.0.1:" + std::to_string(port)).c_str(), path_or_null(in), path_or_null(out),
        remote_in, remote_out, nullptr, true);
    clients.push_back(c);
    return c;
  }
  bool connect_all() {
    return pump(all(), [&] {
      for (dulo_Connection *c : clients) {
        if (!c->connected()) return false;
      }
      return true;
    });
  }
  std::vector<dulo_Connection *> all() {
    std::vector<dulo_Connection *> v = clients;
    v.push_back(server);
    return v;
  }
  // Every message of the clients and the server reaches its handlers.
  void exchange(int per_side) {
    Strings at_server;
    // The handlers are registered before packing and unregistered at the end, so a later exchange
    // can register them again. With two clients and per_side 2, the server waits for 4 messages
    // and each client waits for 2.
    server->register_handler(dulo_ANY_TYPE, collect, &at_server);
    std::vector<Strings> at_clients(clients.size());
    for (size_t i = 0; i < clients.size(); ++i) {
      clients[i]->register_handler(clients[i]->register_message_type("Reply"), collect,
                                   &at_clients[i]);
    }
    for (int m = 0; m < per_side; ++m) {
      for (size_t i = 0; i < clients.size(); ++i) {
        // Client i sends as "Client<i+1>", and the server replies as "Server".
        pack(clients[i], "Request", ("Client" + std::to_string(i + 1)).c_str(),
             "q" + std::to_string(m));
      }
      pack(server, "Reply", "Server", "r" + std::to_string(m));
    }
    ASSERT_TRUE(pump(all(), [&] {
      for (const Strings &s : at_clients) {
        if (s.size() < static_cast<size_t>(per_side)) return false;
      }
      return at_server.size() >= static_cast<size_t>(per_side) * clients.size();
    }));
    server->unregister_handler(dulo_ANY_TYPE, collect, &at_server);
    for (size_t i = 0; i < clients.size(); ++i) {
      clients[i]->unregister_handler(clients[i]->register_message_type("Reply"), collect,
                                     &at_clients[i]);
    }
  }
  void release_all() {
    // Dropping the references closes the connections and their writers, which is why tests release
    // before replaying.
    for (dulo_Connection *c : clients) c->removeReference();
    clients.clear();
    server->removeReference();
    server = nullptr;
  }
  const char *path_or_null(const char *name) {
    if (name == nullptr) return nullptr;
    // The returned pointer stays valid only while names does not reallocate.
    names.push_back(dir.file(name));
    return names.back().c_str();
  }

  TempDir dir;
  int port = 0;
  dulo_Connection *server = nullptr;
  std::vector<dulo_Connection *> clients;
  std::vector<std::string> names;  // stable storage: reserved in each test
};

TEST_F(LogTest, ServerLogsEachClientInItsOwnFileAndItsOutputInOne) {
  names.reserve(32);
  start_server("svr_in", "svr_out");
  add_client();
  ASSERT_TRUE(connect_all());
  add_client();  // attaches second: "-2"
  ASSERT_TRUE(connect_all());
  exchange(2);
  // A server keeps no file under the bare name, only one per peer.
  EXPECT_FALSE(exists(dir.file("svr_in")));
  release_all();
  EXPECT_EQ((Strings{"Client1:q0", "Client1:q1"}), replay(dir.file("svr_in-1")));
  EXPECT_EQ((Strings{"Client2:q0", "Client2:q1"}), replay(dir.file("svr_in-2")));
  EXPECT_EQ((Strings{"Server:r0", "Server:r1"}), replay(dir.file("svr_out")));
  EXPECT_FALSE(exists(dir.file("svr_in-3")));
}

TEST_F(LogTest, ClientLocalLogs) {
  names.reserve(32);
  start_server();
  add_client("cli_in", "cli_out");
  ASSERT_TRUE(connect_all());
  exchange(3);
  release_all();
  // A client's incoming log holds the server's replies, and its outgoing log holds its own
  // requests.
  EXPECT_EQ((Strings{"Server:r0", "Server:r1", "Server:r2"}), replay(dir.file("cli_in")));
  EXPECT_EQ((Strings{"Client1:q0", "Client1:q1", "Client1:q2"}), replay(dir.file("cli_out")));
}

TEST_F(LogTest, RemoteLogsAreKeptByTheServerInItsDirectory) {
  names.reserve(32);
  start_server();
  dulo_Connection *c = add_client(nullptr, nullptr, "kept_in", "kept_out");
  ASSERT_TRUE(connect_all());
  // This waits for the kLogReply before the granted names are read.
  ASSERT_TRUE(pump(all(), [&] { return dulo_ConnectionImpl::of(c)->remote_logs_answered(); }));
  EXPECT_EQ("kept_in", dulo_ConnectionImpl::of(c)->remote_in_granted());
  EXPECT_EQ("kept_out", dulo_ConnectionImpl::of(c)->remote_out_granted());
  exchange(2);
  release_all();
  EXPECT_EQ((Strings{"Client1:q0", "Client1:q1"}), replay(dir.file("kept_in")));
  EXPECT_EQ((Strings{"Server:r0", "Server:r1"}), replay(dir.file("kept_out")));
}

TEST_F(LogTest, RemoteLogNamesThatCouldReachOutsideAreRefused) {
  names.reserve(32);
  const std::string existing = dir.write("taken", "precious");
  // Names that would land beside the log directory, above it, or anywhere.
  const std::string beside = "dulo_refused_" + std::to_string(getpid());
  // This names a sibling of the TempDir, one level up: its last path part plus "_x".
  const std::string escape = "../" + dir.path().substr(dir.path().rfind('/') + 1) + "_x";
  const Strings refused = {"../" + beside, escape, "/tmp/" + beside, dir.file("abs"), "a/b",
                           ".", "..", "x..y", "taken"};
  start_server();
  testing::internal::CaptureStderr();
  std::vector<dulo_Connection *> asking;
  for (const std::string &name : refused) {
    // Each client asks for the name as both its remote in log and its remote out log.
    asking.push_back(add_client(nullptr, nullptr, name.c_str(), name.c_str()));
  }
  ASSERT_TRUE(connect_all());
  ASSERT_TRUE(pump(all(), [&] {
    for (dulo_Connection *c : asking) {
      if (!dulo_ConnectionImpl::of(c)->remote_logs_answered()) return false;
    }
    return true;
  }));
  exchange(1);
  release_all();
  const std::string err = testing::internal::GetCapturedStderr();
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i]);
    // Both sides must report each name: the server's refusal and the client's notice.
    EXPECT_NE(std::string::npos,
              err.find("asked for the log '" + refused[i] + "': refused")) << err;
    EXPECT_NE(std::string::npos,
              err.find("refused to keep the log '" + refused[i] + "'")) << err;
  }
  EXPECT_EQ("precious", dulo_test::read_file(existing));
  EXPECT_FALSE(exists("/tmp/" + beside));
  EXPECT_FALSE(exists(dir.file("abs")));
  EXPECT_FALSE(exists(dir.path() + "_x"));
}

TEST_F(LogTest, TwoClientsCannotShareARemoteLog) {
  names.reserve(32);
  start_server();
  dulo_Connection *a = add_client(nullptr, nullptr, "same", nullptr);
  ASSERT_TRUE(connect_all());
  // Only b's attach is captured, keeping its refusal off the test output.
  testing::internal::CaptureStderr();
  dulo_Connection *b = add_client(nullptr, nullptr, "same", nullptr);
  ASSERT_TRUE(connect_all());
  ASSERT_TRUE(pump(all(), [&] {
    return dulo_ConnectionImpl::of(a)->remote_logs_answered() &&
           dulo_ConnectionImpl::of(b)->remote_logs_answered();
  }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ("same", dulo_ConnectionImpl::of(a)->remote_in_granted());
  // b is refused and gets an empty name back; a keeps "same".
  EXPECT_EQ("", dulo_ConnectionImpl::of(b)->remote_in_granted());
}

TEST_F(LogTest, AnExistingLocalLogIsNeitherTouchedNorFatal) {
  names.reserve(32);
  // The file exists before the client tries to create its out log.
  const std::string existing = dir.write("cli_out", "precious");
  start_server();
  testing::internal::CaptureStderr();
  dulo_Connection *c = add_client(nullptr, "cli_out");
  ASSERT_TRUE(connect_all());
  exchange(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(c->doing_okay());
  // The writer reports the existing file, and the connection keeps running.
  EXPECT_NE(std::string::npos, err.find("cannot create the log file '" + existing +
                                        "': File exists; not logging to it"))
      << err;
  release_all();
  EXPECT_EQ("precious", dulo_test::read_file(existing));
}

int keep_nothing(void *userdata, dulo_HANDLERPARAM) {
  ++*static_cast<int *>(userdata);
  // Returning nonzero drops every message, and the counter shows how often the filter was asked.
  return 1;
}

TEST_F(LogTest, AFilterThatKeepsNothingLeavesNoFile) {
  names.reserve(32);
  start_server(nullptr, "svr_out");
  dulo_Connection *c = add_client("cli_in");
  int asked_server = 0, asked_client = 0;
  server->register_log_filter(keep_nothing, &asked_server);
  c->register_log_filter(keep_nothing, &asked_client);
  ASSERT_TRUE(connect_all());
  exchange(4);
  release_all();
  // Each side has one log, so each filter is asked once for each of the four messages that log
  // would hold.
  EXPECT_EQ(4, asked_server);
  EXPECT_EQ(4, asked_client);
  EXPECT_FALSE(exists(dir.file("svr_out")));
  EXPECT_FALSE(exists(dir.file("cli_in")));
}

TEST_F(LogTest, SaveLogSoFarPutsTheRecordsOnDisk) {
  names.reserve(32);
  start_server(nullptr, "svr_out");
  add_client();
  ASSERT_TRUE(connect_all());
  exchange(2);
  // Before the flush, nothing is read back from the file.
  EXPECT_EQ("", dulo_test::read_file(dir.file("svr_out")));  // still buffered
  EXPECT_EQ(0, server->save_log_so_far());
  EXPECT_EQ((Strings{"Server:r0", "Server:r1"}), replay(dir.file("svr_out")));
}

TEST(LogRequestFrames, AMalformedOneDropsThePeer) {
  // A loopback server has no socket; the peer is fed by hand.
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  // Names whose lengths run past the frame.
  uint8_t frame[dulo_wire::kHeaderSize + 8];
  dulo_wire::encode_header(0, 0, 0, dulo_wire::kLogRequest, 8, frame);
  // The first name claims 200 bytes in an 8-byte payload.
  dulo_wire::put_u32(frame + dulo_wire::kHeaderSize, 200);
  dulo_wire::put_u32(frame + dulo_wire::kHeaderSize + 4, 0);
  dulo_core::Endpoint peer(-1, "raw");
  // Skipping the greeting makes the frame parse as a control frame straight away.
  peer.skip_greeting();
  peer.input().append(frame, sizeof frame);
  testing::internal::CaptureStderr();
  // process_input returns -1, marks the peer dead, and prints exactly one diagnostic.
  EXPECT_EQ(-1, peer.process_input(*dulo_ConnectionImpl::of(c)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(peer.dead());
  EXPECT_EQ("dulo_Connection: peer raw sent a malformed control frame; dropped\n", err);
  c->removeReference();
}

}  // namespace
