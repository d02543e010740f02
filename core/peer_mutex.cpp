/*
 * Implements a mutex shared among peers with no server: a listening connection takes Request,
 * Release, Hold and Here from peers that added this one and answers with Vote and Ask, while one
 * outgoing connection per added peer carries this mutex's own messages and brings back votes.
 * request() numbers a request, sends it to every peer and starts the answer window; handle_vote
 * records each peer's vote and tally() grants on all yes or denies on the first no. Outcomes
 * reached outside mainloop() are flagged and announced in the next mainloop(), which also services
 * every link and ends late answers. The voter's side is kept in voted_for_ and remote_holder_.
 */
#include "core/peer_mutex.h"

#include <sys/time.h>

#include <cstring>

#include "core/payload_cursor.h"
#include "foundation/diagnostics.h"

namespace {

// Bound, with its floor, for both answer windows: the votes on a request out and the Here that
// answers an Ask.
const double kAnswerMs = 2000;
const double kAnswerFloorMs = 300;
// strnlen in addPeer reads at most one byte past this limit, so an overlong name is caught without
// scanning all of it.
const size_t kMaxAddress = 255;

// Wall-clock timestamp stamped on every packed message.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

// Writes the high 32 bits of the id, then the low 32, then the request number; the wire test shows
// id 0x0102030405060708 with request 9 becoming 01 02 03 04 05 06 07 08 00 00 00 09.
dulo_int32 dulo_encode_peer_request(char *buf, uint64_t id, dulo_uint32 request) {
  return dulo_PayloadWriter(buf, 12)
      .put(static_cast<dulo_uint32>(id >> 32))
      .put(static_cast<dulo_uint32>(id))
      .put(request)
      .length();
}

// The length is checked before any read, and the outputs are written only on success; the id is
// rebuilt as hi << 32 | lo.
int dulo_decode_peer_request(const char *buf, dulo_int32 len, uint64_t *id, dulo_uint32 *request) {
  dulo_uint32 hi = 0, lo = 0, r = 0;
  if (len != 12 || !dulo_PayloadReader(buf, len).get(&hi).get(&lo).get(&r).done()) return -1;
  *id = (static_cast<uint64_t>(hi) << 32) | lo;
  *request = r;
  return 0;
}

// The 12-byte request form followed by an int32 of 1 or 0, 16 bytes in all.
dulo_int32 dulo_encode_peer_vote(char *buf, uint64_t id, dulo_uint32 request, bool yes) {
  return dulo_PayloadWriter(buf, 16)
      .put(static_cast<dulo_uint32>(id >> 32))
      .put(static_cast<dulo_uint32>(id))
      .put(request)
      .put(static_cast<dulo_int32>(yes ? 1 : 0))
      .length();
}

int dulo_decode_peer_vote(const char *buf, dulo_int32 len, uint64_t *id, dulo_uint32 *request,
                          bool *yes) {
  dulo_uint32 hi = 0, lo = 0, r = 0;
  dulo_int32 v = 0;
  if (len != 16 || !dulo_PayloadReader(buf, len).get(&hi).get(&lo).get(&r).get(&v).done()) {
    return -1;
  }
  // Any other vote value fails, e.g. a last byte of 2.
  if (v != 0 && v != 1) return -1;
  *id = (static_cast<uint64_t>(hi) << 32) | lo;
  *request = r;
  *yes = v == 1;
  return 0;
}

// All seven registrations run even when an earlier one fails; the result is 0 only if every id is
// non-negative. The ids are kept per connection, and sends always use the ids of the connection
// they go out on.
int dulo_PeerMutex::Types::register_on(dulo_Connection *c, const char *name) {
  request = c->register_message_type("dulo_PeerMutex Request");
  release = c->register_message_type("dulo_PeerMutex Release");
  hold = c->register_message_type("dulo_PeerMutex Hold");
  here = c->register_message_type("dulo_PeerMutex Here");
  vote = c->register_message_type("dulo_PeerMutex Vote");
  ask = c->register_message_type("dulo_PeerMutex Ask");
  sender = c->register_sender(name);
  return request >= 0 && release >= 0 && hold >= 0 && here >= 0 && vote >= 0 && ask >= 0 &&
                 sender >= 0
             ? 0
             : -1;
}

// A null callback is refused; the same pair may be added twice and is then called twice.
int dulo_PeerMutex::Callbacks::add(void *u, dulo_MUTEXCALLBACK f) {
  if (f == nullptr) return -1;
  list.emplace_back(f, u);
  return 0;
}

// Calls in the order added and ignores what each returns.
void dulo_PeerMutex::Callbacks::call() const {
  for (const auto &e : list) e.first(e.second);
}

// An empty interface yields ":port". On any failure the constructor returns before registering
// handlers.
dulo_PeerMutex::dulo_PeerMutex(const char *name, int port, const char *interface)
    : name_(name != nullptr ? name : ""), id_(dulo_random_owner_id()) {
  const std::string listen =
      std::string(interface != nullptr ? interface : "") + ":" + std::to_string(port);
  server_ = dulo_create_server_connection(listen.c_str());
  if (!server_->doing_okay() || name_.empty() ||
      server_types_.register_on(server_, name_.c_str()) != 0) {
    dulo_diagnostic("dulo_PeerMutex: cannot serve %s on %s\n", name_.c_str(), listen.c_str());
    return;
  }
  const dulo_int32 s = server_types_.sender;
  server_->register_handler(server_types_.request, handle_request, this, s);
  server_->register_handler(server_types_.release, handle_release, this, s);
  server_->register_handler(server_types_.hold, handle_hold, this, s);
  server_->register_handler(server_types_.here, handle_here, this, s);
  // Registered for any sender, so a drop of any incoming link triggers the Ask for the peer this
  // mutex voted for.
  server_->register_handler(server_->register_message_type(dulo_dropped_connection),
                            handle_incoming_dropped, this, dulo_ANY_SENDER);
}

// The Release is queued before each peer link is flushed and its reference dropped, so voters can
// forget the votes or hold given to this id.
dulo_PeerMutex::~dulo_PeerMutex() {
  if (holding_ || requesting_) {
    send_to_peers(&Types::release, request_number_);
  }
  for (auto &peer : peers_) {
    peer->connection->send_pending_reports();
    peer->connection->removeReference();
  }
  server_->removeReference();
}

bool dulo_PeerMutex::doing_okay() const {
  return server_->doing_okay() && server_types_.sender >= 0;
}

// '@' is refused because the link name is built as name@address. Duplicates are found by exact
// string comparison, so two spellings of one host both pass.
int dulo_PeerMutex::addPeer(const char *host_and_port) {
  const size_t n = host_and_port == nullptr ? 0 : strnlen(host_and_port, kMaxAddress + 1);
  if (n == 0 || n > kMaxAddress || std::strchr(host_and_port, '@') != nullptr) {
    dulo_diagnostic("dulo_PeerMutex: a peer is named host:port in 1 to %zu bytes\n", kMaxAddress);
    return -1;
  }
  if (!doing_okay()) return -1;
  if (numPeers() >= dulo_PEER_MUTEX_MAX_PEERS) {
    dulo_diagnostic("dulo_PeerMutex: %s has %d peers already\n", name_.c_str(), numPeers());
    return -1;
  }
  for (const auto &peer : peers_) {
    if (peer->address == host_and_port) {
      dulo_diagnostic("dulo_PeerMutex: %s is a peer of %s already\n", host_and_port,
                      name_.c_str());
      return -1;
    }
  }
  // Handlers receive peer.get(), and unique_ptr keeps each Peer at a fixed address while peers_
  // grows; owner lets the static handlers reach the mutex.
  auto peer = std::make_unique<Peer>();
  peer->owner = this;
  peer->address = host_and_port;
  const std::string full = name_ + "@" + peer->address;
  // A link of its own, so that the mutex's handlers and its drops concern
  // this peer only.
  peer->connection =
      dulo_get_connection_by_name(full.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, true);
  // On failure the Peer is discarded and nothing is added.
  if (peer->connection == nullptr) {
    dulo_diagnostic("dulo_PeerMutex: cannot reach the peer %s\n", host_and_port);
    return -1;
  }
  if (peer->types.register_on(peer->connection, name_.c_str()) != 0) {
    peer->connection->removeReference();
    return -1;
  }
  dulo_Connection *c = peer->connection;
  const dulo_int32 s = peer->types.sender;
  c->register_handler(peer->types.vote, handle_vote, peer.get(), s);
  c->register_handler(peer->types.ask, handle_ask, peer.get(), s);
  // got_connection lets a holder assert its hold again; dropped_last_connection denies a request
  // still out.
  c->register_handler(c->register_message_type(dulo_got_connection), handle_peer_connected,
                      peer.get(), dulo_ANY_SENDER);
  c->register_handler(c->register_message_type(dulo_dropped_last_connection),
                      handle_peer_dropped, peer.get(), dulo_ANY_SENDER);
  peers_.push_back(std::move(peer));
  return 0;
}

int dulo_PeerMutex::addRequestGrantedCallback(void *userdata, dulo_MUTEXCALLBACK cb) {
  return granted_.add(userdata, cb);
}
int dulo_PeerMutex::addRequestDeniedCallback(void *userdata, dulo_MUTEXCALLBACK cb) {
  return denied_.add(userdata, cb);
}
int dulo_PeerMutex::addReleaseCallback(void *userdata, dulo_MUTEXCALLBACK cb) {
  return released_.add(userdata, cb);
}

void dulo_PeerMutex::send(dulo_Connection *c, dulo_int32 type, dulo_int32 sender,
                          dulo_uint32 request) {
  char buf[12];
  dulo_encode_peer_request(buf, id_, request);
  c->pack_message(sizeof buf, now(), type, sender, buf, dulo_CONNECTION_RELIABLE);
}

// The member pointer picks the same message type from each peer's own ids, since every link
// registers its own.
void dulo_PeerMutex::send_to_peers(dulo_int32 Types::*type, dulo_uint32 request) {
  for (auto &peer : peers_) {
    send(peer->connection, peer->types.*type, peer->types.sender, request);
  }
}

// Ignored while held, while a request is out, or while an outcome waits to be announced.
void dulo_PeerMutex::request() {
  if (holding_ || requesting_ || grant_next_pass_ || deny_next_pass_) return;
  // A vote already given, or a known remote holder, means this peer's own vote is taken, so the
  // request is denied without sending anything.
  if (!doing_okay() || voted_for_ != 0 || remote_holder_ != 0) {
    deny_next_pass_ = true;  // our own vote is no
    return;
  }
  for (const auto &peer : peers_) {
    if (!peer->connection->connected()) {
      dulo_diagnostic("dulo_PeerMutex: the peer %s of %s is not connected; request denied\n",
                      peer->address.c_str(), name_.c_str());
      deny_next_pass_ = true;
      return;
    }
  }
  // With no peers the hold is taken at once; only the callback waits for mainloop().
  if (peers_.empty()) {
    holding_ = true;
    grant_next_pass_ = true;
    return;
  }
  requesting_ = true;
  // A new number lets handle_vote drop late votes from an earlier request.
  ++request_number_;
  for (auto &peer : peers_) peer->vote = -1;
  send_to_peers(&Types::request, request_number_);
  answer_.start(kAnswerMs, kAnswerFloorMs);
}

// grant_next_pass_ is cleared so a pending grant is not announced after the release.
void dulo_PeerMutex::release() {
  if (!holding_) return;
  holding_ = false;
  grant_next_pass_ = false;
  send_to_peers(&Types::release, request_number_);
  released_next_pass_ = true;
}

// The Release lets every voter that said yes free its vote; the denied callbacks run at once, not
// in a later pass.
void dulo_PeerMutex::deny(const char *why) {
  if (why != nullptr) {
    dulo_diagnostic("dulo_PeerMutex: request for %s denied: %s\n", name_.c_str(), why);
  }
  requesting_ = false;
  answer_.stop();
  send_to_peers(&Types::release, request_number_);
  denied_.call();
}

// One no denies even while other votes are pending; a grant needs every peer's vote to be 1.
void dulo_PeerMutex::tally() {
  if (!requesting_) return;
  for (const auto &peer : peers_) {
    if (peer->vote == 0) {
      deny(nullptr);
      return;
    }
  }
  for (const auto &peer : peers_) {
    if (peer->vote != 1) return;
  }
  requesting_ = false;
  answer_.stop();
  holding_ = true;
  // Hold lets each voter record this id as remote_holder_.
  send_to_peers(&Types::hold, request_number_);
  granted_.call();
}

void dulo_PeerMutex::mainloop(const timeval *timeout) {
  if (timeout != nullptr) {
    // Copied because the connection's mainloop takes a non-const pointer; peer links below are
    // polled without waiting.
    timeval wait = *timeout;
    server_->mainloop(&wait);
  } else {
    server_->mainloop(nullptr);
  }
  for (size_t i = 0; i < peers_.size(); ++i) peers_[i]->connection->mainloop(nullptr);
  if (grant_next_pass_) {
    grant_next_pass_ = false;
    if (holding_) granted_.call();
  }
  if (deny_next_pass_) {
    deny_next_pass_ = false;
    denied_.call();
  }
  if (released_next_pass_) {
    released_next_pass_ = false;
    released_.call();
  }
  if (requesting_ && answer_.expired()) deny("a peer did not answer in time");
  // The voted-for peer did not answer the Ask with Here within the bound.
  if (asking_.expired()) {
    asking_.stop();
    dulo_diagnostic("dulo_PeerMutex: a peer of %s left holding this peer's vote; vote taken back\n",
                    name_.c_str());
    forget_vote();
  }
}

// remote_holder_ is only ever set to voted_for_, so both clear together; e.g. voted_for_ 99 and
// remote_holder_ 99 clear both and call the release callbacks, while remote_holder_ 0 clears only
// the vote with no callback.
void dulo_PeerMutex::forget_vote() {
  const bool was_held = remote_holder_ != 0 && remote_holder_ == voted_for_;
  if (remote_holder_ == voted_for_) remote_holder_ = 0;
  voted_for_ = 0;
  asking_.stop();
  if (was_held) released_.call();
}

bool dulo_PeerMutex::read_request(const dulo_HANDLERPARAM &p, uint64_t *id,
                                  dulo_uint32 *request) {
  // Id 0 is refused because 0 means no vote and no holder here. The warning flag is shared with
  // malformed votes, so at most one warning is printed per mutex.
  if (dulo_decode_peer_request(p.buffer, p.payload_len, id, request) == 0 && *id != 0) return true;
  if (!warned_malformed_) {
    warned_malformed_ = true;
    dulo_diagnostic("dulo_PeerMutex: dropped a malformed message for %s (%d bytes); further "
                    "ones are dropped silently\n",
                    name_.c_str(), p.payload_len);
  }
  return false;
}

// ---- the listening side

int dulo_PeerMutex::handle_request(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_PeerMutex *>(userdata);
  uint64_t id;
  dulo_uint32 request;
  // Requests carrying this mutex's own id are ignored.
  if (!self->read_request(p, &id, &request) || id == self->id_) return 0;
  const bool yes = !self->holding_ && !self->requesting_ && !self->grant_next_pass_ &&
                   (self->voted_for_ == 0 || self->voted_for_ == id);
  if (yes) self->voted_for_ = id;
  char buf[16];
  dulo_encode_peer_vote(buf, id, request, yes);
  // Packed on the listening link, so every linked peer sees it; handle_vote keeps only the one
  // whose id and request number match.
  self->server_->pack_message(sizeof buf, now(), self->server_types_.vote,
                              self->server_types_.sender, buf, dulo_CONNECTION_RELIABLE);
  return 0;
}

int dulo_PeerMutex::handle_release(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_PeerMutex *>(userdata);
  uint64_t id;
  dulo_uint32 request;
  if (!self->read_request(p, &id, &request)) return 0;
  // The request number is not compared; only the id must match the vote.
  if (id == self->voted_for_) self->forget_vote();
  return 0;
}

int dulo_PeerMutex::handle_hold(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_PeerMutex *>(userdata);
  uint64_t id;
  dulo_uint32 request;
  if (!self->read_request(p, &id, &request) || id == self->id_) return 0;
  // A hold asserted again after a lost link takes a vote still free.
  if (self->voted_for_ == 0 && !self->holding_ && !self->requesting_) self->voted_for_ = id;
  if (self->voted_for_ == id) self->remote_holder_ = id;
  return 0;
}

int dulo_PeerMutex::handle_here(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_PeerMutex *>(userdata);
  uint64_t id;
  dulo_uint32 request;
  if (!self->read_request(p, &id, &request)) return 0;
  // Only a Here from the voted-for peer ends the check.
  if (id == self->voted_for_) self->asking_.stop();
  return 0;
}

int dulo_PeerMutex::handle_incoming_dropped(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_PeerMutex *>(userdata);
  if (self->voted_for_ == 0) return 0;
  char buf[12];
  dulo_encode_peer_request(buf, self->voted_for_, 0);
  self->server_->pack_message(sizeof buf, now(), self->server_types_.ask,
                              self->server_types_.sender, buf, dulo_CONNECTION_RELIABLE);
  // Which link dropped is not known here, so the Ask names voted_for_; a window already open is
  // left running, so repeated drops do not push back the deadline.
  if (!self->asking_.open()) self->asking_.start(kAnswerMs, kAnswerFloorMs);
  return 0;
}

// ---- the connecting side

int dulo_PeerMutex::handle_vote(void *userdata, dulo_HANDLERPARAM p) {
  auto *peer = static_cast<Peer *>(userdata);
  dulo_PeerMutex *self = peer->owner;
  uint64_t id;
  dulo_uint32 request;
  bool yes;
  if (dulo_decode_peer_vote(p.buffer, p.payload_len, &id, &request, &yes) != 0) {
    if (!self->warned_malformed_) {
      self->warned_malformed_ = true;
      dulo_diagnostic("dulo_PeerMutex: dropped a malformed vote for %s (%d bytes); further ones "
                      "are dropped silently\n",
                      self->name_.c_str(), p.payload_len);
    }
    return 0;
  }
  // Votes for other ids, votes arriving with no request out, or votes for an older number are
  // dropped.
  if (id != self->id_ || !self->requesting_ || request != self->request_number_) return 0;
  // Only a peer's first vote on a request counts.
  if (peer->vote == -1) peer->vote = yes ? 1 : 0;
  self->tally();
  return 0;
}

int dulo_PeerMutex::handle_ask(void *userdata, dulo_HANDLERPARAM p) {
  auto *peer = static_cast<Peer *>(userdata);
  dulo_PeerMutex *self = peer->owner;
  uint64_t id;
  dulo_uint32 request;
  // Answers only an Ask naming this mutex's id, replying on the link to the asking peer.
  if (!self->read_request(p, &id, &request) || id != self->id_) return 0;
  self->send(peer->connection, peer->types.here, peer->types.sender, 0);
  return 0;
}

int dulo_PeerMutex::handle_peer_connected(void *userdata, dulo_HANDLERPARAM) {
  auto *peer = static_cast<Peer *>(userdata);
  dulo_PeerMutex *self = peer->owner;
  // On (re)connection a holder asserts its hold with its current number, which handle_hold accepts
  // if that voter's vote is free.
  if (self->holding_) {
    self->send(peer->connection, peer->types.hold, peer->types.sender, self->request_number_);
  }
  return 0;
}

int dulo_PeerMutex::handle_peer_dropped(void *userdata, dulo_HANDLERPARAM) {
  auto *peer = static_cast<Peer *>(userdata);
  dulo_PeerMutex *self = peer->owner;
  if (self->requesting_) {
    // The temporary string lives until deny returns, so c_str() stays valid; a holder keeps its
    // hold on a drop.
    self->deny((std::string("lost the link to the peer ") + peer->address).c_str());
  }
  return 0;
}
