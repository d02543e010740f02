// The bytes of the low-latency channel: the offer two peers exchange over
// their stream to open it, the datagrams that carry whole-state reports
// beside the stream, and the window that filters a sender's sequence numbers.
// Pure functions and plain values: no descriptors, clocks, allocation or
// logging, so that the fuzzer and the tests drive them directly.
//
// Offer (a control frame of type kUdpOffer on the stream, payload 12 bytes or
// more; a later minor version may append): uint32 UDP port (1 ... 65535),
// then the 8-byte token the sender of the offer wants to find in every
// datagram sent to it.
//
// Closed (a control frame of type kUdpClosed on the stream, payload empty; a
// later minor version may append): the sender closed its channel of this
// link for good and sends everything on the stream from now on. A peer that
// does not know it skips it.
//
// Datagram (all integers big-endian), at most kMaxDatagram bytes:
//   0  4  magic "dulU"
//   4  8  token: the receiver's, as its offer gave it
//  12  1  flags: kProbe asks for an answer, kAnswer answers one
//  13  3  zero
//  16     messages, back to back, filling the datagram exactly:
//           uint32 sequence number (the sending side's, one per message;
//                  a redundant copy repeats its original's)
//           a frame exactly as on the stream (wire_format.h): 24-byte header
//           with the sending side's ids and a non-negative type, then the
//           payload
// A probe or an answer carries no messages.
#ifndef DULO_CORE_UDP_WIRE_H
#define DULO_CORE_UDP_WIRE_H

#include <cstddef>
#include <cstdint>

#include "core/wire_format.h"

namespace dulo_udp {

// Control frame type of the offer (one of the stream's reserved kinds, which
// a peer that does not know it skips).
constexpr int32_t kUdpOffer = -6;
constexpr size_t kOfferPayload = 12;
constexpr size_t kOfferFrame = dulo_wire::kHeaderSize + kOfferPayload;
constexpr int32_t kUdpClosed = -7;
constexpr size_t kClosedFrame = dulo_wire::kHeaderSize;

// Below a typical path MTU (1280 bytes for IPv6, 1500 on Ethernet) with
// room for the IP and UDP headers, so that no datagram is fragmented.
constexpr size_t kMaxDatagram = 1200;
constexpr size_t kDatagramHeader = 16;
constexpr size_t kMessageOverhead = 4 + dulo_wire::kHeaderSize;
// The largest payload one message may carry over the channel; a longer one
// goes on the stream.
constexpr size_t kMaxUdpPayload = kMaxDatagram - kDatagramHeader - kMessageOverhead;

constexpr uint8_t kProbe = 1;
constexpr uint8_t kAnswer = 2;

// Writes a whole offer frame (kOfferFrame bytes) into `out`.
void encode_offer(uint16_t port, uint64_t token, uint8_t *out);
// Reads an offer payload. False (with `*why`) when it is shorter than
// kOfferPayload or the port is outside 1 ... 65535.
bool decode_offer(const uint8_t *payload, size_t n, uint16_t *port, uint64_t *token,
                  const char **why);

// Writes a whole closed frame (kClosedFrame bytes) into `out`.
void encode_closed(uint8_t *out);

// Writes the kDatagramHeader bytes of a datagram.
void encode_datagram_header(uint64_t token, uint8_t flags, uint8_t *out);

struct DatagramHeader {
  uint64_t token = 0;
  uint8_t flags = 0;
};
// Reads the header of a datagram of `n` bytes. False (with `*why`) when it
// is shorter than the header or longer than kMaxDatagram, the magic differs,
// unknown flags or the zero bytes are set, or a probe or an answer carries
// messages.
bool decode_datagram_header(const uint8_t *bytes, size_t n, DatagramHeader *out,
                            const char **why);

struct DatagramMessage {
  uint32_t sequence = 0;
  dulo_wire::FrameHeader header;
  const uint8_t *payload = nullptr;
};
// The message at `*offset` of a datagram of `n` bytes (start at
// kDatagramHeader); advances `*offset` past it. kOk with `*out`; kIncomplete
// when `*offset` is at the end; kBad (with `*why`) when the rest is not a
// whole message: lengths that lie or run past the end, or a control type.
// Ids are not checked here.
dulo_wire::Check next_message(const uint8_t *bytes, size_t n, size_t *offset,
                              DatagramMessage *out, const char **why);

// The bytes one message takes in a datagram.
constexpr size_t message_size(size_t payload_length) { return kMessageOverhead + payload_length; }
// Writes the sequence number and the frame header of a message whose payload
// follows at out + kMessageOverhead.
void encode_message_head(uint32_t sequence, int32_t sec, int32_t usec, int32_t sender,
                         int32_t type, uint32_t payload_length, uint8_t *out);

// The receiver's record of one sender's sequence numbers: the highest seen
// and which of the kWindow numbers below it came. A number is new (above
// the highest), late (within the window and not seen: a reordered message
// or a redundant copy of a lost one), a duplicate (seen), or stale (below the
// window, or before the first number seen). Numbers wrap: comparisons are
// modulo 2^32. A number that leaves the window without having come is
// counted as lost.
class SequenceWindow {
 public:
  static constexpr uint32_t kWindow = 1024;
  enum class Verdict { kNew, kLate, kDuplicate, kStale };

  // Records `sequence` and says what it was; only kNew and kLate are to be
  // delivered.
  Verdict accept(uint32_t sequence);
  uint64_t lost() const { return lost_; }
  void reset() { *this = SequenceWindow(); }

 private:
  bool seen(uint32_t sequence) const;
  void mark(uint32_t sequence);

  bool started_ = false;
  uint32_t first_ = 0;
  uint32_t highest_ = 0;
  uint64_t lost_ = 0;
  uint64_t bits_[kWindow / 64] = {};
};

}  // namespace dulo_udp

#endif
