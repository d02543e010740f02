// Shared integers: a 32-bit value kept equal between a server's copy
// (dulo_Shared_int32_Server) and its clients' copies (dulo_Shared_int32_Remote)
// paired by name on one connection.
//
// Mode 16, serialized (the one mode supported; others are refused and the
// object stays a local value): every assignment goes to one copy, the
// serializer, which orders them and sends each accepted value, numbered, to
// all copies; copies apply only what the serializer sends, in its order, so
// all see one sequence. The server is the serializer until a remote calls
// becomeSerializer(). The server is also the hub: clients reach each other
// only through it, so it relays assignments to a remote serializer and that
// serializer's values to every client.
//
// Serializer policies: 1 accepts every update in arrival order; 2 asks the
// policy callback about each one (non-zero accepts; a refused assignment
// changes nothing anywhere). Others are refused.
//
// Handover. becomeSerializer() asks the server; when a remote serializes,
// the server first asks it to hand over (it stops ordering and answers with
// its last value) and then announces the new one; assignments arriving
// meanwhile wait at the server (at most 1024; more are dropped with a
// diagnostic). Each announcement starts a new epoch; values of an earlier
// epoch are stale and dropped. When a client leaves while a remote
// serializes, the server takes the role back the same way, without waiting
// more than a second (200 ms real time at least) for the answer. A copy
// that (re)connects takes the server's state as it stands; assignments a
// remote makes while its link is down wait (at most 1024, in order; more
// are dropped with a diagnostic) and are sent when the link comes up.
//
// Messages, from the sender named as the object; ids as in core/mutex.h
// (uint32 high, low), epochs and numbers uint32:
//   "dulo_Shared_int32 Update"       int32 value, origin id, uint32 flags   16 bytes
//                                    (flags bit 0: relayed by the server)
//   "dulo_Shared_int32 Value"        int32 value, epoch, number, origin id  20 bytes
//   "dulo_Shared_int32 Serializer"   int32 value, epoch, number, serializer 20 bytes
//   "dulo_Shared_int32 Hand Over"    int32 0, epoch, 0, serializer          20 bytes
//   "dulo_Shared_int32 Handed Over"  int32 value, epoch, number, serializer 20 bytes
//   "dulo_Shared_int32 Claim"        int32 0, claimant id, 0                16 bytes
//   "dulo_Shared_int32 Sync"         int32 0, asking copy's id, 0           16 bytes
// A connection delivers what it packs to its own handlers too: the flag
// tells the server its own relays from the clients' updates.
// The server answers a Sync, and every new client, with a Serializer
// message: its state as it stands.
#ifndef DULO_CORE_SHARED_INT_H
#define DULO_CORE_SHARED_INT_H

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/answer_window.h"
#include "core/connection.h"

const int dulo_SHARED_SERIALIZED = 16;
const int dulo_SHARED_POLICY_ACCEPT = 1;
const int dulo_SHARED_POLICY_CALLBACK = 2;
// Longest object name (bytes).
const size_t dulo_SHARED_MAX_NAME = 127;

// The two payload forms, pure. Decoders fail (-1) unless `len` is exactly
// the form's length.
struct dulo_SharedUpdate {
  dulo_int32 value = 0;
  uint64_t origin = 0;
  bool relayed = false;
};
struct dulo_SharedValue {
  dulo_int32 value = 0;
  dulo_uint32 epoch = 0;
  dulo_uint32 number = 0;
  uint64_t id = 0;  // the origin of a value; the serializer of the others
};
dulo_int32 dulo_encode_shared_update(char *buf, const dulo_SharedUpdate &u);
int dulo_decode_shared_update(const char *buf, dulo_int32 len, dulo_SharedUpdate *u);
dulo_int32 dulo_encode_shared_value(char *buf, const dulo_SharedValue &v);
int dulo_decode_shared_value(const char *buf, dulo_int32 len, dulo_SharedValue *v);

// Called with the new value and whether the change came from this copy's
// own assignment. The result is ignored.
typedef int (*dulo_SHAREDINTCHANGEHANDLER)(void *userdata, dulo_int32 value, bool is_local);
// Policy 2: non-zero accepts `proposed` (the current value is `current`).
typedef int (*dulo_SHAREDINTPOLICY)(void *userdata, dulo_int32 proposed, dulo_int32 current);

class dulo_Shared_int32 {
 public:
  virtual ~dulo_Shared_int32();
  dulo_Shared_int32(const dulo_Shared_int32 &) = delete;
  dulo_Shared_int32 &operator=(const dulo_Shared_int32 &) = delete;

  // Binds the object to a connection (once). 0, or -1 for an unsupported
  // mode, a second binding or a connection that refuses the names.
  virtual int bindConnection(dulo_Connection *c) = 0;

  // Assigns: on the serializer at once (handlers run now), elsewhere when
  // the serializer's answer comes, inside a later mainloop(). An unbound
  // object, or one of an unsupported mode, just takes the value.
  dulo_Shared_int32 &operator=(dulo_int32 value);
  dulo_int32 value() const { return value_; }
  operator dulo_int32() const { return value_; }
  const char *name() const { return name_.c_str(); }

  int register_handler(dulo_SHAREDINTCHANGEHANDLER handler, void *userdata);
  int unregister_handler(dulo_SHAREDINTCHANGEHANDLER handler, void *userdata);

  // Policy for the updates this copy orders while it is the serializer.
  // 0, or -1 for an unsupported policy (or policy 2 without a callback).
  int setSerializerPolicy(int policy, dulo_SHAREDINTPOLICY callback = nullptr,
                          void *userdata = nullptr);

  // Makes this copy the serializer (see the handover above).
  virtual void becomeSerializer() = 0;
  bool isSerializer() const { return bound() && serializer_ == id_; }

  // Services the connection (waiting up to *timeout; null: not at all).
  virtual void mainloop(const timeval *timeout = nullptr);

  uint64_t owner_id() const { return id_; }

 protected:
  dulo_Shared_int32(const char *name, dulo_int32 value, int mode);

  struct Types {
    dulo_int32 update = -1, value = -1, serializer = -1, hand_over = -1, handed_over = -1,
               claim = -1, sync = -1, sender = -1;
  };
  bool bind_common(dulo_Connection *c, const char *who);
  bool bound() const { return connection_ != nullptr; }
  void send_update(const dulo_SharedUpdate &u);
  void send_value(dulo_int32 type, const dulo_SharedValue &v);
  // Orders one update as the serializer; false when the policy refuses it.
  bool order(dulo_int32 value, uint64_t origin);
  // Takes a value ordered by the serializer.
  void apply(dulo_int32 value, dulo_uint32 number, uint64_t origin);
  virtual void assign(dulo_int32 value) = 0;
  virtual void value_ordered(const dulo_SharedValue &v) = 0;
  void malformed(const char *who, const dulo_HANDLERPARAM &p);
  dulo_SharedValue state(uint64_t id) const;

  std::string name_;
  dulo_int32 value_;
  int mode_;
  uint64_t id_;
  dulo_Connection *connection_ = nullptr;
  Types types_;
  dulo_uint32 epoch_ = 0;
  dulo_uint32 number_ = 0;
  uint64_t serializer_ = 0;
  int policy_ = dulo_SHARED_POLICY_ACCEPT;
  dulo_SHAREDINTPOLICY policy_callback_ = nullptr;
  void *policy_userdata_ = nullptr;

 private:
  struct Handler {
    dulo_SHAREDINTCHANGEHANDLER f;
    void *userdata;
  };
  struct Registered {
    dulo_int32 type;
    dulo_MESSAGEHANDLER handler;
    dulo_int32 sender;
  };
  std::vector<Handler> handlers_;
  bool warned_malformed_ = false;

 protected:
  std::vector<Registered> registered_;
  int listen(dulo_int32 type, dulo_MESSAGEHANDLER handler, dulo_int32 sender);
};

// The server's copy: the hub, and the serializer unless a remote took it.
class dulo_Shared_int32_Server : public dulo_Shared_int32 {
 public:
  dulo_Shared_int32_Server(const char *name, dulo_int32 value = 0,
                           int mode = dulo_SHARED_SERIALIZED);
  using dulo_Shared_int32::operator=;
  int bindConnection(dulo_Connection *c) override;
  void becomeSerializer() override { claim(id_); }
  void mainloop(const timeval *timeout = nullptr) override;

 protected:
  void assign(dulo_int32 value) override;
  void value_ordered(const dulo_SharedValue &v) override;

 private:
  static int handle_update(void *userdata, dulo_HANDLERPARAM p);
  static int handle_value(void *userdata, dulo_HANDLERPARAM p);
  static int handle_claim(void *userdata, dulo_HANDLERPARAM p);
  static int handle_handed_over(void *userdata, dulo_HANDLERPARAM p);
  static int handle_dropped(void *userdata, dulo_HANDLERPARAM p);
  static int handle_got(void *userdata, dulo_HANDLERPARAM p);
  static int handle_sync(void *userdata, dulo_HANDLERPARAM p);
  void take_update(const dulo_SharedUpdate &u);
  void claim(uint64_t claimant);
  void finish_handover();
  void announce();

  bool handing_over_ = false;
  uint64_t handover_to_ = 0;
  uint64_t next_claimant_ = 0;
  dulo_AnswerWindow handover_window_;
  std::deque<dulo_SharedUpdate> waiting_;
  bool warned_stale_ = false;
  bool warned_full_ = false;
};

// A client's copy.
class dulo_Shared_int32_Remote : public dulo_Shared_int32 {
 public:
  dulo_Shared_int32_Remote(const char *name, dulo_int32 value = 0,
                           int mode = dulo_SHARED_SERIALIZED);
  using dulo_Shared_int32::operator=;
  int bindConnection(dulo_Connection *c) override;
  void becomeSerializer() override;

 protected:
  void assign(dulo_int32 value) override;
  void value_ordered(const dulo_SharedValue &v) override;

 private:
  static int handle_update(void *userdata, dulo_HANDLERPARAM p);
  static int handle_value(void *userdata, dulo_HANDLERPARAM p);
  static int handle_serializer(void *userdata, dulo_HANDLERPARAM p);
  static int handle_hand_over(void *userdata, dulo_HANDLERPARAM p);
  static int handle_got(void *userdata, dulo_HANDLERPARAM p);
  static int handle_dropped(void *userdata, dulo_HANDLERPARAM p);
  void send_sync_request();

  bool synced_ = false;
  std::deque<dulo_int32> pending_;
  bool warned_pending_ = false;
  bool claim_pending_ = false;
};

#endif
