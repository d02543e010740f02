// The low-latency channel of one link: a UDP socket beside the link's
// stream that carries whole-state reports (a tracker's pose, velocity,
// acceleration), so that one lost segment does not hold back every report
// behind it. Nothing on it is retransmitted; a report may be sent more than
// once (redundant transmission) and the receiver delivers each at most once.
//
// Opening. Each side that offers the channel opens a socket on the address
// of its end of the stream and sends an offer on the stream (udp_wire.h): its
// port and a random 64-bit token. A client offers with its greeting; a
// server answers a client's offer with its own. A peer that does not know
// the offer skips it, and the link stays on the stream alone.
//
// Trust. A datagram is taken only from the address and port the peer's
// stream and offer gave, and only with the token this side offered; any
// other is dropped and counted (one receive each, said once per link).
// Datagrams are parsed in place in one fixed buffer; a malformed one is
// dropped and counted, never the link.
//
// Proof. Until this side has seen an answer to one of its probes (so
// datagrams go both ways) reports stay on the stream. With no answer within
// the fall-back bound the channel is closed and the link stays on the stream.
// While up, each side keeps proving the round trip with a probe about once a
// second (every tenth of a second while one is unanswered), so that a path
// that stops carrying datagrams in either direction is found by both sides.
// Once the bound passed since the last answer, and several probes went
// unanswered (a side that did not run for a while asks again before it gives
// up), the channel is closed for good. A side that closes its channel says so
// on the stream (udp_wire.h kUdpClosed) right behind the last messages it
// queued for the channel, which go on the stream instead; the peer, on
// reading that, takes what its socket still holds and closes its own. So the
// reports lost are those sent on the channel from the failure until the
// first side closes (at most the bound), and those the other side sent in
// the time the notice takes on the stream.
//
// Bounds. No allocation per datagram or message: the outgoing batch, the
// copies waiting for redundant transmission and the receive buffer are sized
// when the channel opens or redundancy is first asked for, and never grow:
// a full batch is sent at once, a full store of copies drops its oldest, and
// a datagram the socket will not take is dropped and counted.
#ifndef DULO_CORE_UDP_CHANNEL_H
#define DULO_CORE_UDP_CHANNEL_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/byte_queue.h"
#include "core/udp_wire.h"

namespace dulo_core {

// What one side of a link counted on its channel.
struct UdpCounters {
  uint64_t datagrams_sent = 0;
  uint64_t datagrams_received = 0;
  uint64_t messages_sent = 0;      // first sendings
  uint64_t copies_sent = 0;        // redundant copies
  uint64_t messages_delivered = 0;
  uint64_t duplicates = 0;         // dropped: seen before
  uint64_t stale = 0;              // dropped: older than the window
  uint64_t late = 0;               // delivered out of order
  uint64_t lost = 0;               // left the window without coming
  uint64_t unknown_ids = 0;        // dropped: ids not announced (yet)
  uint64_t early = 0;              // dropped: came before the peer's offer
  uint64_t foreign = 0;            // dropped: from another address or port
  uint64_t bad_token = 0;          // dropped: wrong token
  uint64_t malformed = 0;          // dropped: not a datagram of this channel
  uint64_t send_failures = 0;      // datagrams the socket did not take
  uint64_t copies_dropped = 0;     // copies dropped for want of room
};

class UdpChannel {
 public:
  enum class State {
    kOffered,  // this side offered; the peer's offer has not come
    kProbing,  // both offered; no answer to a probe yet
    kUp,       // datagrams go both ways: reports travel here
    kClosed,   // fell back (or failed): the stream carries everything
  };

  // Opens a socket on the local address of `stream_fd` (port 0: the system
  // picks one) with a fresh random token. Null, with `*why`, when the socket
  // or the random token cannot be had.
  static std::unique_ptr<UdpChannel> open(int stream_fd, std::string *why);
  ~UdpChannel();
  UdpChannel(const UdpChannel &) = delete;
  UdpChannel &operator=(const UdpChannel &) = delete;

  int fd() const { return fd_; }
  State state() const { return state_; }
  bool up() const { return state_ == State::kUp; }
  // The offer frame of this side (udp_wire.h kOfferFrame bytes).
  void offer_frame(uint8_t *out) const;
  uint16_t port() const { return port_; }
  uint64_t token() const { return token_; }

  // The peer's offer: its datagrams come from `peer_address`'s host and
  // `port`, and ours carry `token`. Starts probing. False when an offer
  // already came (a second one is malformed).
  bool set_peer(const sockaddr_in &peer_address, uint16_t port, uint64_t token);

  // Queues one message for the next datagram. False when it does not go
  // here: the channel is not up or the payload is over kMaxUdpPayload.
  bool queue(int32_t sec, int32_t usec, int32_t sender, int32_t type, const uint8_t *payload,
             uint32_t length);

  // Sends what is due: redundant copies whose time has come, then the
  // queued messages, then, while probing, a probe when one is due. Closes
  // the channel once the fall-back bound passed without an answer to those
  // probes; true then (once), so that the caller can say so.
  bool flush();

  // Milliseconds (real time) until flush() has something to send, or -1.
  // The probes of an up channel are not counted here (alive()).
  double msecs_until_due() const;

  // The clocks the channel keeps time by, in milliseconds: real (monotonic)
  // time and the deadline clock (foundation/time_seam.h).
  static double clock_ms();
  static double deadline_clock_ms();
  // While up: sends a probe when one is due. False once the channel should
  // close: the fall-back bound passed on both clocks since the last answer
  // and kUnansweredBeforeClosing probes since then went unanswered.
  static constexpr int kUnansweredBeforeClosing = 4;
  bool alive(double now_ms, double deadline_now_ms);
  // The real time (clock_ms) at which alive() has something to do next;
  // -1 while not up.
  double alive_due_ms() const;
  // True once after the channel came up (for the caller to start calling
  // alive()).
  bool take_came_up() {
    const bool was = came_up_;
    came_up_ = false;
    return was;
  }

  // Closes the channel for good. The messages queued and not sent yet go to
  // `drain(context, frame, length)`, each a whole stream frame, in the order
  // they were queued (null: dropped). Copies for redundant transmission are
  // dropped (their originals left).
  using Drain = void (*)(void *context, const uint8_t *frame, size_t length);
  void close(Drain drain, void *context);

  // Each message `count` times (1: once), `interval_ms` apart. Counts above
  // kMaxCopies and intervals above kMaxIntervalMs are cut to those.
  static constexpr int kMaxCopies = 16;
  static constexpr double kMaxIntervalMs = 1000;
  void set_redundancy(int count, double interval_ms);
  int redundancy() const { return copies_; }

  // Reads what the socket holds (at most kReadsPerPass datagrams) and passes
  // each new message, in the sender's ids, to `sink(context, message)`,
  // which returns false when it could not place the message (ids not
  // announced). Returns the number of datagrams read.
  using Sink = bool (*)(void *context, const dulo_udp::DatagramMessage &message);
  int receive(Sink sink, void *context);
  // Parses one received datagram from `from` (the receive path without the
  // socket; tests and the fuzzer use it).
  void take_datagram(const uint8_t *bytes, size_t n, const sockaddr_in &from, Sink sink,
                     void *context);

  const UdpCounters &counters() const { return counters_; }
  // Whether a foreign or wrongly signed datagram was said already.
  bool said_refused = false;
  bool said_malformed = false;
  // Diagnostics name the peer by this.
  std::string label;

  // Datagrams read per receive() call.
  static constexpr int kReadsPerPass = 256;
  // Bytes of copies held for redundant transmission, and of messages queued
  // between two flushes.
  static constexpr size_t kCopyStore = 64 * 1024;
  static constexpr size_t kBatchBytes = 56 * 1024;
  static constexpr int kBatchDatagrams = 48;

 private:
  UdpChannel() = default;
  void send_datagram(const uint8_t *bytes, size_t n);
  void send_probe(uint8_t flags);
  // Appends one message to the datagram being built, sending it first when
  // the message does not fit.
  void pack(const uint8_t *message, size_t n);
  void finish_datagram();
  // Sends the datagrams staged by finish_datagram (all of this channel).
  void send_staged();
  // One segmented send of `count` datagrams of `segment` bytes (the last
  // may be shorter). False when the system has no such send.
  bool send_segmented(const uint8_t *bytes, size_t n, uint16_t segment, int count);
  void store_copy(const uint8_t *message, size_t n, double due_ms, int remaining);
  void send_due_copies(double now_ms);
  void send_batch();
  // Sends `count` datagrams of the given sizes that lie back to back.
  void send_runs(const uint8_t *bytes, const uint16_t *sizes, int count);
  void close_socket();

  int fd_ = -1;
  State state_ = State::kOffered;
  uint16_t port_ = 0;
  uint64_t token_ = 0;
  sockaddr_in peer_{};
  uint64_t peer_token_ = 0;
  uint32_t next_sequence_ = 0;
  dulo_udp::SequenceWindow window_;
  UdpCounters counters_;

  // Probing: when it started and when the next probe is due (real-time
  // milliseconds), and the deadline-clock start, both of which must pass the
  // bound before falling back.
  double probe_started_ms_ = 0;
  double next_probe_ms_ = 0;
  double probe_started_deadline_ms_ = 0;
  double last_answer_ms_ = -1;
  // While up: when the last answer came (on both clocks), when the last
  // probe left, and how many left since that answer.
  double proof_ms_ = 0;
  double proof_deadline_ms_ = 0;
  double last_probe_ms_ = 0;
  double last_probe_deadline_ms_ = 0;
  int unanswered_ = 0;
  bool came_up_ = false;

  // The datagram being built, messages waiting for the next flush, copies
  // waiting for their time (records: double due, int32 remaining, uint32
  // size, then the message).
  uint8_t datagram_[dulo_udp::kMaxDatagram];
  size_t datagram_size_ = 0;
  std::unique_ptr<uint8_t[]> batch_;
  uint16_t batch_sizes_[kBatchDatagrams] = {};
  int batch_count_ = 0;
  size_t batch_used_ = 0;
  bool open_ = false;  // the last datagram of the batch takes more
  ByteQueue copies_store_;
  int copies_ = 1;
  double interval_ms_ = 0;
  uint8_t receive_buffer_[dulo_udp::kMaxDatagram + 1];
  bool segmented_ = true;
  bool coalesced_ = false;
};

// Whether links opened from now on offer the channel: false when
// dulo_set_udp_channel(false) was called or the environment variable
// DULO_NO_UDP is set to anything but "" or "0".
bool udp_channel_wanted();
// Whether a message type of this name carries a whole state in each
// message, so that losing one loses nothing the next one does not restore.
bool udp_type_whole_state(const char *type_name);

}  // namespace dulo_core

#endif
