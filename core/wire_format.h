// The bytes that travel between two connection endpoints: the greeting each
// side sends first, the fixed frame header, and the name announcements that
// let a receiver translate the sender's ids into its own. Pure functions over
// bytes: no descriptors, clocks, allocation or logging.
//
// Layout (all integers big-endian):
//   greeting  16 bytes: "dulo 01.00" followed by six zero bytes
//   frame     header (24 bytes) + payload
//     0  uint32 frame_length    header + payload, 24 ... 24 + kMaxPayload
//     4  int32  time seconds
//     8  int32  time microseconds
//    12  int32  sender id        the sending side's own id
//    16  int32  type id          the sending side's own id; negative: control
//    20  uint32 payload_length   must equal frame_length - 24
//   control frame kSenderName / kTypeName: payload = int32 id + name bytes
//     (1 ... kMaxNameLength bytes, no zero byte); sender and time are zero.
//   control frame kLogRequest / kLogReply: payload = two names, each a
//     uint32 length (0 ... kMaxNameLength) and its bytes: the incoming log,
//     then the outgoing log (empty: none); sender and time are zero.
#ifndef DULO_CORE_WIRE_FORMAT_H
#define DULO_CORE_WIRE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dulo_wire {

constexpr size_t kGreetingSize = 16;
// The greeting this side sends; a peer is accepted when its greeting carries
// the same major version ("dulo 01.").
extern const uint8_t kGreeting[kGreetingSize];
constexpr size_t kGreetingMajorPrefix = 8;  // "dulo 01."
// The version as printed in diagnostics.
constexpr const char *kVersionText = "dulo 01.00";

constexpr size_t kHeaderSize = 24;
constexpr uint32_t kMaxPayload = 64000;
constexpr uint32_t kMaxFrame = kHeaderSize + kMaxPayload;
constexpr size_t kMaxNameLength = 255;
// Ids on either side lie in 0 ... kMaxIds - 1, for senders and for types.
constexpr int32_t kMaxIds = 4096;

// Control frame types. -1 is never sent (it means "any type" to handlers).
constexpr int32_t kSenderName = -2;
constexpr int32_t kTypeName = -3;
// A client asks the server to keep logs of what it receives from and sends
// to this client; the server answers with the names it accepted.
constexpr int32_t kLogRequest = -4;
constexpr int32_t kLogReply = -5;
// -6 ... kLowestControlType are reserved for later kinds; a receiver skips
// reserved kinds it does not know, so a newer minor version can add them.
// Types below it are malformed.
constexpr int32_t kLowestControlType = -64;

// Big-endian access.
inline void put_u32(uint8_t *p, uint32_t v) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);  // one store instead of four
  std::memcpy(p, &v, sizeof v);
#else
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
#endif
}
inline uint32_t get_u32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void put_i32(uint8_t *p, int32_t v) { put_u32(p, static_cast<uint32_t>(v)); }
inline int32_t get_i32(const uint8_t *p) { return static_cast<int32_t>(get_u32(p)); }

enum class Check { kIncomplete, kOk, kBad };

// Checks the first `n` received bytes against the greeting. kIncomplete while
// fewer than kGreetingSize bytes have come and those agree so far; kBad as
// soon as a byte of the major-version prefix differs.
Check check_greeting(const uint8_t *bytes, size_t n);

struct FrameHeader {
  uint32_t frame_length = 0;
  int32_t sec = 0;
  int32_t usec = 0;
  int32_t sender = 0;
  int32_t type = 0;
  uint32_t payload_length = 0;
};

// Writes the 24 header bytes for a payload of `payload_length` bytes.
inline void encode_header(int32_t sec, int32_t usec, int32_t sender, int32_t type,
                          uint32_t payload_length, uint8_t *out) {
  put_u32(out, static_cast<uint32_t>(kHeaderSize) + payload_length);
  put_i32(out + 4, sec);
  put_i32(out + 8, usec);
  put_i32(out + 12, sender);
  put_i32(out + 16, type);
  put_u32(out + 20, payload_length);
}

// Decodes a header from the first `n` bytes. kIncomplete when n < kHeaderSize;
// kBad (with `*why` set to a static text) when a length lies: frame length
// below the header or above kMaxFrame, or the two lengths disagree. A kOk
// header says nothing yet about its ids.
Check decode_header(const uint8_t *bytes, size_t n, FrameHeader *out, const char **why);

// Size of the whole announcement frame for a name of `name_length` bytes.
constexpr size_t announcement_size(size_t name_length) { return kHeaderSize + 4 + name_length; }

// Writes a whole announcement frame (kSenderName or kTypeName) into `out`,
// which holds announcement_size(name.size()) bytes. Returns that size, or 0
// when the name is empty, too long or holds a zero byte.
size_t encode_announcement(int32_t kind, int32_t id, std::string_view name, uint8_t *out);

// Reads an announcement payload. False (with `*why`) when it is shorter than
// an id plus one byte, the id lies outside 0 ... kMaxIds - 1, or the name is
// too long or holds a zero byte.
bool decode_announcement(const uint8_t *payload, size_t n, int32_t *id, std::string_view *name,
                         const char **why);

// True when `name` may be registered and announced: 1 ... kMaxNameLength
// bytes with no zero byte.
bool valid_name(std::string_view name);

// Size of a whole log request or reply frame for names of these lengths.
constexpr size_t log_names_size(size_t in_length, size_t out_length) {
  return kHeaderSize + 8 + in_length + out_length;
}
constexpr size_t kMaxLogNamesFrame = log_names_size(kMaxNameLength, kMaxNameLength);

// Writes a whole kLogRequest or kLogReply frame into `out` (at least
// log_names_size(in.size(), out.size()) bytes). Returns that size, or 0 when
// a name is longer than kMaxNameLength.
size_t encode_log_names(int32_t kind, std::string_view in, std::string_view out_name,
                        uint8_t *out);

// Reads the payload of a log request or reply. False (with `*why`) when the
// lengths do not add up to the payload or a name is too long. The names
// point into `payload`; they are not checked for zero bytes.
bool decode_log_names(const uint8_t *payload, size_t n, std::string_view *in,
                      std::string_view *out_name, const char **why);

}  // namespace dulo_wire

#endif
