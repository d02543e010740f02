// Redundant transmission over the low-latency channel.
//
// A tracker's reports of low latency travel in datagrams beside the link's
// stream when both sides offer the channel (see core/connection.h, "Class of
// service"). A datagram that is lost is not sent again; a client that would
// rather have each report arrive than save bandwidth asks its server to send
// every such report `num` times, `interval` apart. The receiving side keeps a
// window of the sequence numbers it saw and delivers each report once.
//
//   dulo_RedundantTransmission  the server's side: takes the clients'
//                               requests and sets up the copies on the
//                               asking client's link only
//   dulo_RedundantRemote        the client's side: sends the request
//   dulo_RedundantReceiver      what a connection's duplicate filter counted
//
// Request "dulo_RedundantTransmission Set" from the sender
// "dulo_RedundantTransmission" (big-endian, 16 bytes): int32 num, 4 bytes of
// padding, int32 interval seconds, int32 interval microseconds. The server
// sends each message at most 16 times and copies at most 1 s apart; a
// request of another length, or with num below 1 or a negative interval, is
// ignored. A link without the channel sends each message once, on its stream.
// A request lasts as long as the link: a client asks again on every
// (re)connection.
#ifndef DULO_CORE_REDUNDANCY_H
#define DULO_CORE_REDUNDANCY_H

#include <sys/time.h>

#include <cstdint>

#include "core/base.h"

extern const char *dulo_REDUNDANCY_SENDER;
extern const char *dulo_REDUNDANCY_SET_TYPE;
const dulo_int32 dulo_REDUNDANCY_SET_LENGTH = 16;

// Pure coders of the request. The encoder writes dulo_REDUNDANCY_SET_LENGTH
// bytes into `buf` and returns that length. The decoder fails (-1) unless
// `len` is exactly that, `num` is at least 1 and the interval is not
// negative (microseconds 0 ... 999999).
dulo_int32 dulo_encode_redundancy_set(char *buf, dulo_int32 num, const timeval &interval);
int dulo_decode_redundancy_set(const char *buf, dulo_int32 len, dulo_int32 *num,
                               timeval *interval);

class dulo_RedundantTransmission : public dulo_BaseClass {
 public:
  explicit dulo_RedundantTransmission(dulo_Connection *c);

  void mainloop() override { server_mainloop(); }
  int register_types() override;

  // Requests taken, and those whose link had no channel (tests).
  int requests_taken() const { return taken_; }
  int requests_without_channel() const { return without_channel_; }

 private:
  static int handle_set(void *userdata, dulo_HANDLERPARAM p);
  dulo_int32 set_type_ = -1;
  int taken_ = 0;
  int without_channel_ = 0;
};

class dulo_RedundantRemote : public dulo_BaseClass {
 public:
  explicit dulo_RedundantRemote(dulo_Connection *c);

  // Asks the server to send every low-latency report `num` times, `interval`
  // apart, from now until the link drops (1: once). 0 once the request is
  // queued; -1 without a connection, for `num` below 1 or a negative
  // interval, or when it cannot be packed.
  int set(int num, timeval interval);

  void mainloop() override { client_mainloop(); }
  int register_types() override;

 private:
  dulo_int32 set_type_ = -1;
};

// What the low-latency channels of a connection counted, over the links it
// has now (a link's counts go with it).
struct dulo_Low_Latency_Stats {
  int links_up = 0;               // links whose channel carries reports
  uint64_t datagrams_sent = 0;
  uint64_t datagrams_received = 0;
  uint64_t messages_sent = 0;     // first sendings
  uint64_t copies_sent = 0;       // redundant copies
  uint64_t messages_delivered = 0;
  uint64_t duplicates = 0;        // dropped: seen before
  uint64_t stale = 0;             // dropped: older than the window
  uint64_t late = 0;              // delivered out of order
  uint64_t lost = 0;              // never came
  uint64_t unknown_ids = 0;       // dropped: names not announced yet
  uint64_t early = 0;             // dropped: came before the peer's offer
  uint64_t foreign = 0;           // dropped: from another address or port
  uint64_t bad_token = 0;         // dropped: wrong token
  uint64_t malformed = 0;         // dropped: not a datagram of the channel
  uint64_t send_failures = 0;     // datagrams the socket did not take
  uint64_t copies_dropped = 0;    // copies dropped for want of room
};

// The counts of `c` (all zero for a connection without links).
dulo_Low_Latency_Stats dulo_low_latency_stats(dulo_Connection *c);

class dulo_RedundantReceiver {
 public:
  explicit dulo_RedundantReceiver(dulo_Connection *c) : connection_(c) {}
  dulo_Low_Latency_Stats stats() const { return dulo_low_latency_stats(connection_); }
  // Copies and repeats the filter kept from the handlers.
  uint64_t duplicates_dropped() const { return stats().duplicates; }

 private:
  dulo_Connection *connection_;
};

#endif
