// The readiness loop of a connection: accepting peers, reading and writing
// them, dropping the dead ones, and a client's connecting and reconnecting.
#include "foundation/diagnostics.h"
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/connection_impl.h"
#include "core/tcp_socket.h"
#include "core/wire_format.h"
#include "foundation/time_seam.h"

namespace {

// A client waits this long after its first failed attempt, doubling up to
// kMaxRetryMs (deadline-clock milliseconds).
constexpr double kFirstRetryMs = 50;
constexpr double kMaxRetryMs = 1000;
// Peers accepted per pass at most.
constexpr int kAcceptsPerPass = 64;
// A peer that sends no greeting within this time after the link is up is
// dropped, so silent sockets cannot pile up (deadline-clock milliseconds).
constexpr double kGreetingTimeoutMs = 10000;
// A client's link counts as good once it has stayed up this long; only then
// does the wait before the next attempt start again from nothing, so that a
// server that greets and then sends garbage is not hammered (deadline-clock
// milliseconds).
constexpr double kStableLinkMs = 2000;
// When accepting fails for want of descriptors and none can be freed to shed
// the waiting peer, the listening socket rests this long (deadline clock).
constexpr double kAcceptRestMs = 100;
// Queue memory is looked at this often; a queue above kKeepCapacity that a
// whole period used less than a quarter of is given back down to twice what
// it used (deadline-clock milliseconds; bytes).
constexpr double kTrimPeriodMs = 1000;
constexpr size_t kKeepCapacity = 256 * 1024;
// Readiness events taken from one wait; more ready peers wait for the next
// pass (level-triggered: nothing is lost).
constexpr size_t kEventsPerWait = 256;

// True when `a` is set and earlier than `b` (or `b` is not set).
bool earlier(const timeval &a, const timeval &b) {
  if (a.tv_sec == 0) return false;
  if (b.tv_sec == 0) return true;
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

timespec to_timespec(double ms) {
  timespec ts;
  if (ms < 0) ms = 0;
  ts.tv_sec = static_cast<time_t>(ms / 1000.0);
  ts.tv_nsec = static_cast<long>((ms - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
  if (ts.tv_nsec < 0 || ts.tv_nsec > 999999999) ts.tv_nsec = 0;
  return ts;
}

double msecs_until(const timeval &when) {
  const timeval now = dulo_deadline_now();
  return (when.tv_sec - now.tv_sec) * 1000.0 + (when.tv_usec - now.tv_usec) / 1000.0;
}

timeval deadline_after(double ms) {
  timeval t = dulo_deadline_now();
  const long long usec = t.tv_usec + static_cast<long long>(ms * 1000.0);
  t.tv_sec += static_cast<time_t>(usec / 1000000);
  t.tv_usec = static_cast<suseconds_t>(usec % 1000000);
  return t;
}

}  // namespace

void dulo_ConnectionImpl::start_server(const sockaddr_in &addr, int port) {
  std::string why;
  listen_fd_ = dulo_core::listen_tcp(addr, &why);
  if (listen_fd_ < 0) {
    dulo_diagnostic("dulo_Connection: cannot listen on port %d: %s\n", port, why.c_str());
    okay_ = false;
    return;
  }
  listen_label_ = dulo_core::address_text(addr);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the listening socket; peers carry their Endpoint
  if (epoll_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) != 0) {
    dulo_perror("dulo_Connection: cannot watch the listening socket");
    close(listen_fd_);
    listen_fd_ = -1;
    okay_ = false;
    return;
  }
  listen_watched_ = true;
  events_.resize(kEventsPerWait);
  spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (limits_.remote_logs) open_remote_log_directory();
}

void dulo_ConnectionImpl::start_client(const sockaddr_in &server, const sockaddr_in *local) {
  server_ = server;
  server_label_ = dulo_core::address_text(server);
  have_local_ = local != nullptr;
  if (have_local_) local_addr_ = *local;
  next_attempt_ = dulo_deadline_now();
  client_tick();
}

void dulo_ConnectionImpl::client_tick() {
  if (!peers_.empty() || msecs_until(next_attempt_) > 0) return;
  std::string why;
  const int fd = dulo_core::connect_tcp(server_, have_local_ ? &local_addr_ : nullptr, &why);
  if (fd < 0) {
    if (!reported_unreachable_) {
      dulo_diagnostic("dulo_Connection: cannot connect to %s: %s; retrying\n",
                   server_label_.c_str(), why.c_str());
      reported_unreachable_ = true;
    }
    client_lost(false);
    return;
  }
  auto peer = std::make_unique<dulo_core::Endpoint>(fd, server_label_);
  peer->serial = ++peers_accepted_;
  peer->set_drop_counter(&drops_);
  peer->set_connecting(true);
  peer->output().append(dulo_wire::kGreeting, dulo_wire::kGreetingSize);
  offer_udp(*peer);
  list_output(*peer);
  announce_all(*peer);
  peers_.push_back(std::move(peer));
}

void dulo_ConnectionImpl::client_lost(bool was_attached, double up_ms) {
  if (was_attached) {
    dulo_diagnostic("dulo_Connection: lost the server at %s; reconnecting\n",
                 server_label_.c_str());
    // Only a link that carried data for a while starts the waits afresh.
    if (up_ms >= kStableLinkMs) retry_ms_ = 0;
  }
  next_attempt_ = deadline_after(retry_ms_);
  retry_ms_ = retry_ms_ == 0 ? kFirstRetryMs : retry_ms_ * 2;
  if (retry_ms_ > kMaxRetryMs) retry_ms_ = kMaxRetryMs;
}

void dulo_ConnectionImpl::accept_peers() {
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    std::string label;
    int error = 0;
    const int fd = dulo_core::accept_tcp(listen_fd_, &label, &error);
    if (fd < 0) {
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        accept_failed(error);
      }
      return;
    }
    if (accept_failing_) {
      accept_failing_ = false;
      dulo_diagnostic("dulo_Connection: accepting clients on %s again\n", listen_label_.c_str());
    }
    std::string why;
    if (refusal_for(label, &why) != nullptr) {
      // Reset at once: the refused client learns it now, and no memory of
      // the system's stays with the socket.
      const linger abort_now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
      close(fd);
      continue;
    }
    auto peer = std::make_unique<dulo_core::Endpoint>(fd, label);
    peer->set_drop_counter(&drops_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = peer.get();
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      // The system's bound on watched descriptors: as a refusal.
      dulo_perror("dulo_Connection: cannot watch a new client; refused");
      const linger abort_now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
      peer.reset();
      continue;
    }
    peer->greeting_deadline = deadline_after(kGreetingTimeoutMs);
    if (earlier(peer->greeting_deadline, next_greeting_due_)) {
      next_greeting_due_ = peer->greeting_deadline;
    }
    open_peer_logs(*peer);
    // Only the greeting for now: names follow the peer's own (attached).
    peer->output().append(dulo_wire::kGreeting, dulo_wire::kGreetingSize);
    list_output(*peer);
    peer->flush();
    peers_.push_back(std::move(peer));
  }
}

const char *dulo_ConnectionImpl::refusal_for(const std::string &label, std::string *why) {
  if (static_cast<int>(peers_.size()) >= limits_.max_peers) {
    if (!said_peer_cap_) {
      said_peer_cap_ = true;
      dulo_diagnostic("dulo_Connection: %d clients are connected, the most this server takes; "
                      "refusing %s and others until one leaves\n",
                      limits_.max_peers, label.c_str());
    }
    *why = "peers";
    return why->c_str();
  }
  said_peer_cap_ = false;
  const std::string address = label.substr(0, label.rfind(':'));
  int same = 0;
  for (const auto &peer : peers_) {
    const std::string &other = peer->label();
    if (other.size() > address.size() && other.compare(0, address.size(), address) == 0 &&
        other[address.size()] == ':') {
      ++same;
    }
  }
  if (same >= limits_.max_peers_per_address) {
    if (!said_address_cap_) {
      said_address_cap_ = true;
      dulo_diagnostic("dulo_Connection: %d clients are connected from %s, the most this server "
                      "takes from one address; refusing more until one leaves\n",
                      limits_.max_peers_per_address, address.c_str());
    }
    *why = "address";
    return why->c_str();
  }
  said_address_cap_ = false;
  return nullptr;
}

void dulo_ConnectionImpl::accept_failed(int error) {
  if (!accept_failing_) {
    accept_failing_ = true;
    dulo_diagnostic("dulo_Connection: cannot accept clients on %s: %s; refusing them until "
                    "descriptors are free\n",
                    listen_label_.c_str(), std::strerror(error));
  }
  // The spare descriptor makes room to take the waiting peer and close it,
  // so that it learns at once and the listening socket is not ready again
  // for the same peer on every pass.
  if (spare_fd_ >= 0) {
    close(spare_fd_);
    spare_fd_ = -1;
    std::string label;
    const int fd = dulo_core::accept_tcp(listen_fd_, &label);
    if (fd >= 0) {
      const linger abort_now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
      close(fd);
    }
    spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (spare_fd_ < 0) accept_resume_ = deadline_after(kAcceptRestMs);
}

void dulo_ConnectionImpl::enforce_output_budget() {
  if (kind_ != Kind::kServer) return;
  // Only listed peers have output waiting.
  size_t total = 0;
  for (const dulo_core::Endpoint *peer : with_output_) {
    if (!peer->dead()) total += peer->output().size();
  }
  if (total > limits_.max_pending_total) {
    order_.clear();
    for (dulo_core::Endpoint *peer : with_output_) {
      if (!peer->dead() && !peer->output().empty()) order_.push_back(peer);
    }
    std::sort(order_.begin(), order_.end(),
              [](const dulo_core::Endpoint *a, const dulo_core::Endpoint *b) {
                return a->output().size() > b->output().size();
              });
    for (dulo_core::Endpoint *p : order_) {
      if (total <= limits_.max_pending_total) break;
      dulo_core::Endpoint &peer = *p;
      total -= peer.output().size();
      char why[160];
      std::snprintf(why, sizeof why,
                    "is not reading: the %zu bytes waiting for all clients passed the bound of "
                    "%zu; dropped as the one with most waiting",
                    total + peer.output().size(), limits_.max_pending_total);
      peer.drop(why, true);
      peer.output().release();
    }
  }
}

void dulo_ConnectionImpl::trim_queues() {
  if (msecs_until(next_trim_) > 0) return;
  next_trim_ = deadline_after(kTrimPeriodMs);
  for (auto &peer : peers_) {
    dulo_core::ByteQueue &out = peer->output();
    const size_t used = std::max(peer->output_high_water, out.size());
    if (out.capacity() > kKeepCapacity && used < out.capacity() / 4) {
      out.shrink_to(std::max(used * 2, kKeepCapacity));
    }
    peer->output_high_water = out.size();
  }
}

void dulo_ConnectionImpl::list_output(dulo_core::Endpoint &peer) {
  if (peer.output_listed || peer.output().empty()) return;
  peer.output_listed = true;
  with_output_.push_back(&peer);
}

void dulo_ConnectionImpl::watch_output(dulo_core::Endpoint &peer, bool on) {
  if (epoll_fd_ < 0 || peer.watching_output == on || peer.dead()) return;
  epoll_event ev{};
  ev.events = on ? static_cast<uint32_t>(EPOLLIN | EPOLLOUT) : static_cast<uint32_t>(EPOLLIN);
  ev.data.ptr = &peer;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, peer.fd(), &ev) != 0) {
    peer.drop("could not be watched any more; dropped", true);
    return;
  }
  peer.watching_output = on;
}

void dulo_ConnectionImpl::unlist(dulo_core::Endpoint &peer) {
  if (peer.output_listed) {
    with_output_.erase(std::find(with_output_.begin(), with_output_.end(), &peer));
    peer.output_listed = false;
  }
  if (peer.udp_listed) {
    udp_due_.erase(std::find(udp_due_.begin(), udp_due_.end(), &peer));
    peer.udp_listed = false;
  }
}

namespace {

// Peers with output in one pass from which their sends go out together.
constexpr size_t kBatchFrom = 4;
// Sends per submission.
constexpr unsigned kBatchDepth = 256;

bool sendable(const dulo_core::Endpoint &peer) {
  return !peer.dead() && !peer.output().empty() && peer.fd() >= 0 && !peer.connecting();
}

void take_result(void *, void *tag, long result) {
  static_cast<dulo_core::Endpoint *>(tag)->take_send_result(result);
}

}  // namespace

void dulo_ConnectionImpl::send_batched() {
  if (with_output_.size() < kBatchFrom) return;
  if (!batch_) {
    if (batch_tried_) return;
    batch_tried_ = true;
    batch_ = dulo_core::BatchSend::open(kBatchDepth);
    if (!batch_) return;
  }
  size_t count = 0;
  for (dulo_core::Endpoint *peer : with_output_) count += sendable(*peer) ? 1 : 0;
  if (count < kBatchFrom) return;
  for (dulo_core::Endpoint *peer : with_output_) {
    if (!sendable(*peer)) continue;
    if (!batch_->add(peer->fd(), peer->output().data(), peer->output().size(), peer)) {
      if (batch_->send(take_result, nullptr) < 0) break;
      batch_->add(peer->fd(), peer->output().data(), peer->output().size(), peer);
    }
  }
  if (batch_->send(take_result, nullptr) < 0) {
    // Whatever got no result is sent one by one below, now and from now on.
    dulo_diagnostic("dulo_Connection: batched sends failed; sending one by one\n");
    batch_.reset();
  }
}

void dulo_ConnectionImpl::flush_all() {
  flush_udp();
  // Everything queued per listed peer goes out in one send: together for all
  // peers where many have output, else one by one. A peer whose socket
  // refused part of it stays listed and is watched for writability until its
  // queue is empty. Dead peers stay listed until reaped.
  send_batched();
  size_t kept = 0;
  for (size_t i = 0; i < with_output_.size(); ++i) {
    dulo_core::Endpoint *peer = with_output_[i];
    // A batched send the socket took only part of goes on; one it refused
    // waits for writability.
    const bool refused = peer->sent_in_batch && peer->blocked();
    peer->sent_in_batch = false;
    if (!peer->dead() && !peer->output().empty() && !refused) peer->flush();
    if (!peer->dead() && peer->output().empty()) {
      watch_output(*peer, false);
      peer->output_listed = false;
      continue;
    }
    if (!peer->dead() && !peer->connecting()) watch_output(*peer, true);
    with_output_[kept++] = peer;
  }
  with_output_.resize(kept);
}

int dulo_ConnectionImpl::send_pending_reports() {
  if (!okay_) return -1;
  flush_all();
  return 0;
}

void dulo_ConnectionImpl::poll_once(const timeval *timeout) {
  double wait_ms = 0;
  if (timeout != nullptr) {
    wait_ms = timeout->tv_sec * 1000.0 + timeout->tv_usec / 1000.0;
    if (kind_ == Kind::kClient && peers_.empty()) {
      const double retry = dulo_scaled_msecs(msecs_until(next_attempt_));
      if (retry < wait_ms) wait_ms = retry;
    }
    // Redundant copies and probes leave on time.
    const double udp = udp_wait_ms();
    if (udp >= 0 && udp < wait_ms) wait_ms = udp;
    if (wait_ms < 0) wait_ms = 0;
  }
  if (epoll_fd_ >= 0) {
    wait_server(wait_ms);
    return;
  }
  // A client (one peer at most) or a loopback connection (none): poll.
  pollfds_.clear();
  for (auto &peer : peers_) {
    short events = 0;
    if (!peer->dead()) {
      if (peer->connecting()) {
        events = POLLOUT;
      } else {
        events = POLLIN;
        if (!peer->output().empty()) events |= POLLOUT;
      }
    }
    pollfds_.push_back(pollfd{events != 0 ? peer->fd() : -1, events, 0});
  }
  // The peers' channels follow, peer i's at pollfds_[first_udp + j] where
  // udp_polled_[j] == i.
  const size_t first_udp = pollfds_.size();
  udp_polled_.clear();
  for (size_t i = 0; i < peers_.size(); ++i) {
    const dulo_core::Endpoint &peer = *peers_[i];
    if (peer.dead() || peer.udp == nullptr || peer.udp->fd() < 0) continue;
    pollfds_.push_back(pollfd{peer.udp->fd(), POLLIN, 0});
    udp_polled_.push_back(i);
  }
  const timespec ts = to_timespec(wait_ms);
  const int rc = ppoll(pollfds_.data(), pollfds_.size(), &ts, nullptr);
  if (rc <= 0) return;
  const size_t polled = first_udp;
  for (size_t i = 0; i < polled; ++i) {
    const short revents = pollfds_[i].revents;
    dulo_core::Endpoint &peer = *peers_[i];
    if (revents == 0 || peer.dead()) continue;
    if (peer.connecting()) {
      std::string why;
      if (dulo_core::connect_result(peer.fd(), &why) != 0) {
        if (!reported_unreachable_) {
          dulo_diagnostic("dulo_Connection: cannot connect to %s: %s; retrying\n",
                       server_label_.c_str(), why.c_str());
          reported_unreachable_ = true;
        }
        peer.drop(nullptr);
        continue;
      }
      peer.set_connecting(false);
      peer.greeting_deadline = deadline_after(kGreetingTimeoutMs);
      if (earlier(peer.greeting_deadline, next_greeting_due_)) {
        next_greeting_due_ = peer.greeting_deadline;
      }
      peer.flush();
      continue;
    }
    serve_peer(peer, (revents & (POLLIN | POLLHUP | POLLERR)) != 0, (revents & POLLOUT) != 0);
  }
  // Datagrams after the streams, so that names announced in this pass are
  // known when the reports under them are read.
  for (size_t j = 0; j < udp_polled_.size(); ++j) {
    if (pollfds_[first_udp + j].revents != 0) read_udp(*peers_[udp_polled_[j]]);
  }
}

void dulo_ConnectionImpl::serve_peer(dulo_core::Endpoint &peer, bool readable, bool writable) {
  if (readable) peer.read_and_process(*this);
  if (writable && !peer.dead()) peer.flush();
}

void dulo_ConnectionImpl::wait_server(double wait_ms) {
  // A listening socket resting after a failed accept leaves the set until
  // the rest is over, so that it does not wake every wait.
  const bool resting = accept_resume_.tv_sec != 0 && msecs_until(accept_resume_) > 0;
  if (listen_fd_ >= 0 && resting == listen_watched_) {
    epoll_event ev{};
    ev.events = resting ? 0u : static_cast<uint32_t>(EPOLLIN);
    ev.data.ptr = nullptr;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev) == 0) listen_watched_ = !resting;
  }
  const timespec ts = to_timespec(wait_ms);
  const int n = epoll_pwait2(epoll_fd_, events_.data(), static_cast<int>(events_.size()), &ts,
                             nullptr);
  for (int i = 0; i < n; ++i) {
    const epoll_event &ev = events_[static_cast<size_t>(i)];
    if (ev.data.ptr == nullptr) {
      if ((ev.events & EPOLLIN) != 0) accept_peers();
      continue;
    }
    // Peers leave the set only when reaped, after this loop: the pointer
    // is alive, and a peer dropped meanwhile is skipped. A peer's channel
    // is marked by the low bit (watch_udp); its datagrams are read after
    // the streams, so that names announced in this pass are known when the
    // reports under them are read.
    const auto tagged = reinterpret_cast<uintptr_t>(ev.data.ptr);
    if ((tagged & 1) != 0) {
      udp_ready_.push_back(reinterpret_cast<dulo_core::Endpoint *>(tagged & ~uintptr_t{1}));
      continue;
    }
    auto *peer = static_cast<dulo_core::Endpoint *>(ev.data.ptr);
    if (peer->dead()) continue;
    serve_peer(*peer, (ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0,
               (ev.events & EPOLLOUT) != 0);
  }
  for (dulo_core::Endpoint *peer : udp_ready_) read_udp(*peer);
  udp_ready_.clear();
}

void dulo_ConnectionImpl::reap_dead() {
  if (next_greeting_due_.tv_sec != 0 && msecs_until(next_greeting_due_) < 0) {
    // Time-outs are looked at only once the earliest is due; the next
    // earliest is found on the way.
    next_greeting_due_ = timeval{0, 0};
    for (auto &peer : peers_) {
      if (peer->dead() || peer->greeted() || peer->connecting() ||
          peer->greeting_deadline.tv_sec == 0) {
        continue;
      }
      if (msecs_until(peer->greeting_deadline) < 0) {
        peer->drop("sent no greeting in time", true);
      } else if (earlier(peer->greeting_deadline, next_greeting_due_)) {
        next_greeting_due_ = peer->greeting_deadline;
      }
    }
  }
  // Handlers run below may drop more peers (packing past a bound): look
  // again until a whole sweep found no new drop.
  while (drops_ > 0) {
    drops_ = 0;
    reap_sweep();
  }
}

void dulo_ConnectionImpl::reap_sweep() {
  for (size_t i = 0; i < peers_.size();) {
    if (!peers_[i]->dead()) {
      ++i;
      continue;
    }
    // Out of the list before any handler runs, so handlers never see it;
    // its names go once its logs are closed.
    const bool was_attached = peers_[i]->greeted();
    const int serial = peers_[i]->serial;
    const timeval up_since = peers_[i]->attached_at;
    std::unique_ptr<dulo_core::Endpoint> gone = std::move(peers_[i]);
    peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
    if (epoll_fd_ >= 0 && gone->fd() >= 0) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, gone->fd(), nullptr);
    }
    if (epoll_fd_ >= 0 && gone->udp != nullptr && gone->udp->fd() >= 0) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, gone->udp->fd(), nullptr);
    }
    unlist(*gone);
    std::vector<dulo_int32> held_senders = std::move(gone->held_senders);
    std::vector<dulo_int32> held_types = std::move(gone->held_types);
    gone.reset();
    for (const dulo_int32 id : held_senders) senders_.release_peer(id);
    for (const dulo_int32 id : held_types) types_.release_peer(id);
    if (kind_ == Kind::kClient) client_lost(was_attached, -msecs_until(up_since));
    if (was_attached) {
      --attached_;
      delivering_peer_ = serial;
      dispatch_system(kDroppedConnection);
      if (attached_ == 0) dispatch_system(kDroppedLastConnection);
      delivering_peer_ = 0;
    }
  }
}

int dulo_ConnectionImpl::mainloop(const timeval *timeout) {
  if (!okay_) return -1;
  if (depth_ > 0) {
    // Called from inside one of this connection's handlers: only send.
    flush_all();
    return 0;
  }
  if (kind_ == Kind::kFile) return file_mainloop(timeout);
  ++depth_;
  if (kind_ == Kind::kClient) client_tick();
  flush_all();
  poll_once(local_.empty() ? timeout : nullptr);
  reap_dead();
  deliver_local();
  flush_all();
  enforce_output_budget();
  reap_dead();
  trim_queues();
  --depth_;
  return okay_ ? 0 : -1;
}

void dulo_ConnectionImpl::start_file(std::unique_ptr<dulo_core::LogReader> reader,
                                     const std::string &file_name) {
  file_ = std::make_unique<dulo_File_Connection>(*this, std::move(reader), file_name);
}

int dulo_ConnectionImpl::file_mainloop(const timeval *timeout) {
  // Locally packed messages first, then the records that are due; with a
  // time-out and nothing delivered, waits until the next record is due (or
  // the time-out passes) and delivers again.
  ++depth_;
  const bool had_local = !local_.empty();
  deliver_local();
  double wait_ms = -1;
  const int delivered = file_ != nullptr ? file_->replay(&wait_ms) : 0;
  if (timeout != nullptr && !had_local && delivered == 0 && local_.empty() && !delete_requested) {
    double real_ms = timeout->tv_sec * 1000.0 + timeout->tv_usec / 1000.0;
    if (wait_ms >= 0 && dulo_scaled_msecs(wait_ms) < real_ms) real_ms = dulo_scaled_msecs(wait_ms);
    if (real_ms > 0) {
      timespec ts;
      ts.tv_sec = static_cast<time_t>(real_ms / 1000.0);
      ts.tv_nsec = static_cast<long>((real_ms - ts.tv_sec * 1000.0) * 1e6);
      if (ts.tv_nsec < 0 || ts.tv_nsec > 999999999) ts.tv_nsec = 0;
      ppoll(nullptr, 0, &ts, nullptr);
      if (file_ != nullptr) file_->replay(&wait_ms);
    }
  }
  --depth_;
  return okay_ ? 0 : -1;
}
