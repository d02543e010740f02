// A mutex shared by peers without a server: each peer listens on a port of
// its own and connects to the peers it adds; a request is granted when every
// added peer votes yes.
//
// Voting. A peer has one vote, its own requests included: it votes no while
// it holds the mutex, while its own request is out, and while its vote is
// given to another peer's request or hold; otherwise yes, and the vote stays
// given until that peer releases (or gives back its votes after a denial).
// A request that meets a no, a peer that is not connected, or no answer
// within two seconds (at least 300 ms of real time) gives back its votes and
// is denied. Two requests at once may thus both be denied, never both
// granted: of any two peers linked (either one having added the other), one
// must vote for the other's request, and its own vote is taken. Peers that
// are not linked at all do not exclude each other.
//
// Departures. A peer that leaves the link it requested over loses the
// votes it holds: when an incoming link drops, the voter asks the peer it
// voted for to answer, and forgets the vote (and the hold) if no answer comes
// within the same bound. A requester whose link to a voter drops is denied;
// a holder keeps its hold and asserts it again when the link comes back.
//
// Messages, all from the sender named as the mutex; ids as in core/mutex.h,
// request numbers uint32:
//   requester -> voter    "dulo_PeerMutex Request"  id, request      12 bytes
//                         "dulo_PeerMutex Release"  id, request      (gives back votes or a hold)
//                         "dulo_PeerMutex Hold"     id, request      (granted; asserts the hold)
//                         "dulo_PeerMutex Here"     id, 0            (answers Ask)
//   voter -> its linked peers (every one sees it; only the requester uses it)
//                         "dulo_PeerMutex Vote"     id, request, int32 1 yes / 0 no   16 bytes
//                         "dulo_PeerMutex Ask"      id, 0
#ifndef DULO_CORE_PEER_MUTEX_H
#define DULO_CORE_PEER_MUTEX_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/answer_window.h"
#include "core/mutex.h"

// Most peers one mutex adds.
const int dulo_PEER_MUTEX_MAX_PEERS = 64;

// Pure coders: the 12-byte id-and-request form and the 16-byte vote. The
// decoders fail (-1) unless `len` is exactly the form's length.
dulo_int32 dulo_encode_peer_request(char *buf, uint64_t id, dulo_uint32 request);
int dulo_decode_peer_request(const char *buf, dulo_int32 len, uint64_t *id, dulo_uint32 *request);
dulo_int32 dulo_encode_peer_vote(char *buf, uint64_t id, dulo_uint32 request, bool yes);
int dulo_decode_peer_vote(const char *buf, dulo_int32 len, uint64_t *id, dulo_uint32 *request,
                          bool *yes);

class dulo_PeerMutex {
 public:
  // Listens on `port` of the network interface `interface` (null or empty:
  // all). A port that cannot be taken leaves the mutex not doing_okay().
  dulo_PeerMutex(const char *name, int port, const char *interface = nullptr);
  // Gives back a hold and the votes of a request still out.
  ~dulo_PeerMutex();
  dulo_PeerMutex(const dulo_PeerMutex &) = delete;
  dulo_PeerMutex &operator=(const dulo_PeerMutex &) = delete;

  bool doing_okay() const;

  // Adds a peer by "host:port" (at most 255 bytes). Returns 0, or -1 for a
  // name that is empty, too long, already added or not a usable address, or
  // when 64 peers are added.
  int addPeer(const char *host_and_port);
  int numPeers() const { return static_cast<int>(peers_.size()); }

  // Asks for the mutex; the granted or denied callbacks tell the answer from
  // inside a later mainloop(). Ignored while held here or while a request
  // is out.
  void request();
  // Gives the mutex back (ignored unless held here).
  void release();

  bool isAvailable() const { return !holding_ && remote_holder_ == 0; }
  bool isHeldLocally() const { return holding_; }
  bool isHeldRemotely() const { return remote_holder_ != 0; }

  int addRequestGrantedCallback(void *userdata, dulo_MUTEXCALLBACK cb);
  int addRequestDeniedCallback(void *userdata, dulo_MUTEXCALLBACK cb);
  // Called when this peer releases, and when a holder it knows of releases
  // or is found gone.
  int addReleaseCallback(void *userdata, dulo_MUTEXCALLBACK cb);

  // Services every link (waiting up to *timeout on the listening one; null:
  // not at all), runs the callbacks due, and ends answers that are late.
  void mainloop(const timeval *timeout = nullptr);

  uint64_t owner_id() const { return id_; }
  const char *name() const { return name_.c_str(); }

 private:
  struct Types {
    dulo_int32 request = -1, release = -1, hold = -1, here = -1, vote = -1, ask = -1;
    dulo_int32 sender = -1;
    int register_on(dulo_Connection *c, const char *name);
  };
  struct Peer {
    dulo_PeerMutex *owner;
    std::string address;
    dulo_Connection *connection = nullptr;
    Types types;
    int vote = -1;  // on the request out: -1 none yet, 0 no, 1 yes
  };
  struct Callbacks {
    std::vector<std::pair<dulo_MUTEXCALLBACK, void *>> list;
    int add(void *u, dulo_MUTEXCALLBACK f);
    void call() const;
  };

  // Listening side: messages from peers that added us.
  static int handle_request(void *userdata, dulo_HANDLERPARAM p);
  static int handle_release(void *userdata, dulo_HANDLERPARAM p);
  static int handle_hold(void *userdata, dulo_HANDLERPARAM p);
  static int handle_here(void *userdata, dulo_HANDLERPARAM p);
  static int handle_incoming_dropped(void *userdata, dulo_HANDLERPARAM p);
  // Connecting side: answers of the peers we added.
  static int handle_vote(void *userdata, dulo_HANDLERPARAM p);
  static int handle_ask(void *userdata, dulo_HANDLERPARAM p);
  static int handle_peer_connected(void *userdata, dulo_HANDLERPARAM p);
  static int handle_peer_dropped(void *userdata, dulo_HANDLERPARAM p);

  void send(dulo_Connection *c, dulo_int32 type, dulo_int32 sender, dulo_uint32 request);
  void send_to_peers(dulo_int32 Types::*type, dulo_uint32 request);
  void deny(const char *why);
  void tally();
  bool read_request(const dulo_HANDLERPARAM &p, uint64_t *id, dulo_uint32 *request);
  void forget_vote();

  std::string name_;
  dulo_Connection *server_ = nullptr;
  Types server_types_;
  std::vector<std::unique_ptr<Peer>> peers_;
  uint64_t id_;

  bool holding_ = false;
  bool requesting_ = false;
  dulo_uint32 request_number_ = 0;
  dulo_AnswerWindow answer_;
  uint64_t voted_for_ = 0;      // the peer our vote is given to
  uint64_t remote_holder_ = 0;  // a peer known to hold the mutex
  dulo_AnswerWindow asking_;    // a voter's check that voted_for_ is still there

  // Outcomes decided outside mainloop, announced in the next one.
  bool grant_next_pass_ = false;
  bool deny_next_pass_ = false;
  bool released_next_pass_ = false;
  Callbacks granted_, denied_, released_;
  bool warned_malformed_ = false;
};

#endif
