/*
 * Helpers for nonblocking IPv4 TCP sockets: parse "host:port" text, resolve a host to a
 * sockaddr_in, and open listening, accepted and outgoing sockets. Failures return -1 with a reason
 * in *why, except accept_tcp, which reports errno instead. The fds opened here are closed on every
 * failure path. An outgoing connection takes two steps: connect_tcp starts it and returns at once,
 * and connect_result is called once the socket is writable to learn whether it succeeded.
 */
#include "core/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace dulo_core {

namespace {

// Disables Nagle's algorithm so small requests go out without waiting to be coalesced; a failure
// of setsockopt is ignored.
void set_no_delay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool all_digits(const std::string &s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

int split_host_port(const std::string &text, int default_port, std::string *host, int *port,
                    std::string *why) {
  // The last colon splits the text, so only what follows it is the port. Examples: "h:4500" gives
  // host "h" and port 4500, "4500" gives an empty host and port 4500, and "h" and "h:" keep
  // default_port.
  const size_t colon = text.rfind(':');
  std::string port_text;
  if (colon == std::string::npos) {
    if (all_digits(text)) {
      host->clear();
      port_text = text;
    } else {
      *host = text;
    }
  } else {
    *host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  *port = default_port;
  if (port_text.empty()) return 0;
  int value = 0;
  const char *end = port_text.data() + port_text.size();
  const auto result = std::from_chars(port_text.data(), end, value);
  // from_chars must consume all of port_text, so "12ab" and "+5" fail; 0 and 65536 are out of
  // range.
  if (result.ec != std::errc() || result.ptr != end || value < 1 || value > 65535) {
    *why = "port '" + port_text + "' is not a number from 1 to 65535";
    return -1;
  }
  *port = value;
  return 0;
}

int resolve_ipv4(const std::string &host, int port, sockaddr_in *out, std::string *why) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  // An empty host means every local interface.
  if (host.empty()) {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return 0;
  }
  // A dotted IPv4 literal is used as is, without a name lookup; otherwise the first IPv4 result of
  // getaddrinfo is taken.
  if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    *why = "cannot resolve host '" + host + "': " + gai_strerror(rc);
    return -1;
  }
  out->sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

std::string address_text(const sockaddr_in &addr) {
  // The "?" stays if inet_ntop fails.
  char ip[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

int listen_tcp(const sockaddr_in &addr, std::string *why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  // SO_REUSEADDR lets a restarted server bind a port still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int accept_tcp(int listen_fd, std::string *peer, int *error) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const int fd =
      accept4(listen_fd, reinterpret_cast<sockaddr *>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // The error output is optional. On this nonblocking listener, EAGAIN or EWOULDBLOCK means no
    // connection is pending.
    if (error != nullptr) *error = errno;
    return -1;
  }
  set_no_delay(fd);
  *peer = address_text(from);
  return fd;
}

int connect_tcp(const sockaddr_in &to, const sockaddr_in *local, std::string *why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  set_no_delay(fd);
  if (local != nullptr && bind(fd, reinterpret_cast<const sockaddr *>(local), sizeof *local) != 0) {
    *why = std::string("cannot use the local interface ") + address_text(*local) + ": " +
           std::strerror(errno);
    close(fd);
    return -1;
  }
  // EINPROGRESS is the normal result of a nonblocking connect, so the fd is returned while the
  // connection is still pending.
  if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
      errno != EINPROGRESS) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int connect_result(int fd, std::string *why) {
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR holds the outcome of the pending connect.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    *why = std::strerror(err);
    return -1;
  }
  sockaddr_in mine{}, theirs{};
  socklen_t a = sizeof mine, b = sizeof theirs;
  // A connect to a free local port can end up connected to itself when nothing listens, leaving
  // equal local and peer addresses; this is treated as failure. The fd is not closed here on any
  // path.
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &a) == 0 &&
      getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &b) == 0 &&
      mine.sin_port == theirs.sin_port && mine.sin_addr.s_addr == theirs.sin_addr.s_addr) {
    *why = "connected to itself (nothing listening)";
    return -1;
  }
  return 0;
}

}  // namespace dulo_core
