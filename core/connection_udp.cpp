// The low-latency channels of a connection's links (core/udp_channel.h):
// offering and answering, which messages take them, reading and sending
// datagrams within the poll loop.
#include "foundation/diagnostics.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstdint>

#include "core/connection_impl.h"
#include "core/udp_wire.h"

namespace {

struct SinkContext {
  dulo_ConnectionImpl *host;
  dulo_core::Endpoint *peer;
};

bool deliver_datagram_message(void *context, const dulo_udp::DatagramMessage &m) {
  SinkContext &c = *static_cast<SinkContext *>(context);
  dulo_int32 type = 0;
  dulo_int32 sender = 0;
  // An id whose announcement is still on its way on the stream: the report
  // is lost, as if the datagram had been.
  if (c.peer->dead() || !c.peer->local_ids(m.header.type, m.header.sender, &type, &sender)) {
    return false;
  }
  c.host->deliver(*c.peer, type, sender, timeval{m.header.sec, m.header.usec},
                  m.header.payload_length, m.payload);
  return true;
}

}  // namespace

void dulo_ConnectionImpl::offer_udp(dulo_core::Endpoint &peer) {
  if (!udp_wanted_ || peer.udp != nullptr || peer.fd() < 0) return;
  std::string why;
  peer.udp = dulo_core::UdpChannel::open(peer.fd(), &why);
  if (peer.udp == nullptr) {
    // The link works without it; nothing is offered.
    return;
  }
  peer.udp->label = peer.label();
  uint8_t frame[dulo_udp::kOfferFrame];
  peer.udp->offer_frame(frame);
  append_to(peer, frame, sizeof frame, nullptr, 0);
}

bool dulo_ConnectionImpl::take_udp_offer(dulo_core::Endpoint &peer, const uint8_t *payload,
                                         dulo_uint32 length) {
  uint16_t port = 0;
  uint64_t token = 0;
  const char *why = nullptr;
  if (!dulo_udp::decode_offer(payload, length, &port, &token, &why)) return false;
  if (!udp_wanted_ || peer.fd() < 0) return true;  // not here: the stream alone
  sockaddr_in address{};
  socklen_t address_length = sizeof address;
  if (getpeername(peer.fd(), reinterpret_cast<sockaddr *>(&address), &address_length) != 0 ||
      address.sin_family != AF_INET) {
    return true;
  }
  if (kind_ == Kind::kServer) {
    if (peer.udp != nullptr) return false;  // one offer per link
    offer_udp(peer);
    if (peer.udp == nullptr) return true;
    watch_udp(peer);
  } else if (peer.udp == nullptr) {
    return true;  // a client that did not offer takes none
  }
  if (!peer.udp->set_peer(address, port, token)) return false;
  list_udp(peer);  // to probe
  return true;
}

void dulo_ConnectionImpl::watch_udp(dulo_core::Endpoint &peer) {
  if (epoll_fd_ < 0 || peer.udp == nullptr || peer.udp->fd() < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(&peer) | 1);
  // Without it the channel is never read: its probes go unanswered and the
  // link falls back to the stream.
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, peer.udp->fd(), &ev);
}

void dulo_ConnectionImpl::list_udp(dulo_core::Endpoint &peer) {
  if (peer.udp_listed) return;
  peer.udp_listed = true;
  udp_due_.push_back(&peer);
}

bool dulo_ConnectionImpl::udp_carries(dulo_int32 type, dulo_uint32 class_of_service) {
  if (!udp_wanted_ || (class_of_service & dulo_CONNECTION_LOW_LATENCY) == 0) return false;
  const size_t at = static_cast<size_t>(type);
  if (at >= udp_types_.size()) udp_types_.resize(at + 1, -1);
  if (udp_types_[at] < 0) {
    udp_types_[at] = dulo_core::udp_type_whole_state(types_.name(type)) ? 1 : 0;
  }
  return udp_types_[at] == 1;
}

void dulo_ConnectionImpl::read_udp(dulo_core::Endpoint &peer) {
  if (peer.udp == nullptr || peer.dead()) return;
  SinkContext context{this, &peer};
  dulo_core::UdpChannel &u = *peer.udp;
  const dulo_core::UdpCounters before = u.counters();
  u.receive(deliver_datagram_message, &context);
  // A channel that came up is looked after from the next pass on.
  if (u.take_came_up()) udp_alive_due_ms_ = 0;
  const dulo_core::UdpCounters &now = u.counters();
  if (!u.said_refused && (now.foreign > before.foreign || now.bad_token > before.bad_token)) {
    u.said_refused = true;
    dulo_diagnostic("dulo_Connection: peer %s: datagrams from another address or with a wrong "
                    "token reach its channel; they are dropped and counted\n",
                    peer.label().c_str());
  }
  if (!u.said_malformed && now.malformed > before.malformed) {
    u.said_malformed = true;
    dulo_diagnostic("dulo_Connection: peer %s sent malformed datagrams; they are dropped and "
                    "counted\n",
                    peer.label().c_str());
  }
}

void dulo_ConnectionImpl::flush_udp() {
  // Up channels are looked at when one has a probe due; before their
  // batches go, so that a channel found dead puts its batch on the stream.
  if (udp_alive_due_ms_ >= 0 && dulo_core::UdpChannel::clock_ms() >= udp_alive_due_ms_) {
    keep_udp_alive();
  }
  // Only channels with work are looked at; one whose batch and copies are
  // sent and that is not probing leaves the list until it has more.
  size_t kept = 0;
  for (size_t i = 0; i < udp_due_.size(); ++i) {
    dulo_core::Endpoint *peer = udp_due_[i];
    if (!peer->dead() && peer->udp != nullptr) {
      // A closed channel stays with its peer (a handler may be reading it).
      if (peer->udp->flush()) {
        close_udp(*peer, true);  // the peer may have seen our answers
        if (!said_udp_fallback_) {
          said_udp_fallback_ = true;
          dulo_diagnostic("dulo_Connection: no datagram came through to or from %s; its reports "
                          "go over the stream alone\n",
                          peer->label().c_str());
        }
      }
      if (peer->udp->msecs_until_due() >= 0) {
        udp_due_[kept++] = peer;
        continue;
      }
    }
    // Dead peers stay listed until reaped.
    if (peer->dead()) {
      udp_due_[kept++] = peer;
      continue;
    }
    peer->udp_listed = false;
  }
  udp_due_.resize(kept);
}

void dulo_ConnectionImpl::keep_udp_alive() {
  const double now = dulo_core::UdpChannel::clock_ms();
  const double deadline_now = dulo_core::UdpChannel::deadline_clock_ms();
  double next = -1;
  for (auto &peer : peers_) {
    if (peer->dead() || peer->udp == nullptr || !peer->udp->up()) continue;
    dulo_core::UdpChannel &u = *peer->udp;
    if (!u.alive(now, deadline_now)) {
      close_udp(*peer, true);
      if (!said_udp_lost_) {
        said_udp_lost_ = true;
        dulo_diagnostic("dulo_Connection: datagrams stopped coming through to or from %s; its "
                        "reports go over the stream alone\n",
                        peer->label().c_str());
      }
      continue;
    }
    const double due = u.alive_due_ms();
    if (next < 0 || due < next) next = due;
  }
  // However the links' probes fall, the links are looked at no more often
  // than this (a server may have a thousand).
  constexpr double kAliveTickMs = 20;
  if (next >= 0 && next < now + kAliveTickMs) next = now + kAliveTickMs;
  udp_alive_due_ms_ = next;
}

void dulo_ConnectionImpl::close_udp(dulo_core::Endpoint &peer, bool tell) {
  if (peer.udp == nullptr) return;
  // Messages queued for the channel and not sent go on the stream instead,
  // ahead of the notice.
  struct Target {
    dulo_ConnectionImpl *host;
    dulo_core::Endpoint *peer;
  } target{this, &peer};
  peer.udp->close(
      [](void *context, const uint8_t *frame, size_t length) {
        Target &t = *static_cast<Target *>(context);
        t.host->append_to(*t.peer, frame, length, nullptr, 0);
      },
      &target);
  if (!tell) return;
  uint8_t frame[dulo_udp::kClosedFrame];
  dulo_udp::encode_closed(frame);
  append_to(peer, frame, sizeof frame, nullptr, 0);
}

bool dulo_ConnectionImpl::take_udp_closed(dulo_core::Endpoint &peer) {
  if (peer.udp == nullptr) return true;
  const dulo_core::UdpChannel::State was = peer.udp->state();
  if (was != dulo_core::UdpChannel::State::kProbing && was != dulo_core::UdpChannel::State::kUp) {
    return true;
  }
  // What the peer sent on the channel before it closed is in our socket by
  // now, or lost: taken before ours closes.
  read_udp(peer);
  if (peer.dead() || peer.udp->state() == dulo_core::UdpChannel::State::kClosed) return true;
  close_udp(peer, false);
  if (was == dulo_core::UdpChannel::State::kUp && !said_udp_lost_) {
    said_udp_lost_ = true;
    dulo_diagnostic("dulo_Connection: %s closed its channel: datagrams stopped coming through; "
                    "its reports go over the stream alone\n",
                    peer.label().c_str());
  } else if (was == dulo_core::UdpChannel::State::kProbing && !said_udp_fallback_) {
    said_udp_fallback_ = true;
    dulo_diagnostic("dulo_Connection: no datagram came through to or from %s; its reports go "
                    "over the stream alone\n",
                    peer.label().c_str());
  }
  return true;
}

double dulo_ConnectionImpl::udp_wait_ms() const {
  double wait = -1;
  if (udp_alive_due_ms_ >= 0) {
    const double w = udp_alive_due_ms_ - dulo_core::UdpChannel::clock_ms();
    wait = w > 0 ? w : 0;
  }
  for (const dulo_core::Endpoint *peer : udp_due_) {
    if (peer->udp == nullptr || peer->dead()) continue;
    const double w = peer->udp->msecs_until_due();
    if (w >= 0 && (wait < 0 || w < wait)) wait = w;
  }
  return wait;
}

int dulo_ConnectionImpl::set_peer_redundancy(int serial, int count, double interval_ms) {
  for (auto &peer : peers_) {
    if (peer->serial != serial || peer->dead()) continue;
    if (peer->udp == nullptr) return -1;
    peer->udp->set_redundancy(count, interval_ms);
    return 0;
  }
  return -1;
}

dulo_core::UdpCounters dulo_ConnectionImpl::udp_counters() const {
  dulo_core::UdpCounters sum;
  for (const auto &peer : peers_) {
    if (peer->udp == nullptr) continue;
    const dulo_core::UdpCounters &c = peer->udp->counters();
    sum.datagrams_sent += c.datagrams_sent;
    sum.datagrams_received += c.datagrams_received;
    sum.messages_sent += c.messages_sent;
    sum.copies_sent += c.copies_sent;
    sum.messages_delivered += c.messages_delivered;
    sum.duplicates += c.duplicates;
    sum.stale += c.stale;
    sum.late += c.late;
    sum.lost += c.lost;
    sum.unknown_ids += c.unknown_ids;
    sum.early += c.early;
    sum.foreign += c.foreign;
    sum.bad_token += c.bad_token;
    sum.malformed += c.malformed;
    sum.send_failures += c.send_failures;
    sum.copies_dropped += c.copies_dropped;
  }
  return sum;
}

int dulo_ConnectionImpl::udp_links_up() const {
  int n = 0;
  for (const auto &peer : peers_) {
    if (peer->udp != nullptr && !peer->dead() && peer->udp->up()) ++n;
  }
  return n;
}
