// The low-latency channel of connections on 127.0.0.1: a hand-made peer
// that speaks the stream and the datagrams itself shows what travels where;
// pairs of real connections show the offer, the fall-back and redundant
// transmission end to end.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/connection.h"
#include "core/redundancy.h"
#include "core/udp_wire.h"
#include "core/wire_format.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "testing/allocation_counter.h"
#include "testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Under these names the first test shows position reports taking the channel and button changes
// staying on the stream.
const char kPos[] = "Tracker Pos/Quat";
const char kButton[] = "Button Change";

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Diagnostics of the test, kept for reading.
std::vector<std::string> g_said;
// The sink keeps every diagnostic. said_with counts the kept lines that contain the part, each
// line once however often the part appears in it.
void keep_diagnostic(void *, const char *text) { g_said.emplace_back(text); }
size_t said_with(const std::string &part) {
  size_t n = 0;
  for (const std::string &s : g_said) n += s.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// For the scope of a test it clears the kept lines and routes diagnostics to keep_diagnostic. The
// destructor passes a null sink back.
class Quiet {
 public:
  Quiet() {
    g_said.clear();
    dulo_set_diagnostic_sink(keep_diagnostic, nullptr);
  }
  ~Quiet() { dulo_set_diagnostic_sink(nullptr, nullptr); }
};

// Time sped up for one test.
class TimeScale {
 public:
  // The destructor puts the scale back to 1.0 even when an ASSERT leaves the test early.
  explicit TimeScale(double scale) { dulo_set_time_scale(scale); }
  ~TimeScale() { dulo_set_time_scale(1.0); }
};

// Runs `step` (1 ms passes) until `done` or `ms` pass.
bool pump(const std::function<void()> &step, const std::function<bool()> &done, int ms = 3000) {
  // The deadline is on the steady clock. done is checked once more after it passes, so the last
  // step still counts. The pause of about 1 ms per round comes from the mainloop wait inside step.
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    step();
    if (done()) return true;
  }
  return done();
}

// Port 0 makes bind pick a free port, which port_of reads back.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Non-blocking, so that the recvfrom loops end once no datagram is left.
int udp_socket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  return fd;
}

// Reads back the port that the kernel chose for a socket bound to port 0.
int port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  return ntohs(a.sin_port);
}

// A peer made by hand: a stream to the server with a greeting (and, when
// asked, an offer), and a UDP socket that answers the server's probes. It
// records which message types came on which path, by name.
class RawPeer {
 public:
  // `answer_probes` false: the peer's socket takes the probes and drops
  // them (as a filter would); `close_port`: nothing listens on the port it
  // offered.
  RawPeer(int server_port, bool offer, bool answer_probes = true, bool close_port = false)
      : answer(answer_probes), token_(0x5EED5EED00C0FFEEull) {
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(server_port);
    // Only the result is kept. Tests assert connected before relying on the link.
    connected = connect(tcp_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    udp_ = udp_socket();
    // Greeting, then the optional offer, sent in a single send so the server reads the offer right
    // after the greeting. The offer names udp_'s port and token_.
    std::string out(reinterpret_cast<const char *>(dulo_wire::kGreeting),
                    dulo_wire::kGreetingSize);
    if (offer) {
      uint8_t frame[dulo_udp::kOfferFrame];
      dulo_udp::encode_offer(static_cast<uint16_t>(port_of(udp_)), token_, frame);
      out.append(reinterpret_cast<const char *>(frame), sizeof frame);
    }
    // The offer already names the first socket's port. Closing that socket and binding another
    // sends the server's probes to a port nobody reads, so this peer counts none.
    if (close_port) {
      close(udp_);
      udp_ = udp_socket();  // another port: nothing answers on the offered one
    }
    send(tcp_, out.data(), out.size(), MSG_NOSIGNAL);
  }
  ~RawPeer() {
    close(tcp_);
    close(udp_);
  }

  // Reads what has come on both paths.
  void read() {
    // 64 KiB covers the largest datagram recvfrom can return.
    uint8_t buf[65536];
    for (;;) {
      // Drains the stream until no data is left (-1) or the server has closed it (0).
      const ssize_t n = recv(tcp_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      in_.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
    }
    // Frames may end part-way through; parse_stream keeps any partial frame for the next read.
    parse_stream();
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // Reads until the socket has nothing more. A zero-length datagram is still passed on.
      const ssize_t n = recvfrom(udp_, buf, sizeof buf, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &len);
      if (n < 0) break;
      take_datagram(buf, static_cast<size_t>(n), from);
    }
  }

  // Sends a datagram of messages (sequence, type id, payload) to the
  // server's channel, from this peer's socket or another one.
  void send_datagram(const std::vector<std::pair<uint32_t, std::string>> &messages,
                     int32_t type, int32_t sender, uint64_t token, int from_fd = -1) {
    // Flags are 0: a data datagram, neither probe nor answer. The token decides whether the server
    // takes it.
    std::vector<uint8_t> d(dulo_udp::kDatagramHeader);
    dulo_udp::encode_datagram_header(token, 0, d.data());
    for (const auto &m : messages) {
      const size_t at = d.size();
      // Each message takes message_size(length) bytes: a head of kMessageOverhead bytes followed
      // by the payload.
      d.resize(at + dulo_udp::message_size(m.second.size()));
      dulo_udp::encode_message_head(m.first, 1, 2, sender, type,
                                    static_cast<uint32_t>(m.second.size()), d.data() + at);
      std::memcpy(d.data() + at + dulo_udp::kMessageOverhead, m.second.data(), m.second.size());
    }
    // The server's port is known only once its offer has come on the stream. from_fd makes the
    // same bytes come from another address.
    sockaddr_in to = loopback(server_udp_port);
    sendto(from_fd >= 0 ? from_fd : udp_, d.data(), d.size(), 0,
           reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
  // Sends raw bytes on the stream (names, frames).
  void send_stream(const std::string &bytes) {
    send(tcp_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  bool connected = false;
  // Taken from the server's offer on the stream. It stays 0 while no offer has come, which is how
  // a missing offer is checked.
  int server_udp_port = 0;
  // The token the server sent in its offer. The peer puts it on its answers and on the datagrams
  // it sends.
  uint64_t server_token = 0;
  bool greeted = false;
  // Type names of the data frames that came on each path, in order.
  std::vector<std::string> on_stream;
  std::vector<std::string> on_datagrams;
  std::vector<std::string> stream_payloads;
  std::vector<std::string> datagram_payloads;
  // Counts probes carrying this peer's token, whether they are answered or not.
  int probes = 0;
  // Whether probes are answered (false: as if a filter dropped them).
  bool answer;
  // Closed notices that came on the stream, and how many data frames had
  // come before the first.
  int closed_notices = 0;
  size_t closed_at = 0;

 private:
  // The greeting is removed once, by size alone. Then whole frames are taken off the front while
  // decode_header accepts one and all of its bytes are buffered.
  void parse_stream() {
    if (!greeted) {
      if (in_.size() < dulo_wire::kGreetingSize) return;
      in_.erase(0, dulo_wire::kGreetingSize);
      greeted = true;
    }
    for (;;) {
      dulo_wire::FrameHeader h;
      const char *why = nullptr;
      const auto *p = reinterpret_cast<const uint8_t *>(in_.data());
      if (dulo_wire::decode_header(p, in_.size(), &h, &why) != dulo_wire::Check::kOk ||
          in_.size() < h.frame_length) {
        return;
      }
      const uint8_t *payload = p + dulo_wire::kHeaderSize;
      // A type announcement's payload is a 4-byte id followed by the name. The map lets data
      // frames on both paths be recorded by name.
      if (h.type == dulo_wire::kTypeName) {
        types_[dulo_wire::get_i32(payload)] =
            std::string(reinterpret_cast<const char *>(payload + 4), h.payload_length - 4);
      } else if (h.type == dulo_udp::kUdpOffer) {
        uint16_t port = 0;
        dulo_udp::decode_offer(payload, h.payload_length, &port, &server_token, &why);
        server_udp_port = port;
      } else if (h.type == dulo_udp::kUdpClosed) {
        // closed_at is the number of data frames that came before the first notice, so 0 means the
        // notice came first.
        if (closed_notices++ == 0) closed_at = on_stream.size();
      } else if (h.type >= 0) {
        on_stream.push_back(types_[h.type]);
        stream_payloads.emplace_back(reinterpret_cast<const char *>(payload), h.payload_length);
      }
      in_.erase(0, h.frame_length);
    }
  }

  // Anything that fails to decode or lacks token_ is dropped. A probe is answered with a bare
  // header carrying the server's token and kAnswer, sent back to the address the probe came from.
  void take_datagram(const uint8_t *bytes, size_t n, const sockaddr_in &from) {
    dulo_udp::DatagramHeader h;
    const char *why = nullptr;
    if (!dulo_udp::decode_datagram_header(bytes, n, &h, &why) || h.token != token_) return;
    if ((h.flags & dulo_udp::kProbe) != 0) {
      ++probes;
      if (!answer) return;
      // This local array hides the member answer, which was already checked just above.
      uint8_t answer[dulo_udp::kDatagramHeader];
      dulo_udp::encode_datagram_header(server_token, dulo_udp::kAnswer, answer);
      sendto(udp_, answer, sizeof answer, 0, reinterpret_cast<const sockaddr *>(&from),
             sizeof from);
      return;
    }
    size_t at = dulo_udp::kDatagramHeader;
    dulo_udp::DatagramMessage m;
    while (dulo_udp::next_message(bytes, n, &at, &m, &why) == dulo_wire::Check::kOk) {
      // operator[] gives an empty name for an id the stream never announced.
      on_datagrams.push_back(types_[m.header.type]);
      datagram_payloads.emplace_back(reinterpret_cast<const char *>(m.payload),
                                     m.header.payload_length);
    }
  }

  // The fixed token the peer offers. The server must put it on its probes for take_datagram to
  // count them.
  uint64_t token_;
  int tcp_ = -1;
  int udp_ = -1;
  std::string in_;
  std::map<int32_t, std::string> types_;
};

// Builds the frame that tells the server the name behind one of the peer's own ids (type or
// sender, by kind).
std::string announcement(int32_t kind, int32_t id, const std::string &name) {
  std::string frame(dulo_wire::announcement_size(name.size()), '\0');
  dulo_wire::encode_announcement(kind, id, name, reinterpret_cast<uint8_t *>(&frame[0]));
  return frame;
}

// A real server on a free loopback port. pass gives it one mainloop of at most 1 ms and then reads
// what reached the peer. pack sends as the server's one sender.
class UdpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = dulo_test::free_port();
    server = dulo_create_server_connection(("127.0.0.1:" + std::to_string(port)).c_str());
    ASSERT_TRUE(server->doing_okay());
    pos = server->register_message_type(kPos);
    button = server->register_message_type(kButton);
    sender = server->register_sender("Tracker0");
  }
  void TearDown() override { server->removeReference(); }
  void pass(RawPeer &peer) {
    const timeval wait{0, 1000};
    server->mainloop(&wait);
    peer.read();
  }
  int pack(dulo_int32 type, const std::string &payload, dulo_uint32 service) {
    return server->pack_message(static_cast<dulo_uint32>(payload.size()), now(), type, sender,
                                payload.data(), service);
  }

  int port = 0;
  dulo_Connection *server = nullptr;
  dulo_int32 pos = -1, button = -1, sender = -1;
};

// Trace of the 30 packs: the 10 low-latency positions take the channel; the 10 low-latency buttons
// and the 10 reliable positions take the stream. That gives 10 datagram messages and 20 stream
// frames, and messages_sent counts only the 10.
TEST_F(UdpServerTest, WholeStateReportsOfLowLatencyTakeTheChannelAndAllElseTheStream) {
  Quiet quiet;
  RawPeer peer(port, true);
  ASSERT_TRUE(peer.connected);
  ASSERT_TRUE(pump([&] { pass(peer); },
                   [&] { return dulo_low_latency_stats(server).links_up == 1; }));
  EXPECT_NE(0, peer.server_udp_port);
  EXPECT_GT(peer.probes, 0);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(0, pack(pos, "pose" + std::to_string(i), dulo_CONNECTION_LOW_LATENCY));
    ASSERT_EQ(0, pack(button, "button" + std::to_string(i), dulo_CONNECTION_LOW_LATENCY));
    ASSERT_EQ(0, pack(pos, "reliable" + std::to_string(i), dulo_CONNECTION_RELIABLE));
  }
  ASSERT_TRUE(pump([&] { pass(peer); },
                   [&] { return peer.on_datagrams.size() == 10 && peer.on_stream.size() == 20; }));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(kPos, peer.on_datagrams[static_cast<size_t>(i)]);
    EXPECT_EQ("pose" + std::to_string(i), peer.datagram_payloads[static_cast<size_t>(i)]);
  }
  std::multiset<std::string> stream(peer.on_stream.begin(), peer.on_stream.end());
  EXPECT_EQ(10u, stream.count(kButton));
  EXPECT_EQ(10u, stream.count(kPos));
  for (const std::string &p : peer.stream_payloads) EXPECT_EQ(std::string::npos, p.find("pose"));
  EXPECT_EQ(10u, dulo_low_latency_stats(server).messages_sent);
}

// The server offers only in reply to an offer, so with none the low-latency reports take the
// stream and no probe is ever sent.
TEST_F(UdpServerTest, APeerWithoutTheOfferGetsEverythingOnTheStream) {
  Quiet quiet;
  RawPeer peer(port, false);
  ASSERT_TRUE(pump([&] { pass(peer); }, [&] { return server->connected(); }));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, pack(pos, "p", dulo_CONNECTION_LOW_LATENCY));
  ASSERT_TRUE(pump([&] { pass(peer); }, [&] { return peer.on_stream.size() == 5; }));
  EXPECT_EQ(0, peer.server_udp_port);  // nothing offered to a peer that offered nothing
  EXPECT_TRUE(peer.on_datagrams.empty());
  EXPECT_EQ(0, peer.probes);
}

// The peer's datagrams to the server: delivered through the handlers once,
// whatever is repeated, from the peer's socket with its token only.
struct Delivered {
  std::vector<std::string> payloads;
};
// Keeps the payloads that the server's handler is given.
int record(void *userdata, dulo_HANDLERPARAM p) {
  static_cast<Delivered *>(userdata)->payloads.emplace_back(p.buffer,
                                                            static_cast<size_t>(p.payload_len));
  return 0;
}

// The peer announces its type 7 as kPos and its sender 3. Trace: a and b delivered; one foreign,
// one bad token; 10 and 11 repeated, plus the copy of 14, make 3 duplicates; c delivered; 12
// delivered as late; type 9 unknown; 14 minus the window is stale. That gives 4 delivered.
TEST_F(UdpServerTest, DatagramsAreTakenOnlyFromThePeerWithItsTokenAndOnlyOnce) {
  Quiet quiet;
  Delivered got;
  ASSERT_EQ(0, server->register_handler(pos, record, &got));
  RawPeer peer(port, true);
  peer.send_stream(announcement(dulo_wire::kTypeName, 7, kPos) +
                   announcement(dulo_wire::kSenderName, 3, "Tracker9"));
  ASSERT_TRUE(pump([&] { pass(peer); },
                   [&] { return dulo_low_latency_stats(server).links_up == 1; }));
  const int stranger = udp_socket();
  const uint64_t token = peer.server_token;
  struct Step {
    const char *what;
    std::vector<std::pair<uint32_t, std::string>> messages;
    uint64_t token;
    bool from_stranger;
    int32_t type;
  };
  const std::vector<Step> steps = {
      {"first", {{10, "a"}, {11, "b"}}, token, false, 7},
      {"foreign socket", {{12, "x-foreign"}}, token, true, 7},
      {"wrong token", {{13, "x-token"}}, token ^ 1, false, 7},
      {"repeat of both", {{10, "a"}, {11, "b"}}, token, false, 7},
      {"a new one and a copy", {{14, "c"}, {14, "c"}}, token, false, 7},
      {"late one", {{12, "late"}}, token, false, 7},
      {"unannounced type", {{15, "x-unknown"}}, token, false, 9},
      {"stale one", {{14 - dulo_udp::SequenceWindow::kWindow, "x-stale"}}, token, false, 7},
  };
  for (const Step &s : steps) {
    peer.send_datagram(s.messages, s.type, 3, s.token, s.from_stranger ? stranger : -1);
  }
  ASSERT_TRUE(pump([&] { pass(peer); }, [&] {
    const dulo_Low_Latency_Stats st = dulo_low_latency_stats(server);
    // The eight step datagrams plus at least one answer to the server's probes.
    return st.datagrams_received >= steps.size() + 1;  // and the peer's answers
  }));
  // A predicate that is never true runs the passes for exactly 50 ms, so stragglers are counted
  // before checking.
  pump([&] { pass(peer); }, [] { return false; }, 50);
  close(stranger);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "late"}), got.payloads);
  const dulo_Low_Latency_Stats st = dulo_low_latency_stats(server);
  EXPECT_EQ(1u, st.foreign);
  EXPECT_EQ(1u, st.bad_token);
  EXPECT_EQ(3u, st.duplicates);
  EXPECT_EQ(1u, st.stale);
  EXPECT_EQ(1u, st.late);
  EXPECT_EQ(1u, st.unknown_ids);
  EXPECT_EQ(4u, st.messages_delivered);
  // Refusals are said once per link, and the link stays.
  EXPECT_EQ(1u, said_with("wrong token")) << g_said.size();
  EXPECT_TRUE(server->connected());
}

// Two failing links on one server. silent takes the probes and drops them; also_silent offered a
// port nobody reads. Only silent's pass runs the server; also_silent just reads its stream.
TEST_F(UdpServerTest, APeerThatNeverAnswersFallsBackToTheStreamSaidOnce) {
  Quiet quiet;
  dulo_set_time_scale(0.05);
  RawPeer silent(port, true, false);
  RawPeer also_silent(port, true, true, true);
  ASSERT_TRUE(pump(
      [&] {
        pass(silent);
        also_silent.read();
      },
      [&] { return said_with("no datagram came through") > 0; }, 5000));
  // Both links fell back (one filtered, one offering a closed port); said
  // once for the connection.
  pump(
      [&] {
        pass(silent);
        also_silent.read();
      },
      [] { return false; }, 700);
  // Restored before the last report so that it goes out at normal speed.
  dulo_set_time_scale(1.0);
  EXPECT_EQ(1u, said_with("no datagram came through"));
  EXPECT_EQ(0, dulo_low_latency_stats(server).links_up);
  ASSERT_EQ(0, pack(pos, "after", dulo_CONNECTION_LOW_LATENCY));
  ASSERT_TRUE(pump([&] { pass(silent); }, [&] { return silent.on_stream.size() == 1; }));
  EXPECT_TRUE(silent.on_datagrams.empty());
  // The server kept probing silent before it gave up.
  EXPECT_GT(silent.probes, 1);
  // Probes went to the offered port, which nothing reads any more.
  EXPECT_EQ(0, also_silent.probes);
  // Each peer is told, in case its side thinks the channel up.
  EXPECT_EQ(1, silent.closed_notices);
  EXPECT_EQ(1, also_silent.closed_notices);
}

// The channel comes up and carries one report. Then the peer stops answering. The server must
// probe several times before closing the channel, and after that the next report takes the stream.
TEST_F(UdpServerTest, AChannelThatStopsCarryingDatagramsFallsBackAndTellsThePeer) {
  Quiet quiet;
  TimeScale scale(0.05);
  RawPeer peer(port, true);
  ASSERT_TRUE(pump([&] { pass(peer); },
                   [&] { return dulo_low_latency_stats(server).links_up == 1; }));
  ASSERT_EQ(0, pack(pos, "on the channel", dulo_CONNECTION_LOW_LATENCY));
  ASSERT_TRUE(pump([&] { pass(peer); }, [&] { return peer.on_datagrams.size() == 1; }));
  // The way back is gone: the server's probes arrive and go unanswered.
  peer.answer = false;
  const int probes_before = peer.probes;
  const auto blocked = Clock::now();
  ASSERT_TRUE(pump([&] { pass(peer); },
                   [&] { return said_with("stopped coming through") > 0; }, 5000));
  const auto took = Clock::now() - blocked;
  pump([&] { pass(peer); }, [] { return false; }, 200);
  // Not before the bound (at least half a second of real time since the
  // last answer), after probing again, said once, the peer told.
  EXPECT_GE(took, std::chrono::milliseconds(400));
  // At least four probes were sent after answers stopped.
  EXPECT_GE(peer.probes - probes_before, 4);
  EXPECT_EQ(1u, said_with("stopped coming through"));
  EXPECT_EQ(1, peer.closed_notices);
  EXPECT_EQ(0, dulo_low_latency_stats(server).links_up);
  ASSERT_EQ(0, pack(pos, "on the stream", dulo_CONNECTION_LOW_LATENCY));
  ASSERT_TRUE(pump([&] { pass(peer); }, [&] { return peer.on_stream.size() == 1; }));
  // The queued channel traffic and the notice went on the stream before the new report, and no
  // data frame had come on the stream before it.
  EXPECT_EQ(0u, peer.closed_at);  // the notice came first
  EXPECT_EQ("on the stream", peer.stream_payloads[0]);
  EXPECT_EQ(1u, peer.on_datagrams.size());
  EXPECT_EQ(1u, dulo_low_latency_stats(server).messages_sent);
}

// Lets the handler pack a 4-byte "echo" low-latency report while mainloop is delivering.
struct Echo {
  dulo_Connection *server;
  dulo_int32 type;
  dulo_int32 sender;
};
int echo_report(void *userdata, dulo_HANDLERPARAM) {
  const Echo &e = *static_cast<Echo *>(userdata);
  return e.server->pack_message(4, now(), e.type, e.sender, "echo", dulo_CONNECTION_LOW_LATENCY);
}

// The datagram, then a trigger and the closed notice in one send. The server reads the datagram
// before closing, so it is delivered. The echo packed in the trigger's handler goes on the stream.
// No notice comes back, and the closing message also contains "stopped coming through".
TEST_F(UdpServerTest, APeersNoticeClosesTheChannelAtOnceAndLosesNothingQueuedOrReceived) {
  Quiet quiet;
  Delivered got;
  ASSERT_EQ(0, server->register_handler(pos, record, &got));
  // A trigger from the peer makes the server pack a velocity report in the
  // handler, while the channel is still up.
  Echo echo{server, server->register_message_type("Tracker Velocity"), sender};
  ASSERT_EQ(0, server->register_handler(server->register_message_type("Trigger"), echo_report,
                                        &echo));
  RawPeer peer(port, true);
  peer.send_stream(announcement(dulo_wire::kTypeName, 7, kPos) +
                   announcement(dulo_wire::kTypeName, 8, "Trigger") +
                   announcement(dulo_wire::kSenderName, 3, "Tracker9"));
  ASSERT_TRUE(pump([&] { pass(peer); },
                   [&] { return dulo_low_latency_stats(server).links_up == 1; }));
  // A report on the channel, then the trigger and the notice on the stream,
  // all before the server's next pass.
  peer.send_datagram({{1, "sent before the notice"}}, 7, 3, peer.server_token);
  // A header-only trigger frame followed by a closed notice of kClosedFrame bytes.
  std::string frames(dulo_wire::kHeaderSize + dulo_udp::kClosedFrame, '\0');
  auto *bytes = reinterpret_cast<uint8_t *>(&frames[0]);
  dulo_wire::encode_header(0, 0, 3, 8, 0, bytes);
  dulo_udp::encode_closed(bytes + dulo_wire::kHeaderSize);
  peer.send_stream(frames);
  // At once, not after the bound (2 s at this scale).
  ASSERT_TRUE(pump([&] { pass(peer); },
                   [&] { return said_with("closed its channel") > 0; }, 1000));
  ASSERT_TRUE(pump([&] { pass(peer); }, [&] { return peer.on_stream.size() == 1; }));
  pump([&] { pass(peer); }, [] { return false; }, 50);
  // The datagram was read before the socket closed; the report queued for
  // the channel went on the stream.
  EXPECT_EQ((std::vector<std::string>{"sent before the notice"}), got.payloads);
  EXPECT_EQ("echo", peer.stream_payloads[0]);
  EXPECT_TRUE(peer.on_datagrams.empty());
  // The echo was queued for the channel but never sent on it.
  EXPECT_EQ(0u, dulo_low_latency_stats(server).messages_sent);
  EXPECT_EQ(0, peer.closed_notices);  // the peer knows
  EXPECT_EQ(1u, said_with("stopped coming through"));
  EXPECT_EQ(0, dulo_low_latency_stats(server).links_up);
  ASSERT_EQ(0, pack(pos, "after", dulo_CONNECTION_LOW_LATENCY));
  ASSERT_TRUE(pump([&] { pass(peer); }, [&] { return peer.on_stream.size() == 2; }));
  EXPECT_TRUE(peer.on_datagrams.empty());
}

// ---- real connections on both sides

int count_pos(void *userdata, dulo_HANDLERPARAM p) {
  // Appends each delivered payload to the vector passed as userdata.
  static_cast<std::vector<std::string> *>(userdata)->emplace_back(
      p.buffer, static_cast<size_t>(p.payload_len));
  return 0;
}

// A server and a client on the same loopback port in one process, both driven by pass. The
// client's handler is registered before the first pass, so no report can miss it.
struct Pair {
  explicit Pair(int port) {
    server = dulo_create_server_connection(("127.0.0.1:" + std::to_string(port)).c_str());
    client = dulo_get_connection_by_name(("Tracker0@127.0.0.1:" + std::to_string(port)).c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, true);
    pos_s = server->register_message_type(kPos);
    sender_s = server->register_sender("Tracker0");
    pos_c = client->register_message_type(kPos);
    client->register_handler(pos_c, count_pos, &got);
  }
  // The client goes first, then the server.
  ~Pair() {
    client->removeReference();
    server->removeReference();
  }
  // Each side waits at most 0.5 ms, so one pass costs about 1 ms when idle.
  void pass() {
    const timeval wait{0, 500};
    server->mainloop(&wait);
    client->mainloop(&wait);
  }
  bool wait_for(const std::function<bool()> &done, int ms = 3000) {
    return pump([this] { pass(); }, done, ms);
  }
  int pack(const std::string &payload) {
    return server->pack_message(static_cast<dulo_uint32>(payload.size()), now(), pos_s, sender_s,
                                payload.data(), dulo_CONNECTION_LOW_LATENCY);
  }
  dulo_Connection *server = nullptr;
  dulo_Connection *client = nullptr;
  dulo_int32 pos_s = -1, sender_s = -1, pos_c = -1;
  std::vector<std::string> got;
};

// The process's IPv4 datagram sockets (the channels' among them).
std::set<int> udp_sockets() {
  std::set<int> out;
  // Tries every fd below 1024. Fds that are not sockets fail getsockopt and are skipped, as are
  // streams and non-IPv4 sockets.
  for (int fd = 0; fd < 1024; ++fd) {
    int type = 0;
    int domain = 0;
    socklen_t n = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_DGRAM) continue;
    n = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) != 0 || domain != AF_INET) continue;
    out.insert(fd);
  }
  return out;
}

// A socket filter that drops every datagram coming to `fd`.
bool drop_all_datagrams(int fd) {
  // A one-instruction classic BPF program that returns 0, so it keeps no bytes of any packet and
  // every datagram is dropped before it is read.
  sock_filter drop[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  const sock_fprog program{1, drop};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

TEST(UdpChannelLiveness, AChannelThatStopsCarryingDatagramsFallsBackOnBothSides) {
  struct Case {
    const char *what;
    bool block_first;
    bool block_second;
  };
  // Which socket is whose does not matter: every case must close both.
  const std::vector<Case> cases = {
      {"one direction", true, false},
      {"the other direction", false, true},
      {"both directions", true, true},
  };
  for (const Case &c : cases) {
    Quiet quiet;
    TimeScale scale(0.05);
    // Taken before Pair exists, so the difference afterwards is the new datagram sockets.
    const std::set<int> before = udp_sockets();
    const int port = dulo_test::free_port();
    Pair pair(port);
    ASSERT_TRUE(pair.wait_for([&] {
      return dulo_low_latency_stats(pair.client).links_up == 1 &&
             dulo_low_latency_stats(pair.server).links_up == 1;
    })) << c.what;
    std::vector<int> channels;
    for (const int fd : udp_sockets()) {
      if (before.count(fd) == 0) channels.push_back(fd);
    }
    // One channel socket per side. The Pair's stream sockets are not datagram sockets and do not
    // count.
    ASSERT_EQ(2u, channels.size()) << c.what;
    ASSERT_EQ(0, pair.pack("on the channel"));
    ASSERT_TRUE(pair.wait_for([&] { return pair.got.size() == 1; })) << c.what;
    for (const int i : {0, 1}) {
      if (i == 0 ? c.block_first : c.block_second) {
        ASSERT_TRUE(drop_all_datagrams(channels[static_cast<size_t>(i)])) << c.what;
      }
    }
    const auto blocked = Clock::now();
    // One line from each side.
    ASSERT_TRUE(pair.wait_for([&] { return said_with("stopped coming through") == 2; }, 5000))
        << c.what;
    const auto took = Clock::now() - blocked;
    pair.wait_for([] { return false; }, 200);
    // Each side said so once (a line each, naming the other), not before
    // the bound.
    EXPECT_EQ(2u, said_with("stopped coming through")) << c.what;
    const std::string server = "127.0.0.1:" + std::to_string(port);
    // The client's line names the server address, followed by ";" (lost by probing) or " closed"
    // (notice from the peer). The server's line names the client's port, so exactly one match is
    // expected.
    EXPECT_EQ(1u, said_with(server + ";") + said_with(server + " closed")) << c.what;
    // The channel had been up, so only the lost message may appear, not the fallback one.
    EXPECT_EQ(0u, said_with("no datagram came through")) << c.what;
    EXPECT_GE(took, std::chrono::milliseconds(400)) << c.what;
    EXPECT_EQ(0, dulo_low_latency_stats(pair.server).links_up) << c.what;
    EXPECT_EQ(0, dulo_low_latency_stats(pair.client).links_up) << c.what;
    // From now on reports take the stream: all arrive, none as a datagram.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, pair.pack("after " + std::to_string(i)));
    ASSERT_TRUE(pair.wait_for([&] { return pair.got.size() == 11; })) << c.what;
    EXPECT_EQ("after 9", pair.got.back()) << c.what;
    // Only the report sent before blocking went on the channel; the ten after it all took the
    // stream.
    EXPECT_EQ(1u, dulo_low_latency_stats(pair.server).messages_sent) << c.what;
    EXPECT_EQ(1u, dulo_low_latency_stats(pair.client).messages_delivered) << c.what;
  }
}

TEST(UdpChannelLiveness, ProbesAloneKeepAQuietChannelUpAndAStalledSideAsksBeforeGivingUp) {
  Quiet quiet;
  TimeScale scale(0.25);  // a probe every 250 ms of real time; the bound 500 ms
  Pair pair(dulo_test::free_port());
  ASSERT_TRUE(pair.wait_for([&] {
    return dulo_low_latency_stats(pair.client).links_up == 1 &&
           dulo_low_latency_stats(pair.server).links_up == 1;
  }));
  // Baselines, so that only datagrams sent while idle are counted.
  const uint64_t server_sent = dulo_low_latency_stats(pair.server).datagrams_sent;
  const uint64_t client_sent = dulo_low_latency_stats(pair.client).datagrams_sent;
  // Three bounds without a report.
  pair.wait_for([] { return false; }, 1500);
  // About six probes and six answers a side; not a stream of them.
  for (dulo_Connection *side : {pair.server, pair.client}) {
    // Between 4 and 36 datagrams per side in 1.5 s: enough probing to stay up, without flooding.
    const uint64_t sent = dulo_low_latency_stats(side).datagrams_sent -
                          (side == pair.server ? server_sent : client_sent);
    EXPECT_GE(sent, 4u);
    EXPECT_LE(sent, 36u);
    EXPECT_EQ(1, dulo_low_latency_stats(side).links_up);
  }
  // Neither side runs for longer than the bound (a loaded machine): each
  // probes again before it gives up, and is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  pair.wait_for([] { return false; }, 300);
  EXPECT_EQ(1, dulo_low_latency_stats(pair.server).links_up);
  EXPECT_EQ(1, dulo_low_latency_stats(pair.client).links_up);
  // Matches both the fallback and the lost message, so neither was said.
  EXPECT_EQ(0u, said_with("came through")) << (g_said.empty() ? "" : g_said[0]);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, pair.pack("report " + std::to_string(i)));
  ASSERT_TRUE(pair.wait_for([&] { return pair.got.size() == 5; }));
  EXPECT_EQ(5u, dulo_low_latency_stats(pair.client).messages_delivered);
}

// dulo_set_udp_channel is set before each side is created and the environment variable only around
// the client's creation. Both are restored at once, so each takes effect when a connection is
// created.
TEST(UdpChannelOffer, EitherSideTurnedOffKeepsTheLinkOnTheStream) {
  Quiet quiet;
  struct Case {
    const char *what;
    bool server_on;
    bool client_on;
    const char *client_env;
    bool expect_channel;
  };
  const std::vector<Case> cases = {
      {"both offer", true, true, nullptr, true},
      {"server off (-noudp)", false, true, nullptr, false},
      {"client off", true, false, nullptr, false},
      {"client environment", true, true, "1", false},
      {"environment of 0 keeps it", true, true, "0", true},
  };
  for (const Case &c : cases) {
    const int port = dulo_test::free_port();
    dulo_set_udp_channel(c.server_on);
    dulo_Connection *server =
        dulo_create_server_connection(("127.0.0.1:" + std::to_string(port)).c_str());
    dulo_set_udp_channel(c.client_on);
    // "1" turns the client's channel off; "0" leaves it on.
    if (c.client_env != nullptr) setenv("DULO_NO_UDP", c.client_env, 1);
    dulo_Connection *client =
        dulo_get_connection_by_name(("Tracker0@127.0.0.1:" + std::to_string(port)).c_str(),
                                    nullptr, nullptr, nullptr, nullptr, nullptr, true);
    unsetenv("DULO_NO_UDP");
    dulo_set_udp_channel(true);
    const dulo_int32 pos_s = server->register_message_type(kPos);
    const dulo_int32 sender_s = server->register_sender("Tracker0");
    std::vector<std::string> got;
    client->register_handler(client->register_message_type(kPos), count_pos, &got);
    const auto step = [&] {
      const timeval wait{0, 500};
      server->mainloop(&wait);
      client->mainloop(&wait);
    };
    ASSERT_TRUE(pump(step, [&] { return client->connected(); })) << c.what;
    // Long enough for the probes to be answered where there is a channel.
    pump(step, [&] { return dulo_low_latency_stats(client).links_up == 1; }, 300);
    for (int i = 0; i < 20; ++i) {
      server->pack_message(1, now(), pos_s, sender_s, "p", dulo_CONNECTION_LOW_LATENCY);
    }
    EXPECT_TRUE(pump(step, [&] { return got.size() == 20; })) << c.what;
    const dulo_Low_Latency_Stats st = dulo_low_latency_stats(client);
    // With a channel, all 20 reports arrive as datagrams; without one, all 20 take the stream.
    EXPECT_EQ(c.expect_channel ? 20u : 0u, st.messages_delivered) << c.what;
    EXPECT_EQ(c.expect_channel ? 1 : 0, st.links_up) << c.what;
    // Turning the channel off must not be reported as a failure to get datagrams through.
    EXPECT_EQ(0u, said_with("no datagram came through")) << c.what;
    client->removeReference();
    server->removeReference();
  }
}

// The client asks for 3 transmissions per report at 2 ms spacing, so each report carries 2 extra
// copies. Trace: 200 reports give 400 copies sent and 400 duplicates dropped on the client,
// leaving 200 distinct payloads delivered.
TEST(UdpChannelRedundancy, EachReportIsDeliveredOnceHoweverOftenItIsSent) {
  Quiet quiet;
  Pair pair(dulo_test::free_port());
  dulo_RedundantTransmission transmission(pair.server);
  dulo_RedundantRemote remote(pair.client);
  ASSERT_TRUE(pair.wait_for([&] {
    return dulo_low_latency_stats(pair.client).links_up == 1 &&
           dulo_low_latency_stats(pair.server).links_up == 1;
  }));
  // Returns once the request has gone. It is taken only in a later server pass, which
  // requests_taken shows.
  ASSERT_EQ(0, remote.set(3, timeval{0, 2000}));
  ASSERT_TRUE(pair.wait_for([&] { return transmission.requests_taken() == 1; }));
  EXPECT_EQ(0, transmission.requests_without_channel());
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(0, pair.pack("report " + std::to_string(i)));
    pair.pass();
  }
  ASSERT_TRUE(pair.wait_for([&] {
    return dulo_low_latency_stats(pair.server).copies_sent >= 400;
  }));
  // 50 ms more, so that copies still in flight land before counting.
  pair.wait_for([] { return false; }, 50);
  ASSERT_EQ(200u, pair.got.size());
  const std::set<std::string> distinct(pair.got.begin(), pair.got.end());
  EXPECT_EQ(200u, distinct.size());
  // Reads the duplicate counter of the client connection.
  const dulo_RedundantReceiver receiver(pair.client);
  EXPECT_EQ(400u, receiver.duplicates_dropped());
  EXPECT_EQ(400u, dulo_low_latency_stats(pair.server).copies_sent);
  // Out-of-range requests are refused where they are made.
  EXPECT_EQ(-1, remote.set(0, timeval{0, 0}));
  EXPECT_EQ(-1, remote.set(2, timeval{-1, 0}));
}

// 500 reports first let the buffers reach their working size. Then 1000 reports are packed and
// passed while allocations are counted, and none may happen.
TEST(UdpChannelLimits, SendingAndReceivingReportsAllocatesNothingOnceWarm) {
  Quiet quiet;
  Pair pair(dulo_test::free_port());
  dulo_RedundantTransmission transmission(pair.server);
  dulo_RedundantRemote remote(pair.client);
  ASSERT_TRUE(pair.wait_for([&] { return dulo_low_latency_stats(pair.server).links_up == 1; }));
  remote.set(2, timeval{0, 0});
  ASSERT_TRUE(pair.wait_for([&] { return transmission.requests_taken() == 1; }));
  int counted = 0;
  pair.client->unregister_handler(pair.pos_c, count_pos, &pair.got);
  // Counting replaces collecting, so the growth of the got vector is not counted. The comma
  // expression increments the counter and returns 0.
  pair.client->register_handler(
      pair.pos_c, [](void *n, dulo_HANDLERPARAM) { return ++*static_cast<int *>(n), 0; },
      &counted);
  const std::string payload(64, 'p');
  for (int i = 0; i < 500; ++i) {
    pair.pack(payload);
    pair.pass();
  }
  ASSERT_TRUE(pair.wait_for([&] { return counted == 500; }));
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 1000; ++i) {
    pair.pack(payload);
    pair.pass();
  }
  g_counting = false;
  EXPECT_EQ(0, g_allocations.load());
  EXPECT_TRUE(pair.wait_for([&] { return counted == 1500; }));
  // A count of 2 means one copy per report: 500 plus 1000 reports give 1500 copies.
  EXPECT_EQ(1000u + 500u, dulo_low_latency_stats(pair.server).copies_sent);
}

}  // namespace
