// The browser side over real sockets on 127.0.0.1: the page, the WebSocket
// and its refusals, and the bounds that keep a browser from stalling or
// filling dulo_web.
#include "web/web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "web/websocket.h"

namespace {

// Sent as the Sec-WebSocket-Key of every handshake; no test checks the accept value derived from
// it.
const char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

// A browser played by the test: a blocking socket with short time-outs.
class Client {
 public:
  // When receive_buffer is positive, it shrinks the kernel receive buffer before connect, so a
  // page that does not read backs up quickly.
  explicit Client(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  void send_bytes(const std::string &s) {
    // A failing ASSERT here returns only from this helper, not from the calling test.
    ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }
  // Reads what is there within `ms`; false once the server closed.
  bool read_some(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or poll error counts as still open, with nothing read.
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // recv returning 0 (the server closed) or an error is reported as closed.
    if (n <= 0) return false;
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }
  std::string &got() { return got_; }
  // A masked text frame, as a browser sends.
  static std::string frame(int opcode, const std::string &payload, bool fin = true) {
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    // The 7-bit length field limits payloads to under 126 bytes; the 0x80 bit marks the frame as
    // masked, as a browser's must be.
    f.push_back(static_cast<char>(0x80 | payload.size()));  // short payloads only
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); i++)
      f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return f;
  }
  // Removes and returns the first whole server frame's payload, or false.
  bool next_frame(int *opcode, std::string *payload) {
    if (got_.size() < 2) return false;
    // Server frames are unmasked; only the 7-bit and 16-bit length forms are read here.
    size_t len = static_cast<unsigned char>(got_[1]) & 0x7f, header = 2;
    if (len == 126) {
      if (got_.size() < 4) return false;
      len =
          (size_t{static_cast<unsigned char>(got_[2])} << 8) | static_cast<unsigned char>(got_[3]);
      header = 4;
    }
    // A partial frame stays in got_ until more has been read.
    if (got_.size() < header + len) return false;
    *opcode = got_[0] & 0x0f;
    *payload = got_.substr(header, len);
    got_.erase(0, header + len);
    return true;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dulo_web_Server::Options o;
    o.port = 0;
    // A quarter of the default bound, so the test for the page that does not read fills it after
    // fewer updates.
    o.max_pending = 16 * 1024;
    ASSERT_TRUE(server_.listen(o));
    server_.on_greeting([](std::string *m) { *m = "{\"t\":\"state\"}"; });
    server_.on_subscribe([](const std::string &device, std::string *snapshot) {
      // Only this one device exists; any other name makes the server refuse the subscription.
      if (device != "Tracker0@localhost") return false;
      *snapshot = "{\"snapshot\":\"" + device + "\"}";
      return true;
    });
    // Diagnostics are collected for diagnosed(), and TearDown restores the previous sink.
    previous_ = dulo_set_diagnostic_sink(
        [](void *user, const char *text) {
          static_cast<std::vector<std::string> *>(user)->push_back(text);
        },
        &diagnostics_);
  }
  void TearDown() override { dulo_set_diagnostic_sink(previous_, nullptr); }

  // Serves while the client reads, for about `ms`; false once the client
  // saw its connection closed.
  bool pump(Client *c, int ms) {
    bool open = true;
    // Alternates 1 ms server polls with 1 ms client reads, about ms/2 rounds, and ends early once
    // the client sees the close.
    for (int i = 0; i < ms / 2 && open; i++) {
      server_.poll(1);
      open = c->read_some(1);
    }
    return open;
  }

  // Opens a WebSocket and reads the greeting.
  void open_socket(Client *c) {
    c->send_bytes(std::string("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n") +
                  "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + kKey +
                  "\r\n\r\n");
    // Pumps until the greeting appears, up to 200 rounds, because the 101 response and the
    // greeting frame may arrive in separate reads.
    for (int i = 0; i < 200 && c->got().find("{\"t\":\"state\"}") == std::string::npos; i++)
      pump(c, 4);
    size_t end = c->got().find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(c->got().compare(0, 12, "HTTP/1.1 101"), 0) << c->got();
    // Removes the HTTP response head so that got_ starts at the first frame.
    c->got().erase(0, end + 4);
    int op;
    std::string payload;
    ASSERT_TRUE(c->next_frame(&op, &payload));
    EXPECT_EQ(payload, "{\"t\":\"state\"}");
  }

  bool diagnosed(const std::string &needle) const {
    for (const auto &d : diagnostics_) {
      if (d.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  dulo_web_Server server_;
  std::vector<std::string> diagnostics_;
  dulo_diagnostic_sink previous_ = nullptr;
};

TEST_F(WebServerTest, ServesThePageAndCloses) {
  Client c(server_.port());
  ASSERT_TRUE(c.connected());
  c.send_bytes("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // A plain GET is answered and then closed, so pump returns false.
  EXPECT_FALSE(pump(&c, 2000)) << "the connection closes after the answer";
  EXPECT_EQ(c.got().compare(0, 15, "HTTP/1.1 200 OK"), 0) << c.got();
  EXPECT_NE(c.got().find("<title>dulo live view</title>"), std::string::npos);
}

TEST_F(WebServerTest, RefusesMalformedRequestsWithADiagnostic) {
  struct Case {
    std::string request;
    const char *status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"GET /../etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 404"},
      {"GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", "HTTP/1.1 403"},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), "HTTP/1.1 431"},
  };
  // Each case uses a fresh client, since every refusal closes the connection. The last case sends
  // a header with no blank line that grows past the head limit without ever ending.
  for (const Case &k : cases) {
    Client c(server_.port());
    c.send_bytes(k.request);
    EXPECT_FALSE(pump(&c, 2000));
    EXPECT_EQ(c.got().compare(0, 12, k.status), 0) << c.got();
  }
  EXPECT_TRUE(diagnosed("malformed request"));
  // The 403 comes from the Host check, which applies because the fixture listens on a loopback
  // address.
  EXPECT_TRUE(diagnosed("Host is not a loopback name; refused with 403"));
}

TEST_F(WebServerTest, SubscribedPagesGetTheirDevicesOnly) {
  Client c(server_.port());
  open_socket(&c);
  c.send_bytes(Client::frame(dulo_WS_TEXT, "subscribe Tracker0@localhost"));
  // The ping is sent right after the subscription; its pong must follow the snapshot, which shows
  // that frames are handled in arrival order.
  c.send_bytes(Client::frame(dulo_WS_PING, "p"));
  pump(&c, 100);
  server_.send_device("Tracker0@localhost", "{\"a\":1}");
  // No page subscribed to this device, so nothing is sent for it.
  server_.send_device("Other@localhost", "{\"b\":2}");
  server_.send_all("{\"c\":3}");
  pump(&c, 100);
  std::vector<std::string> frames;
  int op;
  std::string payload;
  while (c.next_frame(&op, &payload)) frames.push_back(std::to_string(op) + " " + payload);
  // In the WebSocket protocol, opcode 1 is text and 10 is pong.
  EXPECT_EQ(frames, (std::vector<std::string>{"1 {\"snapshot\":\"Tracker0@localhost\"}", "10 p",
                                              "1 {\"a\":1}", "1 {\"c\":3}"}));
  EXPECT_EQ(server_.socket_count(), 1);
}

TEST_F(WebServerTest, AnythingButASubscriptionClosesTheSocket) {
  struct Case {
    const char *name;
    std::string frame;
    int code;
  } cases[] = {
      {"unknown message", Client::frame(dulo_WS_TEXT, "unsubscribe Tracker0@localhost"),
       dulo_WS_POLICY_VIOLATION},
      {"unknown device", Client::frame(dulo_WS_TEXT, "subscribe Nobody@localhost"),
       dulo_WS_POLICY_VIOLATION},
      {"control in the name", Client::frame(dulo_WS_TEXT, "subscribe a\nb"),
       dulo_WS_POLICY_VIOLATION},
      {"no name", Client::frame(dulo_WS_TEXT, "subscribe "), dulo_WS_POLICY_VIOLATION},
      {"binary", Client::frame(dulo_WS_BINARY, "subscribe Tracker0@localhost"),
       dulo_WS_UNSUPPORTED_DATA},
      {"fragment", Client::frame(dulo_WS_TEXT, "subscribe", false), dulo_WS_UNSUPPORTED_DATA},
      {"not UTF-8", Client::frame(dulo_WS_TEXT, "subscribe \xff"), dulo_WS_INVALID_PAYLOAD},
      {"unmasked", std::string("\x81\x02hi", 4), dulo_WS_PROTOCOL_ERROR},
      {"too big", std::string("\x81\xfe\x10\x00", 4), dulo_WS_MESSAGE_TOO_BIG},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Client c(server_.port());
    open_socket(&c);
    // The unmasked case sends a frame as a server would, and the too-big case announces a payload
    // over the limit in its header alone.
    c.send_bytes(k.frame);
    EXPECT_FALSE(pump(&c, 2000)) << "closed";
    int op = 0;
    std::string payload;
    // Whatever the cause, the first frame after the greeting is the close, whose first two payload
    // bytes are the close code, big-endian.
    ASSERT_TRUE(c.next_frame(&op, &payload));
    EXPECT_EQ(op, dulo_WS_CLOSE);
    ASSERT_GE(payload.size(), 2u);
    EXPECT_EQ(
        (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]),
        k.code);
  }
  EXPECT_TRUE(diagnosed("unknown message; closed"));
  EXPECT_TRUE(diagnosed("no such device; closed"));
}

// A page that stops reading is dropped once what waits for it passes the
// bound, and the one that reads meanwhile gets everything, without waits.
TEST_F(WebServerTest, APageThatDoesNotReadIsDroppedWithoutSlowingTheRest) {
  // A small receive buffer and no reads make this page's socket back up fast.
  Client slow(server_.port(), 4096);
  open_socket(&slow);
  slow.send_bytes(Client::frame(dulo_WS_TEXT, "subscribe Tracker0@localhost"));
  Client reader(server_.port());
  open_socket(&reader);
  reader.send_bytes(Client::frame(dulo_WS_TEXT, "subscribe Tracker0@localhost"));
  // Lets both subscriptions be handled before the timed loop starts.
  for (int i = 0; i < 20; i++) pump(&reader, 2);
  ASSERT_EQ(server_.socket_count(), 2);

  const std::string update = "{\"t\":\"dev\",\"pad\":\"" + std::string(1000, 'x') + "\"}";
  double slowest = 0;
  int sent = 0;
  // Stops when the slow page is dropped and the count falls to 1, or after 5000 updates.
  for (; sent < 5000 && server_.socket_count() == 2; sent++) {
    auto start = std::chrono::steady_clock::now();
    server_.send_device("Tracker0@localhost", update);
    // poll(0) never waits, so the timed span covers the direct writes in send_device and one
    // servicing pass.
    server_.poll(0);
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The reader drains without waiting, so its own backlog never reaches the bound.
    reader.read_some(0);
  }
  EXPECT_EQ(server_.socket_count(), 1) << "dropped after " << sent << " updates";
  EXPECT_LT(sent, 2000) << "the bound (16 KiB here) plus the kernel's buffers";
  EXPECT_LT(slowest, 0.05) << "no send waited for the page that does not read";
  EXPECT_TRUE(diagnosed("does not read")) << (diagnostics_.empty() ? "" : diagnostics_.back());
  // The reader got every update, in order.
  for (int i = 0; i < 200; i++) pump(&reader, 2);
  int op, frames = 0;
  std::string payload;
  while (reader.next_frame(&op, &payload)) frames += payload == update ? 1 : 0;
  EXPECT_EQ(frames, sent);
}

TEST_F(WebServerTest, AnUnfinishedRequestTimesOut) {
  // With the time scale at 0.01, the test expects the 10 s request limit to pass within the 3 s of
  // pumping.
  dulo_set_time_scale(0.01);
  Client c(server_.port());
  c.send_bytes("GET / HTTP/1.1\r\nHost: local");
  EXPECT_FALSE(pump(&c, 3000));
  dulo_set_time_scale(1.0);
  // A timed-out request gets no answer at all, only a closed connection.
  EXPECT_EQ(c.got(), "");
  EXPECT_TRUE(diagnosed("did not finish its request"));
}

TEST_F(WebServerTest, ConnectionsAreBounded) {
  std::vector<std::unique_ptr<Client>> many;
  for (int i = 0; i < dulo_web_Server::kMaxBrowsers; i++) {
    many.push_back(std::make_unique<Client>(server_.port()));
    // Each poll gives the server a chance to accept the client just connected.
    server_.poll(1);
  }
  Client extra(server_.port());
  // The 33rd connection is accepted and closed at once.
  EXPECT_FALSE(pump(&extra, 1000)) << "one too many is closed at once";
  EXPECT_TRUE(diagnosed("connections already"));
  many.clear();
  // These polls let the server read the clients' closes, drop them and free their slots.
  for (int i = 0; i < 20; i++) server_.poll(1);
  Client again(server_.port());
  // A successful handshake shows that a slot was freed.
  open_socket(&again);
}

TEST_F(WebServerTest, RefusesAnAddressThatIsNoIpv4Address) {
  // A second server, so the fixture's listener is untouched; listen fails before any socket is
  // made.
  dulo_web_Server other;
  dulo_web_Server::Options o;
  o.bind = "not-an-address";
  EXPECT_FALSE(other.listen(o));
  EXPECT_TRUE(diagnosed("cannot listen on 'not-an-address'"));
}

}  // namespace
