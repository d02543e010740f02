/*
 * Encodes and decodes the channel's bytes: the offer and closed control frames built on the
 * stream's frame header, the 16-byte datagram header, and the sequence-plus-frame records packed
 * after it. It also sorts a sender's sequence numbers through a sliding window. Encoders write
 * into caller buffers, decoders read in place and report a refusal through a fixed string in
 * `*why`. SequenceWindow keeps one bit per slot in a 1024-slot ring indexed by sequence modulo
 * kWindow, so a slot is reused each time the highest number moves past it, which is why accept
 * clears slots as they enter.
 */
#include "core/udp_wire.h"

#include <cstring>

namespace dulo_udp {

namespace {

constexpr uint8_t kMagic[4] = {'d', 'u', 'l', 'U'};

// High half first, so token 0x0102030405060708 becomes bytes 1 through 8 in order, as the golden
// test expects.
void put_u64(uint8_t *p, uint64_t v) {
  dulo_wire::put_u32(p, static_cast<uint32_t>(v >> 32));
  dulo_wire::put_u32(p + 4, static_cast<uint32_t>(v));
}

uint64_t get_u64(const uint8_t *p) {
  return (static_cast<uint64_t>(dulo_wire::get_u32(p)) << 32) | dulo_wire::get_u32(p + 4);
}

}  // namespace

void encode_offer(uint16_t port, uint64_t token, uint8_t *out) {
  // Time and sender are zero and the type is the reserved negative kUdpOffer, with a 12-byte
  // payload.
  dulo_wire::encode_header(0, 0, 0, kUdpOffer, kOfferPayload, out);
  // The port takes a whole uint32 field, so decode_offer can see and refuse values above 65535.
  dulo_wire::put_u32(out + dulo_wire::kHeaderSize, port);
  put_u64(out + dulo_wire::kHeaderSize + 4, token);
}

bool decode_offer(const uint8_t *payload, size_t n, uint16_t *port, uint64_t *token,
                  const char **why) {
  // Only a minimum length is checked: bytes past the first 12 of a longer offer are ignored.
  if (n < kOfferPayload) {
    *why = "offer too short";
    return false;
  }
  const uint32_t p = dulo_wire::get_u32(payload);
  // Zero and anything above 16 bits are refused here, so the narrowing cast below never cuts a
  // value.
  if (p == 0 || p > 65535) {
    *why = "offered port out of range";
    return false;
  }
  *port = static_cast<uint16_t>(p);
  *token = get_u64(payload + 4);
  return true;
}

// A bare 24-byte header with an empty payload; the test shows its type as FFFFFFF9.
void encode_closed(uint8_t *out) { dulo_wire::encode_header(0, 0, 0, kUdpClosed, 0, out); }

void encode_datagram_header(uint64_t token, uint8_t flags, uint8_t *out) {
  std::memcpy(out, kMagic, sizeof kMagic);
  put_u64(out + 4, token);
  // The three reserved bytes must be zero, or decode_datagram_header refuses the datagram.
  out[12] = flags;
  out[13] = out[14] = out[15] = 0;
}

bool decode_datagram_header(const uint8_t *bytes, size_t n, DatagramHeader *out,
                            const char **why) {
  // The length is checked first, so the reads of bytes 0 to 15 below stay inside the buffer.
  if (n < kDatagramHeader || n > kMaxDatagram) {
    *why = n < kDatagramHeader ? "datagram shorter than its header" : "datagram too long";
    return false;
  }
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    *why = "not a datagram of this channel";
    return false;
  }
  out->token = get_u64(bytes + 4);
  out->flags = bytes[12];
  // Any flag bit other than kProbe or kAnswer, or a nonzero reserved byte, refuses the datagram.
  if ((out->flags & ~(kProbe | kAnswer)) != 0 || bytes[13] != 0 || bytes[14] != 0 ||
      bytes[15] != 0) {
    *why = "unknown flags";
    return false;
  }
  // A probe or answer must be exactly the header; a datagram with flags 0 may also be header only,
  // and then next_message finds no messages.
  if (out->flags != 0 && n != kDatagramHeader) {
    *why = "probe carrying messages";
    return false;
  }
  return true;
}

dulo_wire::Check next_message(const uint8_t *bytes, size_t n, size_t *offset,
                              DatagramMessage *out, const char **why) {
  const size_t at = *offset;
  // Reaching the end exactly is the clean stop, reported as kIncomplete rather than kBad.
  if (at >= n) return dulo_wire::Check::kIncomplete;
  // Fewer than 28 bytes left cannot hold a sequence number and a frame header, so a stray trailing
  // byte lands here.
  if (n - at < kMessageOverhead) {
    *why = "message cut short";
    return dulo_wire::Check::kBad;
  }
  out->sequence = dulo_wire::get_u32(bytes + at);
  if (dulo_wire::decode_header(bytes + at + 4, n - at - 4, &out->header, why) !=
      dulo_wire::Check::kOk) {
    return dulo_wire::Check::kBad;
  }
  // frame_length counts header plus payload (27 for a 3-byte payload) and must fit in what follows
  // the sequence number.
  if (out->header.frame_length > n - at - 4) {
    *why = "message runs past the datagram";
    return dulo_wire::Check::kBad;
  }
  if (out->header.type < 0) {
    *why = "control frame in a datagram";
    return dulo_wire::Check::kBad;
  }
  out->payload = bytes + at + kMessageOverhead;
  *offset = at + 4 + out->header.frame_length;
  return dulo_wire::Check::kOk;
}

void encode_message_head(uint32_t sequence, int32_t sec, int32_t usec, int32_t sender,
                         int32_t type, uint32_t payload_length, uint8_t *out) {
  dulo_wire::put_u32(out, sequence);
  dulo_wire::encode_header(sec, usec, sender, type, payload_length, out + 4);
}

bool SequenceWindow::seen(uint32_t sequence) const {
  // Slot is sequence modulo 1024 across 16 words: 1100 gives slot 76, word 1, bit 12.
  const uint32_t slot = sequence % kWindow;
  return (bits_[slot / 64] >> (slot % 64) & 1) != 0;
}

void SequenceWindow::mark(uint32_t sequence) {
  const uint32_t slot = sequence % kWindow;
  bits_[slot / 64] |= uint64_t{1} << (slot % 64);
}

SequenceWindow::Verdict SequenceWindow::accept(uint32_t sequence) {
  // The first number anchors both first_ and highest_; anything before it is later stale.
  if (!started_) {
    started_ = true;
    first_ = highest_ = sequence;
    mark(sequence);
    return Verdict::kNew;
  }
  // Signed difference modulo 2^32: from 0xFFFFFFFF to 1 gives ahead 2.
  const int32_t ahead = static_cast<int32_t>(sequence - highest_);
  if (ahead > 0) {
    // Each slot the window moves over held a number kWindow below the new
    // one: unseen, that number is lost for good (unless it came before the
    // first number seen). Numbers skipped beyond a whole window never came
    // into it at all.
    const uint32_t steps = static_cast<uint32_t>(ahead) < kWindow ? static_cast<uint32_t>(ahead)
                                                                  : kWindow;
    for (uint32_t i = 1; i <= steps; ++i) {
      // The slot entering now last held the number kWindow below; if that one never came (and was
      // not before first_), it is lost, and the slot is cleared for the new number.
      const uint32_t entering = highest_ + i;
      const uint32_t leaving = entering - kWindow;
      const bool before_first = static_cast<int32_t>(leaving - first_) < 0;
      if (!before_first && !seen(leaving)) ++lost_;
      const uint32_t slot = entering % kWindow;
      bits_[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    }
    // From 0 straight to 10240: the loop finds only 0, seen; the 9216 numbers skipped beyond one
    // window are counted here, and 9217 to 10239 stay in the window and may still come late.
    if (static_cast<uint32_t>(ahead) > kWindow) lost_ += static_cast<uint32_t>(ahead) - kWindow;
    highest_ = sequence;
    mark(sequence);
    return Verdict::kNew;
  }
  if (ahead == 0) return Verdict::kDuplicate;
  // With highest 1128, 104 is 1024 below and has lost its slot (stale), while 105 is still held.
  if (static_cast<uint32_t>(-static_cast<int64_t>(ahead)) >= kWindow ||
      static_cast<int32_t>(sequence - first_) < 0) {
    return Verdict::kStale;
  }
  if (seen(sequence)) return Verdict::kDuplicate;
  mark(sequence);
  return Verdict::kLate;
}

}  // namespace dulo_udp
