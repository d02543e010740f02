/*
 * Implements the socket-pair and UDP transports over non-blocking POSIX sockets. SocketTransport
 * keeps the device end and hands out the driver end once. A duplicate of the driver end lets it
 * measure what the driver has not yet read. Its writes retry with short polls for up to
 * kWriteWaitMs, and its reads drain until the socket would block. UdpTransport binds to the host's
 * address on a kernel-chosen port and connects to the driver's port, so send and recv need no
 * address.
 */
#include "emulators/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace dulo_emu {

namespace {

// The longest SocketTransport::write waits for the driver's queue to make room.
constexpr int kWriteWaitMs = 5000;

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // A negative timeout becomes 0, so poll returns at once instead of blocking.
  return ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

std::unique_ptr<Transport> make_pty_transport() { return std::make_unique<PtyTransport>(); }

// ---- socket pair

SocketTransport::SocketTransport() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("SocketTransport: socketpair");
    return;
  }
  device_ = fds[0];
  driver_ = fds[1];
  set_nonblocking(device_);
  set_nonblocking(driver_);
  // A second descriptor of the driver's end: its receive queue is what the
  // driver has not read.
  measure_ = fcntl(driver_, F_DUPFD_CLOEXEC, 0);
}

SocketTransport::~SocketTransport() {
  // driver_ is closed here only if it was never taken.
  hang_up();
  if (driver_ >= 0) ::close(driver_);
  if (measure_ >= 0) ::close(measure_);
}

int SocketTransport::take_driver_end() {
  const int fd = driver_;
  driver_ = -1;
  return fd;
}

void SocketTransport::hang_up() {
  if (device_ >= 0) ::close(device_);
  device_ = -1;
}

bool SocketTransport::write(const std::string &bytes) {
  if (device_ < 0) return false;
  size_t done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, which returns false, instead of a
    // signal.
    const ssize_t n = ::send(device_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A zero return or a transient error waits up to 10 ms for room and retries from done, until
    // the deadline. An empty string returns true at once.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= end) return false;
    pollfd p{device_, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  return true;
}

bool SocketTransport::wait_for_bytes(int timeout_ms) {
  return device_ >= 0 && wait_readable(device_, timeout_ms);
}

std::string SocketTransport::read_available() {
  std::string out;
  if (device_ < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(device_, buf, sizeof buf, 0);
    // The loop ends on EAGAIN from the non-blocking socket, at the end of the stream or on any
    // error.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

size_t SocketTransport::pending_for_driver() const {
  int n = 0;
  // A failed ioctl or a negative count gives 0, the "unknown" value.
  if (measure_ < 0 || ioctl(measure_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

// ---- UDP

UdpTransport::UdpTransport(const std::string &host, int port) {
  path_ = host + ":" + std::to_string(port);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    std::perror("UdpTransport: socket");
    return;
  }
  sockaddr_in own{};
  own.sin_family = AF_INET;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) {
    std::fprintf(stderr, "UdpTransport: not an IPv4 address: %s\n", host.c_str());
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Port 0 in own asks the kernel for an ephemeral port on the peer's address; getsockname reads
  // back the chosen port.
  own.sin_addr = peer.sin_addr;
  socklen_t len = sizeof own;
  if (bind(fd_, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr *>(&own), &len) != 0) {
    std::perror("UdpTransport: bind/connect");
    ::close(fd_);
    fd_ = -1;
    return;
  }
  own_port_ = ntohs(own.sin_port);
}

UdpTransport::~UdpTransport() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpTransport::write(const std::string &bytes) {
  if (fd_ < 0) return false;
  // Nobody listening yet (ECONNREFUSED) loses the datagram, as on a network.
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // A datagram sent only in part counts as a failure.
  return n == static_cast<ssize_t>(bytes.size()) || (n < 0 && errno == ECONNREFUSED);
}

bool UdpTransport::wait_for_bytes(int timeout_ms) { return fd_ >= 0 && wait_readable(fd_, timeout_ms); }

std::string UdpTransport::read_available() {
  std::string out;
  if (fd_ < 0) return out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // ECONNREFUSED here reports an earlier refused send, not data, so draining goes on. Datagrams
    // are appended back to back and their boundaries are lost.
    if (n < 0 && errno == ECONNREFUSED) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace dulo_emu
