// The layout of a dulo log file, shared by the core's log writer and replayer
// and by the stand-alone log readers. Header-only and free of any library but
// the standard one, so that programs linking nothing else can include it.
//
// A log file is a plain sequence of records. Each record is a fixed 40-byte
// header followed by its payload; all integers are big-endian:
//
//   offset size  content
//        0    4  message type, 32-bit signed (the writer's local type id)
//        4    4  sender, 32-bit signed (the writer's local sender id)
//        8    4  time stamp, whole seconds (low 32 bits of the seconds)
//       12    4  unused, written as 0
//       16    4  time stamp, microseconds
//       20    4  unused, written as 0
//       24    4  payload length in bytes, 32-bit signed
//       28   12  unused, written as 0
//       40    n  payload (n = payload length)
//
// Readers skip the unused bytes and must not rely on them being zero.
//
// Message types and senders of ordinary records are the writer's own local
// ids: small non-negative integers (and the core's own negative system types).
// The types from kReservedTypeLast up to kReservedTypeFirst are reserved for
// records that describe the file rather than carry a message:
//
//   kCookieType (-1000)      the magic header ("cookie"): the first record of
//                            a log written by the core. Sender 0, time 0:0,
//                            payload kCookiePayloadSize bytes: the text
//                            "dulo log file vMM.mm\n" (major and minor format
//                            version, two digits each), NUL-padded.
//   kSenderNameType (-1001)  names a sender id: payload = the id (32-bit
//                            big-endian) then the name and its NUL.
//   kTypeNameType (-1002)    names a message type id, same payload.
//
// A reader accepts a cookie whose major version equals kCookieMajorVersion;
// minor versions only add things that older readers may ignore. Since the
// cookie is a well-formed record, a reader that walks records without knowing
// it still walks such a file correctly.
#ifndef DULO_CORE_LOG_FORMAT_H
#define DULO_CORE_LOG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dulo::log_format {

constexpr size_t kRecordHeaderSize = 40;
constexpr size_t kTypeOffset = 0;
constexpr size_t kSenderOffset = 4;
constexpr size_t kSecondsOffset = 8;
constexpr size_t kMicrosecondsOffset = 16;
constexpr size_t kPayloadLengthOffset = 24;

constexpr int32_t kReservedTypeFirst = -1000;
constexpr int32_t kReservedTypeLast = -1099;
constexpr int32_t kCookieType = -1000;
constexpr int32_t kSenderNameType = -1001;
constexpr int32_t kTypeNameType = -1002;

// The cookie's payload: the text below padded with NULs to kCookiePayloadSize.
constexpr char kCookiePrefix[] = "dulo log file v";  // followed by "MM.mm\n"
constexpr char kCookieMajorVersion[] = "01";
constexpr char kCookieMinorVersion[] = "00";
constexpr size_t kCookiePayloadSize = 24;  // bytes

// One record header, decoded. The unused bytes are not kept.
struct RecordHeader {
  int32_t type = 0;
  int32_t sender = 0;
  uint32_t seconds = 0;       // readers show it unsigned
  uint32_t microseconds = 0;
  int32_t payload_length = 0;  // negative only in a damaged file
};

inline void put_be32(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

inline uint32_t get_be32(const uint8_t *in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

// Writes the kRecordHeaderSize bytes of `header` to `out`, unused bytes 0.
inline void encode_record_header(const RecordHeader &header, uint8_t *out) {
  std::memset(out, 0, kRecordHeaderSize);
  put_be32(out + kTypeOffset, static_cast<uint32_t>(header.type));
  put_be32(out + kSenderOffset, static_cast<uint32_t>(header.sender));
  put_be32(out + kSecondsOffset, header.seconds);
  put_be32(out + kMicrosecondsOffset, header.microseconds);
  put_be32(out + kPayloadLengthOffset, static_cast<uint32_t>(header.payload_length));
}

// Reads a header from kRecordHeaderSize bytes at `in`.
inline RecordHeader decode_record_header(const uint8_t *in) {
  RecordHeader header;
  header.type = static_cast<int32_t>(get_be32(in + kTypeOffset));
  header.sender = static_cast<int32_t>(get_be32(in + kSenderOffset));
  header.seconds = get_be32(in + kSecondsOffset);
  header.microseconds = get_be32(in + kMicrosecondsOffset);
  header.payload_length = static_cast<int32_t>(get_be32(in + kPayloadLengthOffset));
  return header;
}

inline bool is_reserved_type(int32_t type) {
  return type <= kReservedTypeFirst && type >= kReservedTypeLast;
}

// Size of the payload of a sender-name or type-name record for `name`.
inline size_t name_payload_size(const char *name) { return 4 + std::strlen(name) + 1; }

// Writes the payload of a sender-name or type-name record (id, name, NUL)
// into `out` of `capacity` bytes. Returns the bytes written, or 0 when the
// name is null or the payload does not fit.
inline size_t encode_name_payload(int32_t id, const char *name, uint8_t *out, size_t capacity) {
  if (name == nullptr || out == nullptr) return 0;
  const size_t size = name_payload_size(name);
  if (size > capacity) return 0;
  put_be32(out, static_cast<uint32_t>(id));
  std::memcpy(out + 4, name, size - 4);
  return size;
}

// Reads the payload of a sender-name or type-name record. On success sets
// *out_id and points *out_name into `payload` (valid as long as it is) and
// returns 0; returns -1 when the payload is shorter than an id or holds no
// NUL after it.
inline int decode_name_payload(const uint8_t *payload, size_t length, int32_t *out_id,
                               const char **out_name) {
  if (payload == nullptr || length < 5) return -1;
  if (std::memchr(payload + 4, '\0', length - 4) == nullptr) return -1;
  *out_id = static_cast<int32_t>(get_be32(payload));
  *out_name = reinterpret_cast<const char *>(payload + 4);
  return 0;
}

// True when a cookie payload of `length` bytes names this format with the
// same major version (any minor version).
inline bool cookie_version_compatible(const uint8_t *payload, size_t length) {
  const size_t prefix = sizeof kCookiePrefix - 1;
  // prefix, "MM", ".", "mm", "\n"
  if (payload == nullptr || length < prefix + 6) return false;
  if (std::memcmp(payload, kCookiePrefix, prefix) != 0) return false;
  if (std::memcmp(payload + prefix, kCookieMajorVersion, 2) != 0) return false;
  const uint8_t *rest = payload + prefix + 2;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  return rest[0] == '.' && digit(rest[1]) && digit(rest[2]) && rest[3] == '\n';
}

}  // namespace dulo::log_format

// Total size in bytes of the magic header record (header and payload).
inline size_t dulo_cookie_size() {
  return dulo::log_format::kRecordHeaderSize + dulo::log_format::kCookiePayloadSize;
}

// Writes the magic header record of the current format version into `buffer`
// (dulo_cookie_size() bytes) followed by a NUL, so `length` must be at least
// dulo_cookie_size() + 1. `reserved` is kept for later versions and ignored
// (pass 0). Returns 0, or -1 (nothing written) when the buffer is null or too
// short.
inline int write_dulo_cookie(char *buffer, size_t length, uint32_t reserved) {
  namespace lf = dulo::log_format;
  (void)reserved;
  if (buffer == nullptr || length < dulo_cookie_size() + 1) return -1;
  uint8_t *out = reinterpret_cast<uint8_t *>(buffer);
  lf::RecordHeader header;
  header.type = lf::kCookieType;
  header.payload_length = static_cast<int32_t>(lf::kCookiePayloadSize);
  lf::encode_record_header(header, out);
  uint8_t *payload = out + lf::kRecordHeaderSize;
  std::memset(payload, 0, lf::kCookiePayloadSize + 1);  // padding and the trailing NUL
  const char *const parts[] = {lf::kCookiePrefix, lf::kCookieMajorVersion, ".",
                               lf::kCookieMinorVersion, "\n"};
  size_t at = 0;
  for (const char *part : parts) {
    const size_t n = std::strlen(part);
    std::memcpy(payload + at, part, n);
    at += n;
  }
  return 0;
}

// True when `header` is that of a magic header record (of any version).
inline bool dulo_is_cookie_record(const dulo::log_format::RecordHeader &header) {
  return header.type == dulo::log_format::kCookieType;
}

// True when the `length` bytes at `record` begin with a whole magic header
// record that this code can read (same major version).
inline bool dulo_check_cookie(const char *record, size_t length) {
  namespace lf = dulo::log_format;
  if (record == nullptr || length < lf::kRecordHeaderSize) return false;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
  const lf::RecordHeader header = lf::decode_record_header(bytes);
  if (!dulo_is_cookie_record(header) || header.payload_length < 0) return false;
  const size_t payload_length = static_cast<size_t>(header.payload_length);
  if (length - lf::kRecordHeaderSize < payload_length) return false;
  return lf::cookie_version_compatible(bytes + lf::kRecordHeaderSize, payload_length);
}

#endif
