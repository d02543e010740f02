// Names, handlers, packing and local delivery of a connection. The poll loop,
// peers and reconnection are in connection_io.cpp.
#include "foundation/diagnostics.h"
#include "core/connection_impl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/wire_format.h"
#include "foundation/time_seam.h"

const char *dulo_got_first_connection = "dulo_Connection_Got_First_Connection";
const char *dulo_got_connection = "dulo_Connection_Got_Connection";
const char *dulo_dropped_connection = "dulo_Connection_Dropped_Connection";
const char *dulo_dropped_last_connection = "dulo_Connection_Dropped_Last_Connection";

namespace {

const char *const kControlSenderName = "dulo_Connection_Control";
// A peer's output is sent from pack_message once this much is queued.
constexpr size_t kFlushThreshold = 64 * 1024;

std::mutex &limits_mutex() {
  static std::mutex m;
  return m;
}

dulo_Server_Limits &process_limits() {
  static dulo_Server_Limits limits;
  return limits;
}

}  // namespace

int dulo_set_server_limits(const dulo_Server_Limits &limits) {
  if (limits.max_peers < 1 || limits.max_peers_per_address < 1 || limits.max_pending_total == 0 ||
      limits.max_names_per_peer < 1 || limits.reserved_names < 0 ||
      limits.reserved_names >= dulo_wire::kMaxIds || limits.remote_log_max_bytes == 0 ||
      limits.remote_log_max_count < 0) {
    dulo_diagnostic("dulo_set_server_limits: a bound is out of range; nothing changed\n");
    return -1;
  }
  std::lock_guard<std::mutex> lock(limits_mutex());
  process_limits() = limits;
  return 0;
}

dulo_Server_Limits dulo_get_server_limits() {
  std::lock_guard<std::mutex> lock(limits_mutex());
  return process_limits();
}

dulo_ConnectionImpl::dulo_ConnectionImpl(Kind kind)
    : kind_(kind), senders_(dulo_wire::kMaxIds), types_(dulo_wire::kMaxIds) {
  if (kind_ == Kind::kServer) set_limits(dulo_get_server_limits());
  udp_wanted_ = (kind_ == Kind::kServer || kind_ == Kind::kClient) &&
                dulo_core::udp_channel_wanted();
  // Fixed ids, in the order of the enum.
  types_.add(dulo_got_first_connection);
  types_.add(dulo_got_connection);
  types_.add(dulo_dropped_connection);
  types_.add(dulo_dropped_last_connection);
  senders_.add(kControlSenderName);
}

dulo_ConnectionImpl::~dulo_ConnectionImpl() {
  flush_all();  // a last chance for what was packed; never waits
  file_.reset();
  // Closing writes the logs out; the peers' logs close with the peers.
  in_log_.reset();
  out_log_.reset();
  peers_.clear();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (spare_fd_ >= 0) close(spare_fd_);
  if (remote_dir_fd_ >= 0) close(remote_dir_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void dulo_ConnectionImpl::set_limits(const dulo_Server_Limits &limits) {
  limits_ = limits;
  senders_.set_reserved(limits.reserved_names);
  types_.set_reserved(limits.reserved_names);
}

size_t dulo_ConnectionImpl::pending_output() const {
  size_t total = 0;
  for (const auto &peer : peers_) {
    if (!peer->dead()) total += peer->output().size();
  }
  return total;
}

bool dulo_ConnectionImpl::connected() const {
  return kind_ == Kind::kLoopback || (kind_ == Kind::kFile && okay_) || attached_ > 0;
}

dulo_int32 dulo_ConnectionImpl::register_name(dulo_core::NameTable &table, dulo_int32 kind,
                                              std::string_view name) {
  bool added = false;
  const dulo_int32 id = table.add(name, &added);
  if (id < 0) {
    dulo_diagnostic("dulo_Connection: cannot register the %s name '%.*s' (%s)\n",
                 kind == dulo_wire::kSenderName ? "sender" : "type",
                 static_cast<int>(name.size() > 64 ? 64 : name.size()), name.data(),
                 dulo_wire::valid_name(name) ? "table full" : "empty, too long or invalid");
    return -1;
  }
  if (added) announce_to_peers(kind, id, table.name(id));
  return id;
}

void dulo_ConnectionImpl::announce_to_peers(dulo_int32 kind, dulo_int32 id, const char *name) {
  uint8_t frame[dulo_wire::announcement_size(dulo_wire::kMaxNameLength)];
  const size_t n = dulo_wire::encode_announcement(kind, id, name, frame);
  // A server announces its names to a peer once the peer has greeted
  // (announce_all); a client to its server from the start.
  for (auto &peer : peers_) {
    if (!peer->dead() && (kind_ != Kind::kServer || peer->greeted())) {
      append_to(*peer, frame, n, nullptr, 0);
    }
  }
}

void dulo_ConnectionImpl::make_local(dulo_core::NameTable &table, dulo_int32 kind, dulo_int32 id) {
  if (table.make_local(id)) announce_to_peers(kind, id, table.name(id));
}

dulo_int32 dulo_ConnectionImpl::register_sender(const char *name) {
  if (name == nullptr) return -1;
  return register_name(senders_, dulo_wire::kSenderName, name);
}

dulo_int32 dulo_ConnectionImpl::register_message_type(const char *name) {
  if (name == nullptr) return -1;
  return register_name(types_, dulo_wire::kTypeName, name);
}

dulo_int32 dulo_ConnectionImpl::local_sender_for(std::string_view name) {
  return register_name(senders_, dulo_wire::kSenderName, name);
}

dulo_int32 dulo_ConnectionImpl::name_from_peer(dulo_core::Endpoint &peer, bool sender,
                                               std::string_view name) {
  if (kind_ != Kind::kServer) return EndpointHost::name_from_peer(peer, sender, name);
  // A server keeps what each peer announced as that peer's: counted against
  // its bound, held while it stays, let go of when it leaves.
  dulo_core::NameTable &table = sender ? senders_ : types_;
  std::vector<dulo_int32> &held = sender ? peer.held_senders : peer.held_types;
  const dulo_int32 known = table.find(name);
  if (known >= 0 && std::find(held.begin(), held.end(), known) != held.end()) return known;
  if (static_cast<int>(held.size()) >= limits_.max_names_per_peer) {
    char why[128];
    std::snprintf(why, sizeof why, "announced more than %d %s names; dropped",
                  limits_.max_names_per_peer, sender ? "sender" : "type");
    peer.drop(why);
    return -1;
  }
  const dulo_int32 id = table.add_for_peer(name);
  if (id < 0) {
    if (!peer.said_no_room) {
      peer.said_no_room = true;
      dulo_diagnostic("dulo_Connection: peer %s announced more names than the table of peers' "
                      "names holds; its messages under them are skipped\n",
                      peer.label().c_str());
    }
    return dulo_core::EndpointHost::kNameNoRoom;
  }
  held.push_back(id);
  return id;
}


dulo_int32 dulo_ConnectionImpl::local_type_for(std::string_view name) {
  return register_name(types_, dulo_wire::kTypeName, name);
}

void dulo_ConnectionImpl::announce_all(dulo_core::Endpoint &peer) {
  uint8_t frame[dulo_wire::announcement_size(dulo_wire::kMaxNameLength)];
  // The system names and the control sender stay off the wire, and so do
  // names that only peers announced (a server never sends under them).
  for (dulo_int32 id = 1; id < senders_.count(); ++id) {
    if (!senders_.is_local(id)) continue;
    const size_t n = dulo_wire::encode_announcement(dulo_wire::kSenderName, id, senders_.name(id), frame);
    append_to(peer, frame, n, nullptr, 0);
  }
  for (dulo_int32 id = kSystemTypeCount; id < types_.count(); ++id) {
    if (!types_.is_local(id)) continue;
    const size_t n = dulo_wire::encode_announcement(dulo_wire::kTypeName, id, types_.name(id), frame);
    append_to(peer, frame, n, nullptr, 0);
  }
}

int dulo_ConnectionImpl::register_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler,
                                          void *userdata, dulo_int32 sender) {
  if ((type != dulo_ANY_TYPE && !types_.valid(type)) ||
      (sender != dulo_ANY_SENDER && !senders_.valid(sender))) {
    dulo_diagnostic("dulo_Connection::register_handler: type %d or sender %d is not registered\n",
                 type, sender);
    return -1;
  }
  // A handler keeps its names: they no longer go with the peers that
  // announced them.
  if (type != dulo_ANY_TYPE) make_local(types_, dulo_wire::kTypeName, type);
  if (sender != dulo_ANY_SENDER) make_local(senders_, dulo_wire::kSenderName, sender);
  return handlers_.add(type, handler, userdata, sender);
}

int dulo_ConnectionImpl::unregister_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler,
                                            void *userdata, dulo_int32 sender) {
  return handlers_.remove(type, handler, userdata, sender);
}

uint8_t *dulo_ConnectionImpl::output_room(dulo_core::Endpoint &peer, size_t total) {
  if (peer.dead()) return nullptr;
  dulo_core::ByteQueue &out = peer.output();
  if (out.size() + total > max_pending_) {
    peer.flush();
    if (out.size() + total > max_pending_) {
      char why[128];
      std::snprintf(why, sizeof why, "is not reading: over %zu bytes pending; dropped",
                    max_pending_);
      peer.drop(why, true);
      out.release();
      return nullptr;
    }
  }
  return out.reserve(total);
}

void dulo_ConnectionImpl::append_to(dulo_core::Endpoint &peer, const uint8_t *head,
                                    size_t head_len, const char *payload, size_t payload_len) {
  const size_t total = head_len + payload_len;
  uint8_t *dst = output_room(peer, total);
  if (dst == nullptr) return;
  std::memcpy(dst, head, head_len);
  if (payload_len > 0) std::memcpy(dst + head_len, payload, payload_len);
  appended(peer, total);
}

void dulo_ConnectionImpl::appended(dulo_core::Endpoint &peer, size_t total) {
  dulo_core::ByteQueue &out = peer.output();
  out.commit(total);
  list_output(peer);
  if (out.size() > peer.output_high_water) peer.output_high_water = out.size();
  if (out.size() >= kFlushThreshold && !peer.blocked()) peer.flush();
}

int dulo_ConnectionImpl::pack_message(dulo_uint32 len, timeval time, dulo_int32 type,
                                      dulo_int32 sender, const char *buffer,
                                      dulo_uint32 class_of_service) {
  if (!okay_) return -1;
  if (len > static_cast<dulo_uint32>(dulo_MAX_PAYLOAD)) {
    dulo_diagnostic("dulo_Connection::pack_message: payload of %u bytes is over the limit of %d\n",
                 len, dulo_MAX_PAYLOAD);
    return -1;
  }
  if (!types_.valid(type) || !senders_.valid(sender) || (len > 0 && buffer == nullptr)) {
    dulo_diagnostic("dulo_Connection::pack_message: type %d or sender %d is not registered\n",
                 type, sender);
    return -1;
  }
  if (file_ != nullptr && file_->is_control(type)) {
    file_->control(type, buffer, len);  // taken by the replay
    return 0;
  }
  // Sending under a name only peers announced makes it this side's own.
  if (!types_.is_local(type)) make_local(types_, dulo_wire::kTypeName, type);
  if (!senders_.is_local(sender)) make_local(senders_, dulo_wire::kSenderName, sender);
  if (handlers_.wants(type)) queue_local(type, sender, time, len, buffer);
  if (is_system_type(type)) return 0;
  // The log filters are asked once, and only when some log would take it.
  const dulo_HANDLERPARAM p{type, sender, time, static_cast<dulo_int32>(len), buffer};
  int keep = -1;
  const auto kept = [&]() {
    if (keep < 0) keep = keep_in_log(p) ? 1 : 0;
    return keep == 1;
  };
  if (out_log_ != nullptr && kept()) out_log_->write(type, sender, time, buffer, len);
  if (peers_.empty()) return 0;
  const int32_t sec = static_cast<int32_t>(time.tv_sec);
  const int32_t usec = static_cast<int32_t>(time.tv_usec);
  const bool datagram = udp_carries(type, class_of_service);
  // Only attached peers get messages: what is packed before a peer's
  // greeting came (a client still connecting) reaches local handlers only.
  for (auto &peer : peers_) {
    if (!peer->greeted() || peer->dead()) continue;
    if (peer->remote_out_log != nullptr && kept()) {
      peer->remote_out_log->write(type, sender, time, buffer, len);
    }
    // Whole-state reports of low latency take the link's channel when it is
    // up; everything else (and everything while it is not) the stream.
    if (datagram && peer->udp != nullptr &&
        peer->udp->queue(sec, usec, sender, type, reinterpret_cast<const uint8_t *>(buffer),
                         len)) {
      list_udp(*peer);
      continue;
    }
    // The header is written straight into the queue: six word stores,
    // cheaper than copying a header encoded on the stack, which the
    // processor must first have stored before it can load it again.
    const size_t total = dulo_wire::kHeaderSize + len;
    uint8_t *dst = output_room(*peer, total);
    if (dst == nullptr) continue;
    dulo_wire::encode_header(sec, usec, sender, type, len, dst);
    if (len > 0) std::memcpy(dst + dulo_wire::kHeaderSize, buffer, len);
    appended(*peer, total);
  }
  return 0;
}

void dulo_ConnectionImpl::queue_local(dulo_int32 type, dulo_int32 sender, timeval time,
                                      dulo_uint32 length, const char *payload) {
  const LocalHeader h{type, sender, time, length};
  uint8_t *dst = local_.reserve(sizeof h + length);
  std::memcpy(dst, &h, sizeof h);
  if (length > 0) std::memcpy(dst + sizeof h, payload, length);
  local_.commit(sizeof h + length);
}

void dulo_ConnectionImpl::deliver_local() {
  if (local_.empty()) return;
  // Messages packed by the handlers below go to local_ and wait for the next
  // pass; delivering_ keeps its memory from pass to pass.
  delivering_.swap(local_);
  size_t at = 0;
  const size_t end = delivering_.size();
  while (at < end) {
    LocalHeader h;
    std::memcpy(&h, delivering_.data() + at, sizeof h);
    const char *payload = reinterpret_cast<const char *>(delivering_.data() + at + sizeof h);
    const dulo_HANDLERPARAM p{h.type, h.sender, h.time, static_cast<dulo_int32>(h.length),
                              payload};
    handlers_.dispatch(p, types_);
    at += sizeof h + h.length;
  }
  delivering_.clear();
}

void dulo_ConnectionImpl::dispatch_system(dulo_int32 type) {
  // Delivered at once: system messages arise only inside mainloop.
  const dulo_HANDLERPARAM p{type, kControlSender, now(), 0, ""};
  handlers_.dispatch(p, types_);
}

void dulo_ConnectionImpl::attached(dulo_core::Endpoint &peer) {
  ++attached_;
  peer.attached_at = dulo_deadline_now();
  // A server's names go to a peer only once it has greeted, and count
  // against what may wait for it: silent sockets cost nothing.
  if (kind_ == Kind::kServer) announce_all(peer);
  if (peer.dead()) return;
  if (kind_ == Kind::kClient) {
    reported_unreachable_ = false;
    // Before anything a handler packs, so that the server logs it all.
    send_remote_log_request(peer);
  }
  delivering_peer_ = peer.serial;
  if (attached_ == 1) dispatch_system(kGotFirstConnection);
  dispatch_system(kGotConnection);
  delivering_peer_ = 0;
}

void dulo_ConnectionImpl::deliver(dulo_core::Endpoint &peer, dulo_int32 type, dulo_int32 sender,
                                  timeval time, dulo_uint32 length, const uint8_t *payload) {
  const dulo_HANDLERPARAM p{type, sender, time, static_cast<dulo_int32>(length),
                            reinterpret_cast<const char *>(payload)};
  log_incoming(kind_ == Kind::kServer ? peer.in_log.get() : in_log_.get(),
               peer.remote_in_log.get(), p);
  delivering_peer_ = peer.serial;
  handlers_.dispatch(p, types_);
  delivering_peer_ = 0;
}

void dulo_ConnectionImpl::deliver_replayed(dulo_int32 type, dulo_int32 sender, timeval time,
                                           dulo_uint32 length, const char *payload) {
  const dulo_HANDLERPARAM p{type, sender, time, static_cast<dulo_int32>(length), payload};
  log_incoming(in_log_.get(), nullptr, p);
  handlers_.dispatch(p, types_);
}

timeval dulo_ConnectionImpl::now() const {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}
