/*
 * Carries the 16-byte request that asks a server to send each low-latency report several times,
 * and implements both ends of it. The client's set checks num and the interval, encodes them and
 * packs the request reliably, stamped with the current time. The server's handler decodes the
 * request, converts the interval to milliseconds and passes it to the connection implementation
 * for the peer that delivered it. It also counts the requests taken and those the link refused.
 * dulo_low_latency_stats copies a connection's datagram counters into the public struct.
 */
#include "core/redundancy.h"

#include "core/connection_impl.h"
#include "foundation/buffer.h"
#include "foundation/diagnostics.h"

const char *dulo_REDUNDANCY_SENDER = "dulo_RedundantTransmission";
const char *dulo_REDUNDANCY_SET_TYPE = "dulo_RedundantTransmission Set";

// Writes num, four zero bytes of padding, then seconds and microseconds, each as int32.
dulo_int32 dulo_encode_redundancy_set(char *buf, dulo_int32 num, const timeval &interval) {
  char *at = buf;
  dulo_int32 room = dulo_REDUNDANCY_SET_LENGTH;
  dulo_buffer(&at, &room, num);
  dulo_buffer(&at, &room, dulo_int32{0});
  dulo_buffer(&at, &room, static_cast<dulo_int32>(interval.tv_sec));
  dulo_buffer(&at, &room, static_cast<dulo_int32>(interval.tv_usec));
  return dulo_REDUNDANCY_SET_LENGTH;
}

// The padding is read and discarded. The checks come after reading, so on failure *num has already
// been written but `interval` has not.
int dulo_decode_redundancy_set(const char *buf, dulo_int32 len, dulo_int32 *num,
                               timeval *interval) {
  if (buf == nullptr || len != dulo_REDUNDANCY_SET_LENGTH) return -1;
  const char *at = buf;
  dulo_int32 padding = 0, sec = 0, usec = 0;
  dulo_unbuffer(&at, num);
  dulo_unbuffer(&at, &padding);
  dulo_unbuffer(&at, &sec);
  dulo_unbuffer(&at, &usec);
  if (*num < 1 || sec < 0 || usec < 0 || usec > 999999) return -1;
  interval->tv_sec = sec;
  interval->tv_usec = usec;
  return 0;
}

// ---- the server's side

dulo_RedundantTransmission::dulo_RedundantTransmission(dulo_Connection *c)
    : dulo_BaseClass(dulo_REDUNDANCY_SENDER, c) {
  init();
  // The handler is registered only when the set type was registered; init's result is not
  // otherwise checked.
  if (connection != nullptr && set_type_ >= 0) {
    register_autodeleted_handler(set_type_, handle_set, this);
  }
}

int dulo_RedundantTransmission::register_types() {
  set_type_ = connection->register_message_type(dulo_REDUNDANCY_SET_TYPE);
  return set_type_ < 0 ? -1 : 0;
}

int dulo_RedundantTransmission::handle_set(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_RedundantTransmission *>(userdata);
  dulo_int32 num = 0;
  timeval interval{0, 0};
  // Only a client's request sets up its own link; a malformed one is
  // ignored.
  const int peer = self->connection->delivering_peer();
  if (peer == 0 || dulo_decode_redundancy_set(p.buffer, p.payload_len, &num, &interval) != 0) {
    return 0;
  }
  // Milliseconds as a double, e.g. {1, 500} gives 1000.5 and {0, 250000} gives 250.
  const double ms = interval.tv_sec * 1000.0 + interval.tv_usec / 1000.0;
  // Counted before applying, so taken_ includes requests the link rejected; without_channel_
  // counts the non-zero results of set_peer_redundancy.
  ++self->taken_;
  if (dulo_ConnectionImpl::of(self->connection)->set_peer_redundancy(peer, num, ms) != 0) {
    ++self->without_channel_;
  }
  return 0;
}

// ---- the client's side

dulo_RedundantRemote::dulo_RedundantRemote(dulo_Connection *c)
    : dulo_BaseClass(dulo_REDUNDANCY_SENDER, c) {
  init();
}

int dulo_RedundantRemote::register_types() {
  set_type_ = connection->register_message_type(dulo_REDUNDANCY_SET_TYPE);
  return set_type_ < 0 ? -1 : 0;
}

// Applies the decoder's rules, so a request the server would drop is refused here with a
// diagnostic instead of being sent.
int dulo_RedundantRemote::set(int num, timeval interval) {
  if (connection == nullptr || set_type_ < 0) return -1;
  if (num < 1 || interval.tv_sec < 0 || interval.tv_usec < 0 || interval.tv_usec > 999999) {
    dulo_diagnostic("dulo_RedundantRemote: cannot send messages %d times %ld.%06ld s apart\n", num,
                    static_cast<long>(interval.tv_sec), static_cast<long>(interval.tv_usec));
    return -1;
  }
  char buf[dulo_REDUNDANCY_SET_LENGTH];
  const dulo_int32 n = dulo_encode_redundancy_set(buf, num, interval);
  timeval now;
  gettimeofday(&now, nullptr);
  // Stamped with the current time. A pack failure gives -1 with no diagnostic.
  return connection->pack_message(static_cast<dulo_uint32>(n), now, set_type_, sender_id, buf,
                                  dulo_CONNECTION_RELIABLE) == 0
             ? 0
             : -1;
}

// ---- counts

dulo_Low_Latency_Stats dulo_low_latency_stats(dulo_Connection *c) {
  dulo_Low_Latency_Stats s;
  // A null connection gives the default struct, with every count zero.
  if (c == nullptr) return s;
  const dulo_ConnectionImpl *impl = dulo_ConnectionImpl::of(c);
  const dulo_core::UdpCounters u = impl->udp_counters();
  // Copied field by field, so a counter added to UdpCounters appears here only once it is copied
  // too.
  s.links_up = impl->udp_links_up();
  s.datagrams_sent = u.datagrams_sent;
  s.datagrams_received = u.datagrams_received;
  s.messages_sent = u.messages_sent;
  s.copies_sent = u.copies_sent;
  s.messages_delivered = u.messages_delivered;
  s.duplicates = u.duplicates;
  s.stale = u.stale;
  s.late = u.late;
  s.lost = u.lost;
  s.unknown_ids = u.unknown_ids;
  s.early = u.early;
  s.foreign = u.foreign;
  s.bad_token = u.bad_token;
  s.malformed = u.malformed;
  s.send_failures = u.send_failures;
  s.copies_dropped = u.copies_dropped;
  return s;
}
