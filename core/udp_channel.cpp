#include "core/udp_channel.h"

#include <fcntl.h>
#include <netinet/udp.h>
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
// While up, a probe goes out this often on the deadline clock, and this
// often while one is unanswered; never more often than kProbeEveryMs of real
// time.
constexpr double kAliveEveryMs = 1000;
constexpr double kAliveRetryMs = 100;
// Probes from the peer are answered at most this often (real milliseconds).
constexpr double kAnswerEveryMs = 5;
// Receive buffer asked for each channel's socket (bytes).
constexpr int kReceiveRoom = 2 << 20;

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

// Datagrams built in one call wait here and leave together: runs of equal
// size in one segmented send where the system offers it, one by one
// otherwise. Emptied before every call that fills it returns, so that it
// holds one channel's datagrams at a time.
constexpr size_t kStageBytes = 48 * 1024;
constexpr int kStageCount = 40;
struct Outgoing {
  uint8_t bytes[kStageBytes];
  uint16_t sizes[kStageCount];
  size_t used = 0;
  int count = 0;
};
thread_local Outgoing t_out;

// Datagrams read with one system call. Only the outermost receive of a
// thread uses it (a handler may service another connection inside one).
constexpr int kReceiveBatch = 32;
struct Incoming {
  uint8_t bytes[kReceiveBatch][dulo_udp::kMaxDatagram + 1];
  iovec iov[kReceiveBatch];
  mmsghdr messages[kReceiveBatch];
  sockaddr_in from[kReceiveBatch];
  // With coalescing: one read of up to 64 KiB, cut at the segment size.
  uint8_t coalesced[65536];
  bool busy = false;
};
thread_local Incoming t_in;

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
  // Room for a burst while the reader is not running (the system caps it).
  const int room = kReceiveRoom;
  if (setsockopt(c->fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
    setsockopt(c->fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  // Datagrams of one sender may come coalesced, several to a read.
  const int one = 1;
  c->coalesced_ = setsockopt(c->fd_, SOL_UDP, UDP_GRO, &one, sizeof one) == 0;
  // Sized once: the batch is sent before it would pass kBatchBytes.
  c->batch_.reset(new uint8_t[kBatchBytes]);
  return c;
}

UdpChannel::~UdpChannel() { close_socket(); }

void UdpChannel::close_socket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void UdpChannel::offer_frame(uint8_t *out) const { dulo_udp::encode_offer(port_, token_, out); }

double UdpChannel::clock_ms() { return real_ms(); }
double UdpChannel::deadline_clock_ms() { return deadline_ms(); }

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
  // Messages are written where they leave from: into the open datagram of
  // the batch, or a new one.
  if (!open_ || batch_sizes_[batch_count_ - 1] + n > dulo_udp::kMaxDatagram) {
    open_ = false;
    if (batch_count_ == kBatchDatagrams || batch_used_ + dulo_udp::kMaxDatagram > kBatchBytes) {
      // A full batch leaves now, behind the copies that are due.
      if (copies_ > 1) {
        send_due_copies(real_ms());
        finish_datagram();
        send_staged();
      }
      send_batch();
    }
    dulo_udp::encode_datagram_header(peer_token_, 0, batch_.get() + batch_used_);
    batch_sizes_[batch_count_++] = dulo_udp::kDatagramHeader;
    batch_used_ += dulo_udp::kDatagramHeader;
    open_ = true;
  }
  uint8_t *dst = batch_.get() + batch_used_;
  dulo_udp::encode_message_head(next_sequence_++, sec, usec, sender, type, length, dst);
  if (length > 0) std::memcpy(dst + dulo_udp::kMessageOverhead, payload, length);
  batch_used_ += n;
  batch_sizes_[batch_count_ - 1] = static_cast<uint16_t>(batch_sizes_[batch_count_ - 1] + n);
  ++counters_.messages_sent;
  if (copies_ > 1) store_copy(dst, n, real_ms() + interval_ms_, copies_ - 1);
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
  if (datagram_size_ > dulo_udp::kDatagramHeader) {
    if (t_out.count == kStageCount || t_out.used + datagram_size_ > kStageBytes) send_staged();
    std::memcpy(t_out.bytes + t_out.used, datagram_, datagram_size_);
    t_out.sizes[t_out.count++] = static_cast<uint16_t>(datagram_size_);
    t_out.used += datagram_size_;
  }
  datagram_size_ = 0;
}

void UdpChannel::send_staged() {
  send_runs(t_out.bytes, t_out.sizes, t_out.count);
  t_out.count = 0;
  t_out.used = 0;
}

void UdpChannel::send_batch() {
  send_runs(batch_.get(), batch_sizes_, batch_count_);
  batch_count_ = 0;
  batch_used_ = 0;
  open_ = false;
}

void UdpChannel::send_runs(const uint8_t *bytes, const uint16_t *sizes, int count) {
  size_t at = 0;
  for (int i = 0; i < count;) {
    // A run of equal sizes, and one shorter datagram may end it.
    int j = i + 1;
    size_t run = sizes[i];
    while (j < count && sizes[j] == sizes[i]) run += sizes[j++];
    if (j < count && sizes[j] < sizes[i]) run += sizes[j++];
    if (j - i > 1 && segmented_ && send_segmented(bytes + at, run, sizes[i], j - i)) {
      at += run;
      i = j;
      continue;
    }
    for (; i < j; ++i) {
      send_datagram(bytes + at, sizes[i]);
      at += sizes[i];
    }
  }
}

bool UdpChannel::send_segmented(const uint8_t *bytes, size_t n, uint16_t segment, int count) {
  if (fd_ < 0) return true;
  iovec iov{const_cast<uint8_t *>(bytes), n};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr m{};
  m.msg_name = &peer_;
  m.msg_namelen = sizeof peer_;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr *c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  for (;;) {
    if (sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
      counters_.datagrams_sent += static_cast<uint64_t>(count);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      counters_.send_failures += static_cast<uint64_t>(count);
      return true;
    }
    // No segmentation here (an old system, a device without it): one by
    // one from now on.
    segmented_ = false;
    return false;
  }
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
    if (record > left) break;  // a copy stored again in this pass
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

bool UdpChannel::flush() {
  if (state_ == State::kClosed || state_ == State::kOffered) return false;
  const double now = real_ms();
  if (state_ == State::kProbing) {
    if (now - probe_started_ms_ >= kFallbackFloorMs &&
        deadline_ms() - probe_started_deadline_ms_ >= kFallbackMs) {
      close(nullptr, nullptr);  // nothing is queued before the channel is up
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
  send_staged();
  send_batch();
  return false;
}

bool UdpChannel::alive(double now_ms, double deadline_now_ms) {
  if (state_ != State::kUp) return true;
  const double every = unanswered_ > 0 ? kAliveRetryMs : kAliveEveryMs;
  if (now_ms - last_probe_ms_ < kProbeEveryMs ||
      deadline_now_ms - last_probe_deadline_ms_ < every) {
    return true;
  }
  // Given up only when a probe is due again, so that the last ones had
  // their time to be answered.
  if (unanswered_ >= kUnansweredBeforeClosing && now_ms - proof_ms_ >= kFallbackFloorMs &&
      deadline_now_ms - proof_deadline_ms_ >= kFallbackMs) {
    return false;
  }
  send_probe(dulo_udp::kProbe);
  last_probe_ms_ = now_ms;
  last_probe_deadline_ms_ = deadline_now_ms;
  ++unanswered_;
  return true;
}

double UdpChannel::alive_due_ms() const {
  if (state_ != State::kUp) return -1;
  const double every = dulo_scaled_msecs(unanswered_ > 0 ? kAliveRetryMs : kAliveEveryMs);
  return last_probe_ms_ + (every > kProbeEveryMs ? every : kProbeEveryMs);
}

void UdpChannel::close(Drain drain, void *context) {
  if (state_ == State::kClosed) return;
  if (drain != nullptr && batch_ != nullptr) {
    // The batch holds whole datagrams as this side wrote them.
    size_t start = 0;
    for (int i = 0; i < batch_count_; ++i) {
      size_t at = dulo_udp::kDatagramHeader;
      dulo_udp::DatagramMessage m;
      const char *why = nullptr;
      while (dulo_udp::next_message(batch_.get() + start, batch_sizes_[i], &at, &m, &why) ==
             dulo_wire::Check::kOk) {
        drain(context, m.payload - dulo_wire::kHeaderSize, m.header.frame_length);
        --counters_.messages_sent;
      }
      start += batch_sizes_[i];
    }
  }
  state_ = State::kClosed;
  batch_.reset();
  batch_count_ = 0;
  batch_used_ = 0;
  open_ = false;
  copies_store_.release();
  close_socket();
}

double UdpChannel::msecs_until_due() const {
  if (state_ == State::kProbing) {
    const double wait = next_probe_ms_ - real_ms();
    return wait > 0 ? wait : 0;
  }
  if (state_ != State::kUp) return -1;
  if (batch_count_ > 0) return 0;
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
  if (t_in.busy) {
    // Inside a handler of an outer receive: one at a time, in the
    // channel's own buffer.
    while (fd_ >= 0 && read < kReadsPerPass) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = recvfrom(fd_, receive_buffer_, sizeof receive_buffer_,
                                 MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&from),
                                 &from_len);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      ++read;
      take_datagram(receive_buffer_, static_cast<size_t>(n), from, sink, context);
    }
    return read;
  }
  t_in.busy = true;
  while (coalesced_ && fd_ >= 0 && read < kReadsPerPass) {
    sockaddr_in from{};
    iovec iov{t_in.coalesced, sizeof t_in.coalesced};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size_t segment = static_cast<size_t>(n);
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        if (size > 0) segment = static_cast<size_t>(size);
      }
    }
    // A read that filled the buffer may have been cut: its last datagram
    // is refused as too long.
    const bool cut = (m.msg_flags & MSG_TRUNC) != 0;
    for (size_t at = 0; at < static_cast<size_t>(n) && fd_ >= 0; at += segment) {
      size_t length = static_cast<size_t>(n) - at < segment ? static_cast<size_t>(n) - at : segment;
      if (cut && at + length >= static_cast<size_t>(n)) length = dulo_udp::kMaxDatagram + 1;
      take_datagram(t_in.coalesced + at, length, from, sink, context);
      ++read;
    }
  }
  while (!coalesced_ && fd_ >= 0 && read < kReadsPerPass) {
    for (int i = 0; i < kReceiveBatch; ++i) {
      t_in.iov[i] = iovec{t_in.bytes[i], sizeof t_in.bytes[i]};
      msghdr &h = t_in.messages[i].msg_hdr;
      h = msghdr{};
      h.msg_name = &t_in.from[i];
      h.msg_namelen = sizeof t_in.from[i];
      h.msg_iov = &t_in.iov[i];
      h.msg_iovlen = 1;
      t_in.messages[i].msg_len = 0;
    }
    // MSG_TRUNC gives each datagram's whole length: one longer than the
    // buffer is refused as too long without looking further.
    const int n = recvmmsg(fd_, t_in.messages, kReceiveBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nothing more (or an error a datagram left behind)
    }
    if (n == 0) break;
    for (int i = 0; i < n && fd_ >= 0; ++i) {
      size_t length = t_in.messages[i].msg_len;
      if ((t_in.messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 && length <= dulo_udp::kMaxDatagram) {
        length = dulo_udp::kMaxDatagram + 1;
      }
      take_datagram(t_in.bytes[i], length, t_in.from[i], sink, context);
    }
    read += n;
    if (n < kReceiveBatch) break;
  }
  t_in.busy = false;
  return read;
}

void UdpChannel::take_datagram(const uint8_t *bytes, size_t n, const sockaddr_in &from,
                               Sink sink, void *context) {
  ++counters_.datagrams_received;
  if (state_ == State::kOffered || state_ == State::kClosed) {
    // Before the peer's offer came on the stream (its first probe may
    // overtake it) nothing can be checked: dropped, counted, not said.
    ++counters_.early;
    return;
  }
  if (from.sin_addr.s_addr != peer_.sin_addr.s_addr || from.sin_port != peer_.sin_port) {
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
    // Any answer proves the round trip (answers carry no probe number).
    const double now = real_ms();
    proof_ms_ = now;
    proof_deadline_ms_ = deadline_ms();
    unanswered_ = 0;
    if (state_ == State::kProbing) {
      state_ = State::kUp;
      came_up_ = true;
      last_probe_ms_ = now;
      last_probe_deadline_ms_ = proof_deadline_ms_;
    }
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
