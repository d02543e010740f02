// Mutexes: one lock that several processes take in turn, arbitrated by a
// server (dulo_Mutex_Server, clients dulo_Mutex_Remote). See
// core/peer_mutex.h for the kind without a server.
//
// Every copy of a mutex has an owner id: a random, non-zero 64-bit number
// chosen when the object is made. Messages, all from the sender named as the
// mutex, carry one id (uint32 high half, uint32 low half: 8 bytes):
//   client -> server
//     "dulo_Mutex Request"   the requester
//     "dulo_Mutex Release"   the holder
//     "dulo_Mutex Present"   the holder, answering a check
//   server -> every client
//     "dulo_Mutex Grant"     the new holder (the others learn it is held)
//     "dulo_Mutex Deny"      the requester that was refused
//     "dulo_Mutex Released"  the former holder; 0: "the mutex is free"
//     "dulo_Mutex Check"     the holder, asked to say it is still there
//
// Arbitration: a request while the mutex is free is granted; while it is
// held it is denied (there is no queue). Only the holder's release frees it;
// anyone else's is ignored. When any client's link drops while the mutex is
// held, the server asks the holder to answer; a holder that does not answer
// within a second (at least 200 ms of real time) has left, and the mutex is
// freed. Ids are claimed, not proven: the links carry no identity, so a
// client that lies about its id can release another's hold.
#ifndef DULO_CORE_MUTEX_H
#define DULO_CORE_MUTEX_H

#include <cstdint>

#include "core/answer_window.h"
#include "core/base.h"
#include "core/callback_list.h"

const dulo_int32 dulo_MUTEX_ID_LEN = 8;

// A random, non-zero id for a copy of a shared object.
uint64_t dulo_random_owner_id();

// Pure coders of the 8-byte id payload; the decoder fails (-1) unless `len`
// is 8.
dulo_int32 dulo_encode_owner_id(char *buf, uint64_t id);
int dulo_decode_owner_id(const char *buf, dulo_int32 len, uint64_t *id);

struct dulo_Mutex_Types {
  dulo_int32 request = -1, release = -1, present = -1, grant = -1, deny = -1, released = -1,
             check = -1;
  int register_on(dulo_Connection *c);
};

// Callbacks get the user data they were registered with; the result is
// ignored.
typedef int (*dulo_MUTEXCALLBACK)(void *userdata);

// Arbitrates one mutex for the clients of its connection.
class dulo_Mutex_Server : public dulo_BaseClass {
 public:
  dulo_Mutex_Server(const char *name, dulo_Connection *c);

  // Services the connection (waiting up to *timeout for activity; null:
  // not at all) and frees a departed holder's mutex.
  void mainloop() override { mainloop(nullptr); }
  void mainloop(const timeval *timeout);
  int register_types() override { return types_.register_on(connection); }

  // The holder's id, 0 while free.
  uint64_t holder() const { return holder_; }

 private:
  static int handle_request(void *userdata, dulo_HANDLERPARAM p);
  static int handle_release(void *userdata, dulo_HANDLERPARAM p);
  static int handle_present(void *userdata, dulo_HANDLERPARAM p);
  static int handle_dropped(void *userdata, dulo_HANDLERPARAM p);
  static void report_state(void *userdata);
  bool read_id(const dulo_HANDLERPARAM &p, const char *what, uint64_t *id);
  void send(dulo_int32 type, uint64_t id);

  dulo_Mutex_Types types_;
  uint64_t holder_ = 0;
  dulo_AnswerWindow check_;
  bool warned_malformed_ = false;
  bool warned_stranger_ = false;
};

// A client's copy of a mutex.
class dulo_Mutex_Remote : public dulo_BaseClass {
 public:
  // A null connection opens one from the name ("Mutex0@host").
  dulo_Mutex_Remote(const char *name, dulo_Connection *c = nullptr);
  // Gives back a hold.
  ~dulo_Mutex_Remote() override;

  // Asks for the mutex; the granted or denied callbacks tell the answer,
  // from inside a later mainloop(). A request without a link to the server,
  // or unanswered for five seconds, is denied. Ignored while held here or
  // while a request is out.
  void request();
  // Gives the mutex back (ignored unless held here); the released callbacks
  // run when the server confirms.
  void release();

  bool isAvailable() const { return holder_ == 0; }
  bool isHeldLocally() const { return holder_ != 0 && holder_ == id_; }
  bool isHeldRemotely() const { return holder_ != 0 && holder_ != id_; }

  int addRequestGrantedCallback(void *userdata, dulo_MUTEXCALLBACK cb);
  int addRequestDeniedCallback(void *userdata, dulo_MUTEXCALLBACK cb);
  // Called whenever the mutex becomes free: released by its holder (this
  // copy included), freed by the server, or lost with the link.
  int addReleaseCallback(void *userdata, dulo_MUTEXCALLBACK cb);

  void mainloop() override;
  int register_types() override { return types_.register_on(connection); }

  uint64_t owner_id() const { return id_; }

 private:
  struct Callbacks {
    static const int kMax = 16;
    dulo_MUTEXCALLBACK cb[kMax];
    void *userdata[kMax];
    int count = 0;
    int add(void *u, dulo_MUTEXCALLBACK f);
    void call() const;
  };
  static int handle_grant(void *userdata, dulo_HANDLERPARAM p);
  static int handle_deny(void *userdata, dulo_HANDLERPARAM p);
  static int handle_released(void *userdata, dulo_HANDLERPARAM p);
  static int handle_check(void *userdata, dulo_HANDLERPARAM p);
  static int handle_dropped(void *userdata, dulo_HANDLERPARAM p);
  bool read_id(const dulo_HANDLERPARAM &p, uint64_t *id);
  int send(dulo_int32 type);
  void deny_request();
  void lose_hold();

  dulo_Mutex_Types types_;
  uint64_t id_;
  uint64_t holder_ = 0;  // as last heard: 0 free, id_ here, else another copy
  bool requesting_ = false;
  bool releasing_ = false;
  bool deny_next_pass_ = false;
  dulo_AnswerWindow answer_;
  Callbacks granted_, denied_, released_;
  bool warned_malformed_ = false;
};

#endif
