/*
 * Shares a mutex over a connection, identified by random nonzero 64-bit owner ids sent as two
 * 32-bit words. The server keeps the holder's id (0 when free): it grants a free mutex or a repeat
 * request, denies anything else, frees the mutex on the holder's release, and broadcasts grant and
 * released so clients can track the holder. After a dropped link the server checks that the holder
 * is still there, with a deadline. Each client tracks its request, hold and release, runs its
 * request deadline from mainloop(), and calls three callback lists.
 */
#include "core/mutex.h"

#include <sys/time.h>

#include <random>

#include "core/payload_cursor.h"
#include "foundation/diagnostics.h"

namespace {

// Deadlines in milliseconds, each with a floor, passed to start() of the server's check timer and
// the client's answer timer.
const double kCheckMs = 1000;       // a holder's time to answer a check
const double kCheckFloorMs = 200;   // of real time, at least
const double kRequestMs = 5000;     // a request's time to be answered
const double kRequestFloorMs = 500;

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

// 0 means no holder on the wire, so a zero draw is retried. The high and low halves come from two
// draws of one shared device.
uint64_t dulo_random_owner_id() {
  static std::random_device device;
  uint64_t id = 0;
  while (id == 0) id = (static_cast<uint64_t>(device()) << 32) ^ device();
  return id;
}

// Writes the high 32 bits first and returns the writer's length after both words.
dulo_int32 dulo_encode_owner_id(char *buf, uint64_t id) {
  return dulo_PayloadWriter(buf, dulo_MUTEX_ID_LEN)
      .put(static_cast<dulo_uint32>(id >> 32))
      .put(static_cast<dulo_uint32>(id))
      .length();
}

int dulo_decode_owner_id(const char *buf, dulo_int32 len, uint64_t *id) {
  dulo_uint32 hi = 0, lo = 0;
  // Fails unless the length is dulo_MUTEX_ID_LEN and both reads and done() succeed; on failure *id
  // is not written.
  if (len != dulo_MUTEX_ID_LEN || !dulo_PayloadReader(buf, len).get(&hi).get(&lo).done()) {
    return -1;
  }
  *id = (static_cast<uint64_t>(hi) << 32) | lo;
  return 0;
}

int dulo_Mutex_Types::register_on(dulo_Connection *c) {
  if (c == nullptr) return -1;
  // All seven types are registered even after an earlier failure; the result is -1 if any id is
  // negative.
  request = c->register_message_type("dulo_Mutex Request");
  release = c->register_message_type("dulo_Mutex Release");
  present = c->register_message_type("dulo_Mutex Present");
  grant = c->register_message_type("dulo_Mutex Grant");
  deny = c->register_message_type("dulo_Mutex Deny");
  released = c->register_message_type("dulo_Mutex Released");
  check = c->register_message_type("dulo_Mutex Check");
  return request >= 0 && release >= 0 && present >= 0 && grant >= 0 && deny >= 0 &&
                 released >= 0 && check >= 0
             ? 0
             : -1;
}

// ---- the server

dulo_Mutex_Server::dulo_Mutex_Server(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // When init() fails, no handler is installed. Mutex messages are accepted only from this
  // device's sender_id, dropped-link notices from any sender.
  if (init() != 0) return;
  register_autodeleted_handler(types_.request, handle_request, this, sender_id);
  register_autodeleted_handler(types_.release, handle_release, this, sender_id);
  register_autodeleted_handler(types_.present, handle_present, this, sender_id);
  register_autodeleted_handler(connection->register_message_type(dulo_dropped_connection),
                               handle_dropped, this, dulo_ANY_SENDER);
  // A client pings when it starts and on every (re)connection: it then
  // learns who holds the mutex.
  add_ping_reporter(report_state, this);
}

void dulo_Mutex_Server::mainloop(const timeval *timeout) {
  server_mainloop();
  if (connection != nullptr) {
    if (timeout != nullptr) {
      // The connection gets a copy, so the caller's const timeval is never passed to it.
      timeval wait = *timeout;
      connection->mainloop(&wait);
    } else {
      connection->mainloop(nullptr);
    }
  }
  // The holder missed its check deadline. The mutex is freed and released is broadcast with the
  // old id, so clients that knew that holder run their released callbacks.
  if (check_.expired()) {
    check_.stop();
    const uint64_t gone = holder_;
    holder_ = 0;
    dulo_diagnostic("dulo_Mutex_Server: the holder of %s did not answer after a client left; "
                    "the mutex is free\n",
                    device_name());
    send(types_.released, gone);
  }
}

void dulo_Mutex_Server::send(dulo_int32 type, uint64_t id) {
  if (connection == nullptr) return;
  char buf[dulo_MUTEX_ID_LEN];
  dulo_encode_owner_id(buf, id);
  connection->pack_message(sizeof buf, now(), type, sender_id, buf, dulo_CONNECTION_RELIABLE);
}

bool dulo_Mutex_Server::read_id(const dulo_HANDLERPARAM &p, const char *what, uint64_t *id) {
  // Id 0 is refused as well, since a holder_ of 0 stands for a free mutex.
  if (dulo_decode_owner_id(p.buffer, p.payload_len, id) == 0 && *id != 0) return true;
  if (!warned_malformed_) {
    warned_malformed_ = true;
    dulo_diagnostic("dulo_Mutex_Server: dropped a malformed %s for %s (%d bytes); further ones "
                    "are dropped silently\n",
                    what, device_name(), p.payload_len);
  }
  return false;
}

int dulo_Mutex_Server::handle_request(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Mutex_Server *>(userdata);
  uint64_t id;
  if (!self->read_id(p, "request", &id)) return 0;
  // A repeat request from the holder is granted again. With holder A, a request from A gets grant
  // A, while one from B gets deny B and A keeps the mutex.
  if (self->holder_ == 0 || self->holder_ == id) {
    self->holder_ = id;
    self->send(self->types_.grant, id);
  } else {
    self->send(self->types_.deny, id);
  }
  return 0;
}

int dulo_Mutex_Server::handle_release(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Mutex_Server *>(userdata);
  uint64_t id;
  if (!self->read_id(p, "release", &id)) return 0;
  if (id != self->holder_) {
    // A late release from a copy that lost its hold, or a stranger's.
    if (!self->warned_stranger_) {
      self->warned_stranger_ = true;
      dulo_diagnostic("dulo_Mutex_Server: ignored a release of %s from a client that does not "
                      "hold it; further ones are ignored silently\n",
                      self->device_name());
    }
    return 0;
  }
  self->holder_ = 0;
  // A release also ends any running check on the holder.
  self->check_.stop();
  self->send(self->types_.released, id);
  return 0;
}

int dulo_Mutex_Server::handle_present(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Mutex_Server *>(userdata);
  uint64_t id;
  if (!self->read_id(p, "presence answer", &id)) return 0;
  // Only the current holder's answer stops the check.
  if (id == self->holder_) self->check_.stop();
  return 0;
}

int dulo_Mutex_Server::handle_dropped(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_Mutex_Server *>(userdata);
  if (self->holder_ == 0) return 0;
  // The link that left carries no name: ask the holder whether it is still
  // there. A check already running goes on with its own deadline.
  if (!self->check_.open()) self->check_.start(kCheckMs, kCheckFloorMs);
  // A check message goes out on every drop, even while a check is already running.
  self->send(self->types_.check, self->holder_);
  return 0;
}

void dulo_Mutex_Server::report_state(void *userdata) {
  auto *self = static_cast<dulo_Mutex_Server *>(userdata);
  // Answers a ping with the current state: grant with the holder's id, or released with 0, which
  // every client treats as free.
  if (self->holder_ != 0) {
    self->send(self->types_.grant, self->holder_);
  } else {
    self->send(self->types_.released, 0);
  }
}

// ---- the client

int dulo_Mutex_Remote::Callbacks::add(void *u, dulo_MUTEXCALLBACK f) {
  // A null function or a full list of kMax entries is refused with -1.
  if (f == nullptr || count == kMax) return -1;
  cb[count] = f;
  userdata[count] = u;
  ++count;
  return 0;
}

void dulo_Mutex_Remote::Callbacks::call() const {
  // Callbacks run in the order they were added.
  for (int i = 0; i < count; ++i) cb[i](userdata[i]);
}

dulo_Mutex_Remote::dulo_Mutex_Remote(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c), id_(dulo_random_owner_id()) {
  if (init() != 0) return;
  register_autodeleted_handler(types_.grant, handle_grant, this, sender_id);
  register_autodeleted_handler(types_.deny, handle_deny, this, sender_id);
  register_autodeleted_handler(types_.released, handle_released, this, sender_id);
  register_autodeleted_handler(types_.check, handle_check, this, sender_id);
  // A client connection drops its last (its only) peer when the server goes.
  register_autodeleted_handler(connection->register_message_type(dulo_dropped_last_connection),
                               handle_dropped, this, dulo_ANY_SENDER);
  // The ping makes the server report who holds the mutex (report_state).
  ping_on_connect();
}

dulo_Mutex_Remote::~dulo_Mutex_Remote() {
  if (isHeldLocally() || requesting_) {
    // A request still out may yet be granted: release covers both.
    const dulo_int32 type = types_.release;
    // type >= 0 covers a failed registration; send_pending_reports() pushes the release out before
    // the object is gone.
    if (connection != nullptr && type >= 0) {
      send(type);
      connection->send_pending_reports();
    }
  }
}

int dulo_Mutex_Remote::send(dulo_int32 type) {
  // -1 without a connection, or for a type that failed to register.
  if (connection == nullptr || type < 0) return -1;
  char buf[dulo_MUTEX_ID_LEN];
  dulo_encode_owner_id(buf, id_);
  return connection->pack_message(sizeof buf, now(), type, sender_id, buf,
                                  dulo_CONNECTION_RELIABLE);
}

int dulo_Mutex_Remote::addRequestGrantedCallback(void *userdata, dulo_MUTEXCALLBACK cb) {
  return granted_.add(userdata, cb);
}
int dulo_Mutex_Remote::addRequestDeniedCallback(void *userdata, dulo_MUTEXCALLBACK cb) {
  return denied_.add(userdata, cb);
}
int dulo_Mutex_Remote::addReleaseCallback(void *userdata, dulo_MUTEXCALLBACK cb) {
  return released_.add(userdata, cb);
}

void dulo_Mutex_Remote::request() {
  // A request is ignored while one is out or while the mutex is held here.
  if (requesting_ || isHeldLocally()) return;
  requesting_ = true;
  if (connection == nullptr || !connection->connected() || send(types_.request) != 0) {
    // A request that cannot be sent is denied on the next mainloop() pass, so denied callbacks
    // never run from inside request().
    deny_next_pass_ = true;
    return;
  }
  answer_.start(kRequestMs, kRequestFloorMs);
}

void dulo_Mutex_Remote::release() {
  if (!isHeldLocally()) return;
  // holder_ is cleared at once. The released callbacks wait for the server's released message with
  // this id, which handle_released accepts because releasing_ is set.
  holder_ = 0;
  releasing_ = true;
  send(types_.release);
}

void dulo_Mutex_Remote::deny_request() {
  requesting_ = false;
  answer_.stop();
  denied_.call();
}

void dulo_Mutex_Remote::lose_hold() {
  // holder_ may hold another client's id, so the released callbacks also fire when the holder this
  // client knew of lets go, not only after its own release.
  const bool was_held = holder_ != 0 || releasing_;
  holder_ = 0;
  releasing_ = false;
  if (was_held) released_.call();
}

void dulo_Mutex_Remote::mainloop() {
  client_mainloop();
  if (deny_next_pass_) {
    deny_next_pass_ = false;
    deny_request();
  }
  if (requesting_ && answer_.expired()) {
    dulo_diagnostic("dulo_Mutex_Remote: no answer from the server of %s; request denied\n",
                    device_name());
    // An answer may still come: a late grant is given back (handle_grant).
    deny_request();
  }
}

bool dulo_Mutex_Remote::read_id(const dulo_HANDLERPARAM &p, uint64_t *id) {
  // Unlike on the server, id 0 is accepted here: released with 0 means the mutex is free.
  if (dulo_decode_owner_id(p.buffer, p.payload_len, id) == 0) return true;
  if (!warned_malformed_) {
    warned_malformed_ = true;
    dulo_diagnostic("dulo_Mutex_Remote: dropped a malformed message for %s (%d bytes); further "
                    "ones are dropped silently\n",
                    device_name(), p.payload_len);
  }
  return false;
}

int dulo_Mutex_Remote::handle_grant(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Mutex_Remote *>(userdata);
  uint64_t id;
  if (!self->read_id(p, &id) || id == 0) return 0;
  // A grant for another id, from a broadcast or a ping report, only records who holds the mutex.
  if (id != self->id_) {
    self->holder_ = id;
    return 0;
  }
  // When this copy already holds and is not requesting, a grant of its own id (such as a ping
  // report) matches neither branch and changes nothing.
  if (self->requesting_) {
    self->requesting_ = false;
    self->answer_.stop();
    self->holder_ = id;
    self->granted_.call();
  } else if (self->holder_ != self->id_) {
    // A grant this copy no longer wants (its request timed out, or the
    // server still counts a hold from before a lost link): give it back.
    self->releasing_ = true;
    self->send(self->types_.release);
  }
  return 0;
}

int dulo_Mutex_Remote::handle_deny(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Mutex_Remote *>(userdata);
  uint64_t id;
  if (!self->read_id(p, &id)) return 0;
  // A deny for another id, or one that arrives with no request out, is ignored.
  if (id == self->id_ && self->requesting_) self->deny_request();
  return 0;
}

int dulo_Mutex_Remote::handle_released(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Mutex_Remote *>(userdata);
  uint64_t id;
  if (!self->read_id(p, &id)) return 0;
  // "Free" (0) clears any holder; otherwise only the holder we know of, or
  // our own release being confirmed, counts.
  if (id == 0 || id == self->holder_ || (self->releasing_ && id == self->id_)) self->lose_hold();
  return 0;
}

int dulo_Mutex_Remote::handle_check(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Mutex_Remote *>(userdata);
  uint64_t id;
  if (!self->read_id(p, &id)) return 0;
  // Only a copy that holds answers; otherwise the server's check expires and frees the mutex.
  if (id == self->id_ && self->isHeldLocally()) self->send(self->types_.present);
  return 0;
}

int dulo_Mutex_Remote::handle_dropped(void *userdata, dulo_HANDLERPARAM) {
  auto *self = static_cast<dulo_Mutex_Remote *>(userdata);
  // The server is gone: what it granted is void, a request unanswered.
  if (self->requesting_) self->deny_request();
  // lose_hold() runs the released callbacks only if this client knew of a holder (its own or
  // another's) or was releasing.
  self->lose_hold();
  return 0;
}
