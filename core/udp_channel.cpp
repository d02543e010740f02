#include "core/udp_channel.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/connection.h"
#include "foundation/time_seam.h"

namespace dulo_core {

namespace {

// A probe goes out this often until one is answered (real milliseconds).
constexpr double kProbeEveryMs = 50;
// Without an answer the channel falls back after this long on the deadline
// clock and at least kFallbackFloorMs of real time (so that a test that
// scales time down does not give up before a loaded machine answers).
constexpr double kFallbackMs = 2000;
constexpr double kFallbackFloorMs = 500;
// Probes from the peer are answered at most this often (real milliseconds).
constexpr double kAnswerEveryMs = 5;

std::atomic<bool> g_udp_switch{true};

double real_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double deadline_ms() {
  const timeval t = dulo_deadline_now();
  return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

// A copy record in the store: when it is due, how many more sendings, and
// the message bytes that follow.
struct CopyHead {
  double due_ms;
  int32_t remaining;
  uint32_t size;
};

}  // namespace

bool udp_channel_wanted() {
  if (!g_udp_switch.load()) return false;
  const char *env = std::getenv("DULO_NO_UDP");
  return env == nullptr || env[0] == '\0' || std::strcmp(env, "0") == 0;
}

bool udp_type_whole_state(const char *type_name) {
  if (type_name == nullptr) return false;
  // Each report replaces the one before: a lost one is made good by the
  // next. Changes (buttons, dials, relative axes) and everything else stay
  // on the stream.
  static const char *const kWholeState[] = {"Tracker Pos/Quat", "Tracker Velocity",
                                            "Tracker Acceleration"};
  for (const char *name : kWholeState) {
    if (std::strcmp(type_name, name) == 0) return true;
  }
  return false;
}

std::unique_ptr<UdpChannel> UdpChannel::open(int stream_fd, std::string *why) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(stream_fd, reinterpret_cast<sockaddr *>(&local), &len) != 0 ||
      local.sin_family != AF_INET) {
    *why = "the stream has no IPv4 address";
    return nullptr;
  }
  std::unique_ptr<UdpChannel> c(new UdpChannel());
  if (getrandom(&c->token_, sizeof c->token_, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof c->token_)) {
    *why = std::string("no random token: ") + std::strerror(errno);
    return nullptr;
  }
  c->fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c->fd_ < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  local.sin_port = 0;
  if (bind(c->fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      getsockname(c->fd_, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
    *why = std::string("bind: ") + std::strerror(errno);
    return nullptr;  // the destructor closes the socket
  }
  c->port_ = ntohs(local.sin_port);
  // Sized once: the batch is sent before it passes kBatchBytes.
  c->batch_.reserve(kBatchBytes + dulo_udp::kMaxDatagram);
  return c;
}

UdpChannel::~UdpChannel() { close_socket(); }

void UdpChannel::close_socket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void UdpChannel::offer_frame(uint8_t *out) const { dulo_udp::encode_offer(port_, token_, out); }

bool UdpChannel::set_peer(const sockaddr_in &peer_address, uint16_t port, uint64_t token) {
  if (state_ != State::kOffered) return false;
  peer_ = peer_address;
  peer_.sin_port = htons(port);
  peer_token_ = token;
  state_ = State::kProbing;
  probe_started_ms_ = real_ms();
  probe_started_deadline_ms_ = deadline_ms();
  next_probe_ms_ = probe_started_ms_;
  return true;
}

bool UdpChannel::queue(int32_t sec, int32_t usec, int32_t sender, int32_t type,
                       const uint8_t *payload, uint32_t length) {
  if (state_ != State::kUp || length > dulo_udp::kMaxUdpPayload) return false;
  const size_t n = dulo_udp::message_size(length);
  if (batch_.size() + n > kBatchBytes) send_batch(real_ms());
  uint8_t *dst = batch_.reserve(n);
  // The sequence number is given when the message is sent.
  dulo_udp::encode_message_head(0, sec, usec, sender, type, length, dst);
  if (length > 0) std::memcpy(dst + dulo_udp::kMessageOverhead, payload, length);
  batch_.commit(n);
  return true;
}

void UdpChannel::send_datagram(const uint8_t *bytes, size_t n) {
  if (fd_ < 0) return;
  for (;;) {
    const ssize_t sent = sendto(fd_, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr *>(&peer_), sizeof peer_);
    if (sent >= 0) {
      ++counters_.datagrams_sent;
      return;
    }
    if (errno == EINTR) continue;
    // A full socket buffer, an unreachable port reported by an earlier
    // datagram: a datagram is lost, as on the network.
    ++counters_.send_failures;
    return;
  }
}

void UdpChannel::send_probe(uint8_t flags) {
  uint8_t head[dulo_udp::kDatagramHeader];
  dulo_udp::encode_datagram_header(peer_token_, flags, head);
  send_datagram(head, sizeof head);
}

void UdpChannel::finish_datagram() {
  if (datagram_size_ > dulo_udp::kDatagramHeader) send_datagram(datagram_, datagram_size_);
  datagram_size_ = 0;
}

void UdpChannel::pack(const uint8_t *message, size_t n) {
  if (datagram_size_ != 0 && datagram_size_ + n > dulo_udp::kMaxDatagram) finish_datagram();
  if (datagram_size_ == 0) {
    dulo_udp::encode_datagram_header(peer_token_, 0, datagram_);
    datagram_size_ = dulo_udp::kDatagramHeader;
  }
  std::memcpy(datagram_ + datagram_size_, message, n);
  datagram_size_ += n;
}

void UdpChannel::store_copy(const uint8_t *message, size_t n, double due_ms, int remaining) {
  const size_t record = sizeof(CopyHead) + n;
  // The oldest copies make room for the newest: the newest reports matter.
  while (!copies_store_.empty() && copies_store_.size() + record > kCopyStore) {
    CopyHead h;
    std::memcpy(&h, copies_store_.data(), sizeof h);
    copies_store_.consume(sizeof h + h.size);
    ++counters_.copies_dropped;
  }
  const CopyHead h{due_ms, remaining, static_cast<uint32_t>(n)};
  uint8_t *dst = copies_store_.reserve(record);
  std::memcpy(dst, &h, sizeof h);
  std::memcpy(dst + sizeof h, message, n);
  copies_store_.commit(record);
}

void UdpChannel::send_due_copies(double now_ms) {
  // Copies are stored in the order they fall due (one interval for all), so
  // the due ones lead the store. Only the records present now are looked
  // at: a copy stored again goes out in a later pass.
  size_t left = copies_store_.size();
  while (left > 0 && !copies_store_.empty()) {
    CopyHead h;
    std::memcpy(&h, copies_store_.data(), sizeof h);
    if (h.due_ms > now_ms) break;
    const size_t record = sizeof h + h.size;
    // Copied out first: storing again may move the store's bytes.
    uint8_t message[dulo_udp::kMaxDatagram];
    std::memcpy(message, copies_store_.data() + sizeof h, h.size);
    copies_store_.consume(record);
    left -= record;
    pack(message, h.size);
    ++counters_.copies_sent;
    if (h.remaining > 1) store_copy(message, h.size, h.due_ms + interval_ms_, h.remaining - 1);
  }
}

void UdpChannel::send_batch(double now_ms) {
  size_t at = 0;
  while (at < batch_.size()) {
    uint8_t *message = batch_.data() + at;
    const size_t n = dulo_udp::kMessageOverhead + dulo_wire::get_u32(message + 4) -
                     dulo_wire::kHeaderSize;
    dulo_wire::put_u32(message, next_sequence_++);
    pack(message, n);
    ++counters_.messages_sent;
    if (copies_ > 1) store_copy(message, n, now_ms + interval_ms_, copies_ - 1);
    at += n;
  }
  batch_.clear();
  finish_datagram();
}

bool UdpChannel::flush() {
  if (state_ == State::kClosed || state_ == State::kOffered) return false;
  const double now = real_ms();
  if (state_ == State::kProbing) {
    if (now - probe_started_ms_ >= kFallbackFloorMs &&
        deadline_ms() - probe_started_deadline_ms_ >= kFallbackMs) {
      state_ = State::kClosed;
      batch_.release();
      copies_store_.release();
      close_socket();
      return true;
    }
    if (now >= next_probe_ms_) {
      send_probe(dulo_udp::kProbe);
      next_probe_ms_ = now + kProbeEveryMs;
    }
    return false;
  }
  // Copies first, in their own datagrams ahead of the new messages, so that
  // a copy of a lost report arrives before reports newer than it.
  send_due_copies(now);
  finish_datagram();
  send_batch(now);
  return false;
}

double UdpChannel::msecs_until_due() const {
  if (state_ == State::kProbing) {
    const double wait = next_probe_ms_ - real_ms();
    return wait > 0 ? wait : 0;
  }
  if (state_ != State::kUp) return -1;
  if (!batch_.empty()) return 0;
  if (copies_store_.empty()) return -1;
  CopyHead h;
  std::memcpy(&h, copies_store_.data(), sizeof h);
  const double wait = h.due_ms - real_ms();
  return wait > 0 ? wait : 0;
}

void UdpChannel::set_redundancy(int count, double interval_ms) {
  if (count < 1) count = 1;
  if (count > kMaxCopies) count = kMaxCopies;
  if (!(interval_ms >= 0)) interval_ms = 0;
  if (interval_ms > kMaxIntervalMs) interval_ms = kMaxIntervalMs;
  copies_ = count;
  interval_ms_ = interval_ms;
  if (copies_ > 1 && copies_store_.capacity() == 0) {
    // Sized once; kept below this by store_copy, so it never grows again.
    copies_store_.reserve(2 * kCopyStore + dulo_udp::kMaxDatagram + sizeof(CopyHead));
  }
  if (copies_ == 1) copies_store_.clear();
}

int UdpChannel::receive(Sink sink, void *context) {
  int read = 0;
  while (fd_ >= 0 && read < kReadsPerPass) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(fd_, receive_buffer_, sizeof receive_buffer_,
                               MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&from),
                               &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nothing more (or an error a datagram left behind)
    }
    ++read;
    // MSG_TRUNC gives the datagram's whole length: one longer than the
    // buffer is refused as too long without looking further.
    take_datagram(receive_buffer_, static_cast<size_t>(n), from, sink, context);
  }
  return read;
}

void UdpChannel::take_datagram(const uint8_t *bytes, size_t n, const sockaddr_in &from,
                               Sink sink, void *context) {
  ++counters_.datagrams_received;
  if (state_ == State::kOffered || state_ == State::kClosed ||
      from.sin_addr.s_addr != peer_.sin_addr.s_addr || from.sin_port != peer_.sin_port) {
    ++counters_.foreign;
    return;
  }
  dulo_udp::DatagramHeader h;
  const char *why = nullptr;
  if (n > dulo_udp::kMaxDatagram) {
    ++counters_.malformed;
    return;
  }
  if (!dulo_udp::decode_datagram_header(bytes, n, &h, &why)) {
    ++counters_.malformed;
    return;
  }
  if (h.token != token_) {
    ++counters_.bad_token;
    return;
  }
  if ((h.flags & dulo_udp::kAnswer) != 0) {
    if (state_ == State::kProbing) state_ = State::kUp;
    return;
  }
  if ((h.flags & dulo_udp::kProbe) != 0) {
    const double now = real_ms();
    if (last_answer_ms_ < 0 || now - last_answer_ms_ >= kAnswerEveryMs) {
      last_answer_ms_ = now;
      send_probe(dulo_udp::kAnswer);
    }
    return;
  }
  // Messages are checked one by one; the first malformed one ends the
  // datagram (what came before it is delivered).
  size_t at = dulo_udp::kDatagramHeader;
  dulo_udp::DatagramMessage m;
  for (;;) {
    const dulo_wire::Check c = dulo_udp::next_message(bytes, n, &at, &m, &why);
    if (c == dulo_wire::Check::kIncomplete) break;
    if (c == dulo_wire::Check::kBad) {
      ++counters_.malformed;
      break;
    }
    switch (window_.accept(m.sequence)) {
      case dulo_udp::SequenceWindow::Verdict::kDuplicate:
        ++counters_.duplicates;
        continue;
      case dulo_udp::SequenceWindow::Verdict::kStale:
        ++counters_.stale;
        continue;
      case dulo_udp::SequenceWindow::Verdict::kLate:
        ++counters_.late;
        break;
      case dulo_udp::SequenceWindow::Verdict::kNew:
        break;
    }
    if (sink(context, m)) {
      ++counters_.messages_delivered;
    } else {
      ++counters_.unknown_ids;
    }
  }
  counters_.lost = window_.lost();
}

}  // namespace dulo_core

void dulo_set_udp_channel(bool on) { dulo_core::g_udp_switch.store(on); }
