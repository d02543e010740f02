/*
 * Serves browsers on one thread. poll builds a pollfd list from the listener and every Browser,
 * reads and writes the ones that are ready, enforces the request timeout, accepts newcomers last,
 * then erases Browsers whose fd is -1. Incoming bytes go through handle_request until an upgrade,
 * then through handle_frames and handle_message. Outgoing bytes are appended to a Browser's out
 * buffer by queue or the frame helpers, and write_to drains them. drop only closes the socket and
 * sets fd to -1, so a Browser and pointers to it stay valid until the end of the next poll pass.
 */
#include "web/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "web/websocket.h"

namespace {

// This is the size of one recv; read_from makes at most four per pass, so one browser delivers at
// most 16 KiB per poll.
const size_t kReadChunk = 4096;
const int kSendBuffer = 16 * 1024;  // bytes of kernel buffer per browser

bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

double msecs_since(const timeval &start) {
  // dulo_deadline_now also stamps Browser::since, so the request timeout follows whatever the time
  // seam does to the clock.
  return dulo_TimevalMsecs(dulo_TimevalDiff(dulo_deadline_now(), start));
}

}  // namespace

// One accepted connection: an HTTP request first, then a WebSocket after a 101. fd -1 means
// dropped and waiting for removal at the end of poll.
struct dulo_web_Server::Browser {
  int fd = -1;
  std::string address;  // "127.0.0.1:5555", for diagnostics
  bool websocket = false;
  bool closing = false;  // close once `out` is sent
  // Bytes received but not yet consumed; before the upgrade, the request head is parsed again from
  // the start on every read.
  std::string in;
  std::string out;
  size_t out_sent = 0;  // bytes of `out` already written
  // Set at accept and never reset, so a connection not yet upgraded must finish its whole HTTP
  // exchange within kRequestTimeout of connecting.
  timeval since;
  // send_device checks membership here, and handle_message caps the set at kMaxSubscriptions.
  std::set<std::string> subscriptions;
};

dulo_web_Server::dulo_web_Server() = default;

dulo_web_Server::~dulo_web_Server() {
  for (auto &b : browsers_) {
    if (b->fd >= 0) close(b->fd);
  }
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool dulo_web_Server::listen(const Options &options) {
  max_pending_ = options.max_pending;
  // "localhost" is mapped by hand because inet_pton takes only numeric addresses; any other name
  // fails the check below.
  std::string address = options.bind == "localhost" ? "127.0.0.1" : options.bind;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(options.port));
  // Port 0 passes and lets the kernel choose; getsockname reads the choice back below.
  if (options.port < 0 || options.port > 65535 ||
      inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    dulo_diagnostic("dulo_web: cannot listen on '%s' port %d: not an IPv4 address and port\n",
                    options.bind.c_str(), options.port);
    return false;
  }
  policy_.loopback_only = (ntohl(sa.sin_addr.s_addr) >> 24) == 127;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    dulo_perror("dulo_web: socket");
    return false;
  }
  int one = 1;
  // Lets the port be bound again while old connections are still in TIME_WAIT; a failure here is
  // ignored.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::listen(listen_fd_, 16) != 0 || !set_nonblocking(listen_fd_)) {
    dulo_diagnostic("dulo_web: cannot listen on %s:%d: %s\n", address.c_str(), options.port,
                    std::strerror(errno));
    // listen_fd_ is reset so the destructor does not close it a second time.
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  return true;
}

int dulo_web_Server::socket_count() const {
  int n = 0;
  // Plain HTTP connections and pages already closing are not counted.
  for (const auto &b : browsers_) n += b->websocket && !b->closing ? 1 : 0;
  return n;
}

void dulo_web_Server::poll(int timeout_ms) {
  std::vector<pollfd> fds;
  // Slot 0 is the listener, so browser i is at fds[i + 1].
  fds.push_back(pollfd{listen_fd_, POLLIN, 0});
  for (const auto &b : browsers_) {
    short events = POLLIN;
    // POLLOUT is requested only while bytes wait; otherwise poll would wake at once for every
    // writable socket.
    if (b->out.size() > b->out_sent) events |= POLLOUT;
    fds.push_back(pollfd{b->fd, events, 0});
  }
  // On EINTR every revents stays zero, but pending writes and the timeout check below still run.
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) {
    dulo_perror("dulo_web: poll");
    return;
  }
  // Browsers accepted below join the next pass; those before keep their
  // place in `fds`.
  size_t existing = browsers_.size();
  for (size_t i = 0; i < existing; i++) {
    Browser *b = browsers_[i].get();
    short revents = fds[i + 1].revents;
    // A Browser dropped between polls, by a failed write in send_device or send_all, keeps an
    // entry with fd -1 until the erase below.
    if (b->fd < 0) continue;
    // POLLHUP and POLLERR go to read_from as well, where recv returns 0 or an error and the
    // browser is dropped.
    if (revents & (POLLIN | POLLHUP | POLLERR)) read_from(b);
    // Writing is tried on every pass, not only on POLLOUT, so a reply that read_from just queued
    // goes out without waiting for another poll.
    if (b->fd >= 0 && b->out.size() > b->out_sent) write_to(b);
    // Only connections not yet upgraded time out; an open WebSocket may stay idle for any length
    // of time.
    if (b->fd >= 0 && !b->websocket && msecs_since(b->since) > kRequestTimeout) {
      dulo_diagnostic("dulo_web: browser %s did not finish its request in %d s; closed\n",
                      b->address.c_str(), kRequestTimeout / 1000);
      drop(b, false);
    }
  }
  // Accepting after the loop keeps fds aligned with browsers_, because the new entries have no
  // pollfd this pass.
  if (fds[0].revents & POLLIN) accept_browsers();
  // Browser pointers taken before this erase are invalid after it.
  browsers_.erase(std::remove_if(browsers_.begin(), browsers_.end(),
                                 [](const std::unique_ptr<Browser> &b) { return b->fd < 0; }),
                  browsers_.end());
}

void dulo_web_Server::accept_browsers() {
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd =
        accept4(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // EAGAIN ends the loop once the backlog is empty; any other error also just ends this pass.
    if (fd < 0) return;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    std::string address = std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
    // Every held Browser counts, including dropped ones not yet erased. The 33rd connection is
    // accepted and closed at once instead of being left in the backlog.
    if (static_cast<int>(browsers_.size()) >= kMaxBrowsers) {
      dulo_diagnostic("dulo_web: browser %s refused: %d connections already\n", address.c_str(),
                      kMaxBrowsers);
      close(fd);
      continue;
    }
    // A small kernel buffer, so that a browser that stops reading shows in
    // what waits here, within the bound, soon.
    int size = kSendBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int one = 1;
    // Small frames are sent at once instead of waiting to be coalesced.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto b = std::make_unique<Browser>();
    b->fd = fd;
    b->address = address;
    b->since = dulo_deadline_now();
    browsers_.push_back(std::move(b));
  }
}

void dulo_web_Server::read_from(Browser *b) {
  char buf[kReadChunk];
  // The cap of four reads keeps one fast sender from starving the others; the loop also stops once
  // a handler has dropped the browser.
  for (int reads = 0; reads < 4 && b->fd >= 0; reads++) {
    ssize_t n = recv(b->fd, buf, sizeof buf, 0);
    if (n == 0) {
      drop(b, false);
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      drop(b, false);
      return;
    }
    // After a refusal, bytes are still received, so recv can report the peer's close, but they are
    // discarded.
    if (b->closing) continue;  // what comes after a refusal is not read
    b->in.append(buf, static_cast<size_t>(n));
    if (b->websocket) {
      handle_frames(b);
    } else {
      handle_request(b);
    }
  }
}

void dulo_web_Server::handle_request(Browser *b) {
  dulo_web_Request request;
  // kIncomplete leaves `in` as it is, to be extended by the next read.
  switch (dulo_web_parse_request(b->in.data(), b->in.size(), &request)) {
    case dulo_web_Parse::kIncomplete:
      return;
    case dulo_web_Parse::kTooLarge: {
      dulo_web_Answer a;
      a.status = 431;
      dulo_diagnostic("dulo_web: browser %s sent a request head over %zu bytes; refused\n",
                      b->address.c_str(), kMaxRequestHead);
      queue(b, dulo_web_response_head(a));
      // closing makes write_to drop the connection once the answer has been sent; there is no
      // keep-alive.
      b->closing = true;
      return;
    }
    case dulo_web_Parse::kBad: {
      dulo_web_Answer a;
      a.status = 400;
      dulo_diagnostic("dulo_web: browser %s sent a malformed request; refused\n",
                      b->address.c_str());
      queue(b, dulo_web_response_head(a));
      b->closing = true;
      return;
    }
    case dulo_web_Parse::kComplete:
      break;
  }
  dulo_web_Answer a = dulo_web_route(request, policy_);
  if (a.status == 101) {
    // Only the head is erased, so frames that arrived in the same read as the request are decoded
    // by the handle_frames call below.
    b->in.erase(0, request.head_size);
    b->websocket = true;
    // The 101 goes straight into `out`, not through queue, because websocket is already true and
    // queue would wrap it in a text frame.
    b->out.append(dulo_web_upgrade_response(a));
    std::string greeting;
    if (greeting_) greeting_(&greeting);
    // An empty greeting, or no greeting handler, sends no frame.
    if (!greeting.empty())
      dulo_ws_append_frame(dulo_WS_TEXT, greeting.data(), greeting.size(), &b->out);
    if (!b->in.empty()) handle_frames(b);
    return;
  }
  // 200 and 404 are routine; other statuses are logged with at most 64 bytes of the path.
  if (a.status != 200 && a.status != 404) {
    dulo_diagnostic("dulo_web: browser %s asked %s %s: %s; refused with %d\n", b->address.c_str(),
                    request.method.c_str(), request.path.substr(0, 64).c_str(), a.reason, a.status);
  }
  std::string response = dulo_web_response_head(a);
  // Only a 200 carries the asset body, and not when the answer is head_only.
  if (a.status == 200 && !a.head_only) response.append(a.asset->data, a.asset->size);
  queue(b, response);
  b->closing = true;
}

void dulo_web_Server::handle_frames(Browser *b) {
  // Decodes every whole frame in `in`; it stops at a partial frame, once closing is set, or once
  // the browser is dropped.
  while (b->fd >= 0 && !b->closing && !b->in.empty()) {
    dulo_ws_Frame frame;
    size_t consumed = 0;
    int code = 0;
    // kMaxBrowserMessage bounds the payload; above it the decoder returns kError with a close
    // code.
    dulo_ws_Decode d = dulo_ws_decode_frame(b->in.data(), b->in.size(), kMaxBrowserMessage, &frame,
                                            &consumed, &code);
    if (d == dulo_ws_Decode::kIncomplete) return;
    if (d == dulo_ws_Decode::kError) {
      refuse(b, code, code == dulo_WS_MESSAGE_TOO_BIG ? "message too big" : "malformed frame");
      return;
    }
    // Bytes are removed only after a whole frame decodes, so a partial frame is kept for the next
    // read.
    b->in.erase(0, consumed);
    switch (frame.opcode) {
      case dulo_WS_TEXT:
        if (!frame.fin) {
          refuse(b, dulo_WS_UNSUPPORTED_DATA, "fragmented message");
        } else if (!dulo_ws_valid_utf8(frame.payload)) {
          refuse(b, dulo_WS_INVALID_PAYLOAD, "text that is not UTF-8");
        } else {
          handle_message(b, frame.payload);
        }
        break;
      case dulo_WS_PING:
        // A pong echoes the ping payload and bypasses queue, as a control frame.
        dulo_ws_append_frame(dulo_WS_PONG, frame.payload.data(), frame.payload.size(), &b->out);
        break;
      case dulo_WS_PONG:
        break;
      case dulo_WS_CLOSE:
        // A close is answered with a normal close and nothing further is handled; write_to drops
        // the socket once the reply is sent.
        dulo_ws_append_close(dulo_WS_NORMAL_CLOSURE, "", &b->out);
        b->closing = true;
        break;
      default:  // binary, continuation
        refuse(b, dulo_WS_UNSUPPORTED_DATA, "binary or continued message");
        break;
    }
  }
}

// The page says only "subscribe NAME": NAME 1 to 255 bytes with no control
// character (the frame was checked to be UTF-8), one of the devices shown.
void dulo_web_Server::handle_message(Browser *b, const std::string &text) {
  static const std::string kSubscribe = "subscribe ";
  // The text "subscribe" without its space is shorter than the prefix, compares unequal and is
  // refused as an unknown message.
  if (text.compare(0, kSubscribe.size(), kSubscribe) != 0) {
    refuse(b, dulo_WS_POLICY_VIOLATION, "unknown message");
    return;
  }
  std::string name = text.substr(kSubscribe.size());
  // "subscribe " leaves an empty name, and "a\nb" holds a control byte; both are refused.
  bool plain = !name.empty() && name.size() <= 255;
  for (char c : name) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  if (!plain) {
    refuse(b, dulo_WS_POLICY_VIOLATION, "malformed device name");
    return;
  }
  // A repeated name is ignored silently and gets no second snapshot.
  if (b->subscriptions.count(name) != 0) return;
  // The limit is checked after the duplicate test, so repeating a name at the limit is not
  // refused.
  if (b->subscriptions.size() >= kMaxSubscriptions) {
    refuse(b, dulo_WS_POLICY_VIOLATION, "too many subscriptions");
    return;
  }
  std::string snapshot;
  // Without a handler, every name is refused as unknown.
  if (!subscribe_ || !subscribe_(name, &snapshot)) {
    refuse(b, dulo_WS_POLICY_VIOLATION, "no such device");
    return;
  }
  b->subscriptions.insert(name);
  // The snapshot is only queued; it goes out at the next write_to, after anything already waiting.
  if (!snapshot.empty()) queue(b, snapshot);
}

void dulo_web_Server::refuse(Browser *b, int code, const std::string &why) {
  dulo_diagnostic("dulo_web: browser %s: %s; closed\n", b->address.c_str(), why.c_str());
  // The close frame carries the reason text. closing stops further frames from being handled and
  // keeps send_device and send_all away.
  dulo_ws_append_close(code, why, &b->out);
  b->closing = true;
}

void dulo_web_Server::queue(Browser *b, const std::string &bytes) {
  if (b->websocket) {
    // While the WebSocket is open, each queued message becomes one unfragmented text frame; before
    // that, the bytes go out raw.
    dulo_ws_append_frame(dulo_WS_TEXT, bytes.data(), bytes.size(), &b->out);
  } else {
    b->out.append(bytes);
  }
}

void dulo_web_Server::send_device(const std::string &device, const std::string &json) {
  for (auto &b : browsers_) {
    if (b->fd < 0 || !b->websocket || b->closing || b->subscriptions.count(device) == 0) continue;
    queue(b.get(), json);
    // Each page is written at once instead of at the next poll, so its backlog is measured against
    // max_pending_ right away. A failed write or a backlog over the bound drops it, and poll
    // erases it later.
    write_to(b.get());
  }
}

void dulo_web_Server::send_all(const std::string &json) {
  for (auto &b : browsers_) {
    if (b->fd < 0 || !b->websocket || b->closing) continue;
    queue(b.get(), json);
    write_to(b.get());
  }
}

void dulo_web_Server::write_to(Browser *b) {
  while (b->out_sent < b->out.size()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the error comes back instead and the
    // browser is dropped.
    ssize_t n = send(b->fd, b->out.data() + b->out_sent, b->out.size() - b->out_sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      drop(b, false);
      return;
    }
    b->out_sent += static_cast<size_t>(n);
  }
  // A fully sent buffer is reset, and a closing browser is then closed.
  if (b->out_sent == b->out.size()) {
    b->out.clear();
    b->out_sent = 0;
    if (b->closing) drop(b, false);
    return;
  }
  // Only WebSockets are bounded; an HTTP answer with its asset may wait whole. Past the bound, the
  // connection is reset, not drained.
  if (b->websocket && b->out.size() - b->out_sent > max_pending_) {
    dulo_diagnostic("dulo_web: browser %s does not read (%zu bytes waiting); dropped\n",
                    b->address.c_str(), b->out.size() - b->out_sent);
    drop(b, true);
    return;
  }
  // Keep the buffer from growing by what was sent long ago.
  if (b->out_sent > (size_t{64} << 10)) {
    b->out.erase(0, b->out_sent);
    b->out_sent = 0;
  }
}

void dulo_web_Server::drop(Browser *b, bool reset) {
  // Dropping twice does nothing, which lets handlers drop and their callers check fd afterwards.
  if (b->fd < 0) return;
  if (reset) {
    // The system then drops what it still holds for the browser too.
    linger l{1, 0};
    setsockopt(b->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    // shutdown sends FIN after the data the kernel still holds, so a final answer or close frame
    // is still delivered.
    shutdown(b->fd, SHUT_WR);
  }
  close(b->fd);
  // fd -1 marks the Browser for removal at the end of poll.
  b->fd = -1;
}
