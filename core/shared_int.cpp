/*
 * Keeps a 32-bit integer the same across a server and its clients over a connection, with one copy
 * at a time, the serializer, giving each assignment its place. Assignments travel as 16-byte
 * update messages to the serializer, which numbers them and sends the result as a 20-byte value
 * message. The server starts as serializer, relays updates to a remote one and passes that one's
 * values on. A client takes the role by claiming it: the server asks the current serializer to
 * hand over and holds back assignments meanwhile. It then raises the epoch and announces the new
 * serializer, so values of the older epoch are dropped.
 */
#include "core/shared_int.h"

#include <algorithm>
#include <cstring>

#include "core/mutex.h"
#include "core/payload_cursor.h"
#include "foundation/diagnostics.h"

namespace {

// Length of the handover window that claim starts; once mainloop finds it expired, the handover
// finishes without the old serializer's last values.
const double kHandoverMs = 1000;
const double kHandoverFloorMs = 200;
// Bounds both the server's queue during a handover and a client's queue before sync; past it,
// assignments are dropped with a single warning.
const size_t kMaxWaiting = 1024;

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// True when serial number a comes after b (wrapping).
bool after(dulo_uint32 a, dulo_uint32 b) { return static_cast<dulo_int32>(a - b) > 0; }

}  // namespace

// Layout: value, origin high word, origin low word, then flags with bit 0 for relayed, 16 bytes in
// all.
dulo_int32 dulo_encode_shared_update(char *buf, const dulo_SharedUpdate &u) {
  return dulo_PayloadWriter(buf, 16)
      .put(u.value)
      .put(static_cast<dulo_uint32>(u.origin >> 32))
      .put(static_cast<dulo_uint32>(u.origin))
      .put(static_cast<dulo_uint32>(u.relayed ? 1 : 0))
      .length();
}

int dulo_decode_shared_update(const char *buf, dulo_int32 len, dulo_SharedUpdate *u) {
  dulo_SharedUpdate out;
  dulo_uint32 hi = 0, lo = 0, flags = 0;
  // Anything but exactly 16 bytes with no flag bit other than bit 0 is refused, and *u is left
  // untouched.
  if (len != 16 ||
      !dulo_PayloadReader(buf, len).get(&out.value).get(&hi).get(&lo).get(&flags).done() ||
      (flags & ~1u) != 0) {
    return -1;
  }
  out.origin = (static_cast<uint64_t>(hi) << 32) | lo;
  out.relayed = flags != 0;
  *u = out;
  return 0;
}

dulo_int32 dulo_encode_shared_value(char *buf, const dulo_SharedValue &v) {
  return dulo_PayloadWriter(buf, 20)
      .put(v.value)
      .put(v.epoch)
      .put(v.number)
      .put(static_cast<dulo_uint32>(v.id >> 32))
      .put(static_cast<dulo_uint32>(v.id))
      .length();
}

int dulo_decode_shared_value(const char *buf, dulo_int32 len, dulo_SharedValue *v) {
  dulo_SharedValue out;
  dulo_uint32 hi = 0, lo = 0;
  if (len != 20 || !dulo_PayloadReader(buf, len)
                        .get(&out.value)
                        .get(&out.epoch)
                        .get(&out.number)
                        .get(&hi)
                        .get(&lo)
                        .done()) {
    return -1;
  }
  out.id = (static_cast<uint64_t>(hi) << 32) | lo;
  *v = out;
  return 0;
}

// ---- the common part

dulo_Shared_int32::dulo_Shared_int32(const char *name, dulo_int32 value, int mode)
    : name_(name != nullptr ? name : ""), value_(value), mode_(mode), id_(dulo_random_owner_id()) {
  if (mode_ != dulo_SHARED_SERIALIZED) {
    dulo_diagnostic("dulo_Shared_int32: %s: mode %d is not supported (only %d, serialized); the "
                    "value stays local\n",
                    name_.c_str(), mode_, dulo_SHARED_SERIALIZED);
  }
  // mode_ -1 makes bind_common refuse, so such a copy never reaches a connection.
  if (name_.empty() || name_.size() > dulo_SHARED_MAX_NAME) {
    dulo_diagnostic("dulo_Shared_int32: a name has 1 to %zu bytes; the value stays local\n",
                    dulo_SHARED_MAX_NAME);
    mode_ = -1;
  }
}

dulo_Shared_int32::~dulo_Shared_int32() {
  // An unbound copy registered nothing, and listen records only registrations that succeeded.
  if (connection_ == nullptr) return;
  for (const Registered &r : registered_) {
    connection_->unregister_handler(r.type, r.handler, this, r.sender);
  }
}

int dulo_Shared_int32::listen(dulo_int32 type, dulo_MESSAGEHANDLER handler, dulo_int32 sender) {
  if (connection_->register_handler(type, handler, this, sender) != 0) return -1;
  registered_.push_back(Registered{type, handler, sender});
  return 0;
}

bool dulo_Shared_int32::bind_common(dulo_Connection *c, const char *who) {
  // A second bind is refused, so the handlers and types of the first connection stay in place.
  if (mode_ != dulo_SHARED_SERIALIZED || c == nullptr || connection_ != nullptr) {
    dulo_diagnostic("%s: %s cannot be bound%s\n", who, name_.c_str(),
                    connection_ != nullptr ? " twice" : "");
    return false;
  }
  Types t;
  t.update = c->register_message_type("dulo_Shared_int32 Update");
  t.value = c->register_message_type("dulo_Shared_int32 Value");
  t.serializer = c->register_message_type("dulo_Shared_int32 Serializer");
  t.hand_over = c->register_message_type("dulo_Shared_int32 Hand Over");
  t.handed_over = c->register_message_type("dulo_Shared_int32 Handed Over");
  t.claim = c->register_message_type("dulo_Shared_int32 Claim");
  t.sync = c->register_message_type("dulo_Shared_int32 Sync");
  // Every message of this value is sent as, and listened for from, the sender registered under its
  // name.
  t.sender = c->register_sender(name_.c_str());
  const dulo_int32 all[] = {t.update, t.value, t.serializer, t.hand_over,
                            t.handed_over, t.claim, t.sync, t.sender};
  if (std::any_of(std::begin(all), std::end(all), [](dulo_int32 id) { return id < 0; })) {
    return false;
  }
  // types_ and connection_ are set only when every id is valid, so a failed bind leaves the copy
  // unbound.
  types_ = t;
  connection_ = c;
  return true;
}

dulo_Shared_int32 &dulo_Shared_int32::operator=(dulo_int32 value) {
  if (!bound()) {
    // While unbound, only the local value changes and no change handler is called.
    value_ = value;
  } else {
    assign(value);
  }
  return *this;
}

int dulo_Shared_int32::register_handler(dulo_SHAREDINTCHANGEHANDLER handler, void *userdata) {
  if (handler == nullptr) return -1;
  // Duplicates are kept; unregister_handler removes one match per call.
  handlers_.push_back(Handler{handler, userdata});
  return 0;
}

int dulo_Shared_int32::unregister_handler(dulo_SHAREDINTCHANGEHANDLER handler, void *userdata) {
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->f == handler && it->userdata == userdata) {
      handlers_.erase(it);
      return 0;
    }
  }
  return -1;
}

int dulo_Shared_int32::setSerializerPolicy(int policy, dulo_SHAREDINTPOLICY callback,
                                           void *userdata) {
  // Any other policy, or the callback policy without a callback, is refused and the old policy is
  // kept.
  if (policy != dulo_SHARED_POLICY_ACCEPT &&
      !(policy == dulo_SHARED_POLICY_CALLBACK && callback != nullptr)) {
    dulo_diagnostic("dulo_Shared_int32: %s: serializer policy %d is not supported (1 accept, 2 "
                    "ask a callback)\n",
                    name_.c_str(), policy);
    return -1;
  }
  policy_ = policy;
  policy_callback_ = callback;
  policy_userdata_ = userdata;
  return 0;
}

void dulo_Shared_int32::mainloop(const timeval *timeout) {
  if (connection_ == nullptr) return;
  if (timeout != nullptr) {
    // The connection gets a copy, so it may change the wait without touching the caller's const
    // timeout.
    timeval wait = *timeout;
    connection_->mainloop(&wait);
  } else {
    connection_->mainloop(nullptr);
  }
}

void dulo_Shared_int32::send_update(const dulo_SharedUpdate &u) {
  char buf[16];
  dulo_encode_shared_update(buf, u);
  connection_->pack_message(sizeof buf, now(), types_.update, types_.sender, buf,
                            dulo_CONNECTION_RELIABLE);
}

void dulo_Shared_int32::send_value(dulo_int32 type, const dulo_SharedValue &v) {
  char buf[20];
  dulo_encode_shared_value(buf, v);
  connection_->pack_message(sizeof buf, now(), type, types_.sender, buf, dulo_CONNECTION_RELIABLE);
}

dulo_SharedValue dulo_Shared_int32::state(uint64_t id) const {
  dulo_SharedValue v;
  v.value = value_;
  v.epoch = epoch_;
  v.number = number_;
  v.id = id;
  return v;
}

bool dulo_Shared_int32::order(dulo_int32 value, uint64_t origin) {
  if (policy_ == dulo_SHARED_POLICY_CALLBACK &&
      policy_callback_(policy_userdata_, value, value_) == 0) {
    return false;
  }
  // Each accepted value takes the next number. Receivers compare numbers with after, so 0 follows
  // 0xFFFFFFFF, because 0 - 0xFFFFFFFF is 1 as a signed 32-bit difference.
  apply(value, number_ + 1, origin);
  // The value message carries the assigner's id, so each copy can tell its own assignments apart
  // in its change handlers.
  value_ordered(state(origin));
  return true;
}

void dulo_Shared_int32::apply(dulo_int32 value, dulo_uint32 number, uint64_t origin) {
  value_ = value;
  number_ = number;
  const std::vector<Handler> round = handlers_;  // handlers may unregister
  // The last argument is true only on the copy whose id is the origin.
  for (const Handler &h : round) h.f(h.userdata, value, origin == id_);
}

void dulo_Shared_int32::malformed(const char *who, const dulo_HANDLERPARAM &p) {
  // Warns once per copy, however many bad messages follow.
  if (warned_malformed_) return;
  warned_malformed_ = true;
  dulo_diagnostic("%s: dropped a malformed message for %s (%d bytes); further ones are dropped "
                  "silently\n",
                  who, name_.c_str(), p.payload_len);
}

// ---- the server: hub and first serializer

dulo_Shared_int32_Server::dulo_Shared_int32_Server(const char *name, dulo_int32 value, int mode)
    : dulo_Shared_int32(name, value, mode) {
  // The server orders assignments until a client claims the role.
  serializer_ = id_;
}

int dulo_Shared_int32_Server::bindConnection(dulo_Connection *c) {
  if (!bind_common(c, "dulo_Shared_int32_Server")) return -1;
  const dulo_int32 s = types_.sender;
  if (listen(types_.update, handle_update, s) != 0 || listen(types_.value, handle_value, s) != 0 ||
      listen(types_.claim, handle_claim, s) != 0 ||
      listen(types_.handed_over, handle_handed_over, s) != 0 ||
      listen(types_.sync, handle_sync, s) != 0 ||
      listen(c->register_message_type(dulo_dropped_connection), handle_dropped,
             dulo_ANY_SENDER) != 0 ||
      listen(c->register_message_type(dulo_got_connection), handle_got, dulo_ANY_SENDER) != 0) {
    return -1;
  }
  // Sends the serializer, epoch and state at once; later clients get them through handle_got or a
  // sync request.
  announce();
  return 0;
}

void dulo_Shared_int32_Server::announce() {
  // state(serializer_) puts the serializer's id in the message, and clients adopt it in
  // handle_serializer.
  send_value(types_.serializer, state(serializer_));
}

void dulo_Shared_int32_Server::assign(dulo_int32 value) {
  dulo_SharedUpdate u;
  u.value = value;
  u.origin = id_;
  take_update(u);
}

void dulo_Shared_int32_Server::value_ordered(const dulo_SharedValue &v) {
  send_value(types_.value, v);
}

void dulo_Shared_int32_Server::take_update(const dulo_SharedUpdate &u) {
  if (handing_over_) {
    // During a handover, updates wait here until finish_handover orders them or relays them to the
    // new serializer.
    if (waiting_.size() >= kMaxWaiting) {
      if (!warned_full_) {
        warned_full_ = true;
        dulo_diagnostic("dulo_Shared_int32_Server: %s: %zu assignments wait for a new "
                        "serializer; dropped one\n",
                        name_.c_str(), waiting_.size());
      }
      return;
    }
    waiting_.push_back(u);
  } else if (serializer_ == id_) {
    order(u.value, u.origin);
  } else {
    dulo_SharedUpdate relay = u;  // on to the remote serializer
    relay.relayed = true;
    send_update(relay);
  }
}

void dulo_Shared_int32_Server::claim(uint64_t claimant) {
  if (handing_over_) {
    // Only the latest claim made during a handover is kept; it is served once this handover
    // finishes.
    next_claimant_ = claimant;
    return;
  }
  if (serializer_ == claimant) {
    // A claim by the current serializer only repeats the announcement, so a client that missed it
    // learns it.
    announce();
    return;
  }
  handover_to_ = claimant;
  // When the server serializes, there is nobody to wait for, so it hands over at once.
  if (serializer_ == id_) {
    finish_handover();
    return;
  }
  handing_over_ = true;
  dulo_SharedValue ask;
  // The request names the current serializer and epoch; only that copy, in that epoch, answers it.
  ask.epoch = epoch_;
  ask.id = serializer_;
  send_value(types_.hand_over, ask);
  handover_window_.start(kHandoverMs, kHandoverFloorMs);
}

void dulo_Shared_int32_Server::finish_handover() {
  handing_over_ = false;
  handover_window_.stop();
  // Raising the epoch makes the replaced serializer's value messages mismatch, so they are
  // dropped.
  serializer_ = handover_to_;
  ++epoch_;
  announce();
  // waiting_ is emptied before the replay, and the queued updates keep their order on the way to
  // the new serializer.
  std::deque<dulo_SharedUpdate> waiting;
  waiting.swap(waiting_);
  warned_full_ = false;
  for (const dulo_SharedUpdate &u : waiting) take_update(u);
  if (next_claimant_ != 0) {
    const uint64_t next = next_claimant_;
    next_claimant_ = 0;
    claim(next);
  }
}

void dulo_Shared_int32_Server::mainloop(const timeval *timeout) {
  dulo_Shared_int32::mainloop(timeout);
  // A serializer that never answers, as after its link dropped, is replaced once the window
  // expires.
  if (handover_window_.expired()) {
    dulo_diagnostic("dulo_Shared_int32_Server: %s: the serializer did not hand over; its last "
                    "values may be lost\n",
                    name_.c_str());
    finish_handover();
  }
}

int dulo_Shared_int32_Server::handle_update(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Server *>(userdata);
  dulo_SharedUpdate u;
  // An update with origin 0 is dropped as malformed.
  if (dulo_decode_shared_update(p.buffer, p.payload_len, &u) != 0 || u.origin == 0) {
    self->malformed("dulo_Shared_int32_Server", p);
    return 0;
  }
  // Relays come back to the server's own handlers: they are not news.
  if (!u.relayed) self->take_update(u);
  return 0;
}

int dulo_Shared_int32_Server::handle_value(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Server *>(userdata);
  dulo_SharedValue v;
  if (dulo_decode_shared_value(p.buffer, p.payload_len, &v) != 0) {
    self->malformed("dulo_Shared_int32_Server", p);
    return 0;
  }
  // A value is taken only from a remote serializer, in the current epoch, with a number after the
  // last one.
  if (self->serializer_ == self->id_ || v.epoch != self->epoch_ ||
      !after(v.number, self->number_)) {
    // The server's own (sent or relayed) come back to it and are no news;
    // a value of a replaced serializer (an earlier epoch) is stale.
    if (self->serializer_ != self->id_ && v.epoch != self->epoch_ && !self->warned_stale_) {
      self->warned_stale_ = true;
      dulo_diagnostic("dulo_Shared_int32_Server: %s: dropped a stale value; further ones are "
                      "dropped silently\n",
                      self->name_.c_str());
    }
    return 0;
  }
  self->apply(v.value, v.number, v.id);
  self->send_value(self->types_.value, v);  // on to every client
  return 0;
}

int dulo_Shared_int32_Server::handle_claim(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Server *>(userdata);
  dulo_SharedUpdate u;
  if (dulo_decode_shared_update(p.buffer, p.payload_len, &u) != 0 || u.origin == 0) {
    self->malformed("dulo_Shared_int32_Server", p);
    return 0;
  }
  // The claimant's id arrives as the origin of an update message; its value is not used.
  self->claim(u.origin);
  return 0;
}

int dulo_Shared_int32_Server::handle_handed_over(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Server *>(userdata);
  dulo_SharedValue v;
  if (dulo_decode_shared_value(p.buffer, p.payload_len, &v) != 0) {
    self->malformed("dulo_Shared_int32_Server", p);
    return 0;
  }
  // Only the serializer that was asked, in the epoch it was asked in, can end the handover; a late
  // or foreign answer is ignored.
  if (!self->handing_over_ || v.id != self->serializer_ || v.epoch != self->epoch_) return 0;
  // The handed-over value counts only if it is newer than what the server already has.
  if (after(v.number, self->number_)) self->apply(v.value, v.number, v.id);
  self->finish_handover();
  return 0;
}

int dulo_Shared_int32_Server::handle_sync(void *userdata, dulo_HANDLERPARAM) {
  // A sync request is answered with the announcement, whatever its payload carries.
  static_cast<dulo_Shared_int32_Server *>(userdata)->announce();
  return 0;
}

int dulo_Shared_int32_Server::handle_got(void *userdata, dulo_HANDLERPARAM) {
  static_cast<dulo_Shared_int32_Server *>(userdata)->announce();
  return 0;
}

int dulo_Shared_int32_Server::handle_dropped(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_Shared_int32_Server *>(userdata);
  // The link that left carries no name: if a remote serializes, take the
  // role back; a serializer still there hands over what it has.
  if (self->serializer_ != self->id_ && !self->handing_over_) self->claim(self->id_);
  return 0;
}

// ---- a client's copy

dulo_Shared_int32_Remote::dulo_Shared_int32_Remote(const char *name, dulo_int32 value, int mode)
    : dulo_Shared_int32(name, value, mode) {}

int dulo_Shared_int32_Remote::bindConnection(dulo_Connection *c) {
  if (!bind_common(c, "dulo_Shared_int32_Remote")) return -1;
  const dulo_int32 s = types_.sender;
  if (listen(types_.update, handle_update, s) != 0 || listen(types_.value, handle_value, s) != 0 ||
      listen(types_.serializer, handle_serializer, s) != 0 ||
      listen(types_.hand_over, handle_hand_over, s) != 0 ||
      listen(c->register_message_type(dulo_got_connection), handle_got, dulo_ANY_SENDER) != 0 ||
      listen(c->register_message_type(dulo_dropped_last_connection), handle_dropped,
             dulo_ANY_SENDER) != 0) {
    return -1;
  }
  // When not yet connected, handle_got sends the request once the link comes up.
  if (c->connected()) send_sync_request();
  return 0;
}

void dulo_Shared_int32_Remote::send_sync_request() {
  char buf[16];
  dulo_SharedUpdate u;
  // Only the origin is filled in; the server ignores the payload of a sync request.
  u.origin = id_;
  dulo_encode_shared_update(buf, u);
  connection_->pack_message(sizeof buf, now(), types_.sync, types_.sender, buf,
                            dulo_CONNECTION_RELIABLE);
}

void dulo_Shared_int32_Remote::assign(dulo_int32 value) {
  // A serializing client orders its own assignments without a round trip.
  if (synced_ && serializer_ == id_) {
    order(value, id_);
    return;
  }
  if (!synced_ || !connection_->connected()) {
    // Sent once the link is up and the server's state is known.
    if (pending_.size() >= kMaxWaiting) {
      if (!warned_pending_) {
        warned_pending_ = true;
        dulo_diagnostic("dulo_Shared_int32_Remote: %s: %zu assignments wait for the link; "
                        "dropped one\n",
                        name_.c_str(), pending_.size());
      }
      return;
    }
    // handle_serializer flushes these in order once the server's state arrives.
    pending_.push_back(value);
    return;
  }
  dulo_SharedUpdate u;
  u.value = value;
  u.origin = id_;
  // The server orders this update or relays it to the serializer.
  send_update(u);
}

void dulo_Shared_int32_Remote::value_ordered(const dulo_SharedValue &v) {
  send_value(types_.value, v);  // to the server, which passes it on
}

void dulo_Shared_int32_Remote::becomeSerializer() {
  if (!bound()) return;
  if (!synced_) {
    // Before sync this copy does not know who serializes, so the claim is made after the first
    // serializer message.
    claim_pending_ = true;
    return;
  }
  if (serializer_ == id_) return;
  char buf[16];
  dulo_SharedUpdate u;
  u.origin = id_;
  dulo_encode_shared_update(buf, u);
  connection_->pack_message(sizeof buf, now(), types_.claim, types_.sender, buf,
                            dulo_CONNECTION_RELIABLE);
}

int dulo_Shared_int32_Remote::handle_update(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Remote *>(userdata);
  dulo_SharedUpdate u;
  if (dulo_decode_shared_update(p.buffer, p.payload_len, &u) != 0 || u.origin == 0) {
    self->malformed("dulo_Shared_int32_Remote", p);
    return 0;
  }
  // Relayed assignments are for the serializer only (its own updates come
  // back to it unrelayed).
  if (u.relayed && self->synced_ && self->serializer_ == self->id_) {
    self->order(u.value, u.origin);
  }
  return 0;
}

int dulo_Shared_int32_Remote::handle_value(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Remote *>(userdata);
  dulo_SharedValue v;
  if (dulo_decode_shared_value(p.buffer, p.payload_len, &v) != 0) {
    self->malformed("dulo_Shared_int32_Remote", p);
    return 0;
  }
  // Unsynced copies ignore values, and the serializer's own values echoed back by the server fail
  // the number check.
  if (!self->synced_ || v.epoch != self->epoch_ || !after(v.number, self->number_)) return 0;
  self->apply(v.value, v.number, v.id);
  return 0;
}

int dulo_Shared_int32_Remote::handle_serializer(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Remote *>(userdata);
  dulo_SharedValue v;
  if (dulo_decode_shared_value(p.buffer, p.payload_len, &v) != 0 || v.id == 0) {
    self->malformed("dulo_Shared_int32_Remote", p);
    return 0;
  }
  // Once synced, an announcement from an earlier epoch is stale.
  if (self->synced_ && !after(v.epoch, self->epoch_) && v.epoch != self->epoch_) return 0;
  if (self->synced_ && v.epoch == self->epoch_ && !after(v.number, self->number_) &&
      v.id == self->serializer_) {
    return 0;  // a repeat of what we have
  }
  // first is read before synced_ changes, so a deferred claim is made only on the first sync.
  const bool first = !self->synced_;
  self->synced_ = true;
  self->epoch_ = v.epoch;
  self->serializer_ = v.id;
  if (v.value != self->value_ || v.number != self->number_) {
    // Handlers run only when the value or number changed, with 0 as the origin.
    self->apply(v.value, v.number, 0);
  }
  if (first && self->claim_pending_) {
    self->claim_pending_ = false;
    self->becomeSerializer();
  }
  std::deque<dulo_int32> pending;
  pending.swap(self->pending_);
  self->warned_pending_ = false;
  // Now synced, each queued value is ordered here or sent, and it queues again if the link is
  // down.
  for (dulo_int32 value : pending) self->assign(value);
  return 0;
}

int dulo_Shared_int32_Remote::handle_hand_over(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Shared_int32_Remote *>(userdata);
  dulo_SharedValue v;
  if (dulo_decode_shared_value(p.buffer, p.payload_len, &v) != 0) {
    self->malformed("dulo_Shared_int32_Remote", p);
    return 0;
  }
  if (v.id != self->id_ || self->serializer_ != self->id_ || v.epoch != self->epoch_) return 0;
  self->serializer_ = 0;  // no longer ordering: the server announces the next
  // The reply carries this copy's last value and number and its own id, which handle_handed_over
  // checks.
  self->send_value(self->types_.handed_over, self->state(self->id_));
  return 0;
}

int dulo_Shared_int32_Remote::handle_got(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_Shared_int32_Remote *>(userdata);
  self->send_sync_request();
  return 0;
}

int dulo_Shared_int32_Remote::handle_dropped(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_Shared_int32_Remote *>(userdata);
  // Whatever this copy ordered or was told, the server's state wins when
  // the link comes back.
  self->synced_ = false;
  // A copy off the link stops ordering; after the next sync the server's announcement says who
  // orders.
  if (self->serializer_ == self->id_) self->serializer_ = 0;
  return 0;
}
