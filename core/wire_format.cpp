/*
 * Implements the greeting check, header decoding and the two control payload layouts (id plus name
 * announcements, and pairs of log names) as functions over caller-owned byte buffers. Each encoder
 * writes its header with encode_header, with zero time and sender, and then the payload behind it.
 * decode_header checks only the three lengths. The payload decoders check ids and names and return
 * string views that point into the caller's payload, so those bytes must outlive the views. Every
 * failure text returned through `why` is a string literal.
 */
#include "core/wire_format.h"

#include <cstring>

namespace dulo_wire {

// Only the first kGreetingMajorPrefix bytes are compared on receipt, so a peer may differ in the
// minor digits and the zero tail.
const uint8_t kGreeting[kGreetingSize] = {'d', 'u', 'l', 'o', ' ', '0', '1', '.',
                                          '0', '0', 0,   0,   0,   0,   0,   0};

Check check_greeting(const uint8_t *bytes, size_t n) {
  // Compares min(n, 8) bytes. With "GET " (n = 4) the mismatch shows at once. With "dulo 0" (n =
  // 6) the bytes agree and the result is kIncomplete. With n = 0 nothing is compared.
  const size_t checked = n < kGreetingMajorPrefix ? n : kGreetingMajorPrefix;
  if (std::memcmp(bytes, kGreeting, checked) != 0) return Check::kBad;
  // Once the prefix agrees, the verdict depends only on the count: 16 or more bytes give kOk
  // whatever bytes 8 to 15 hold.
  return n < kGreetingSize ? Check::kIncomplete : Check::kOk;
}

Check decode_header(const uint8_t *bytes, size_t n, FrameHeader *out, const char **why) {
  if (n < kHeaderSize) return Check::kIncomplete;
  // The fields are filled before any check, so `out` holds the raw values even when the result is
  // kBad.
  out->frame_length = get_u32(bytes);
  out->sec = get_i32(bytes + 4);
  out->usec = get_i32(bytes + 8);
  out->sender = get_i32(bytes + 12);
  out->type = get_i32(bytes + 16);
  out->payload_length = get_u32(bytes + 20);
  // This check comes first so that the subtraction at the payload check cannot wrap. For example,
  // 0x17 = 23 is rejected here.
  if (out->frame_length < kHeaderSize) {
    *why = "frame length below the header size";
    return Check::kBad;
  }
  // kMaxFrame is 64024, so 0xfa19 and 0xffffffff are rejected even when their payload lengths
  // agree.
  if (out->frame_length > kMaxFrame) {
    *why = "frame length over the limit";
    return Check::kBad;
  }
  // For example, frame 32 with payload 16 fails, because 32 - 24 = 8.
  if (out->payload_length != out->frame_length - kHeaderSize) {
    *why = "payload length does not match the frame length";
    return Check::kBad;
  }
  return Check::kOk;
}

bool valid_name(std::string_view name) {
  // Accepts 1 to 255 bytes. Both a 256-byte name and "a\0b" are rejected.
  return !name.empty() && name.size() <= kMaxNameLength &&
         name.find('\0') == std::string_view::npos;
}

size_t encode_announcement(int32_t kind, int32_t id, std::string_view name, uint8_t *out) {
  // The name is checked before any byte is written, so a 0 return leaves `out` untouched.
  if (!valid_name(name)) return 0;
  // The payload is a 4-byte id plus the name. "Tracker0" gives a 12-byte payload and a 36-byte
  // frame.
  const uint32_t payload = static_cast<uint32_t>(4 + name.size());
  encode_header(0, 0, 0, kind, payload, out);
  put_i32(out + kHeaderSize, id);
  std::memcpy(out + kHeaderSize + 4, name.data(), name.size());
  return kHeaderSize + payload;
}

bool decode_announcement(const uint8_t *payload, size_t n, int32_t *id, std::string_view *name,
                         const char **why) {
  // At least the 4-byte id and one name byte are needed, so a payload holding only an id fails.
  if (n < 5) {
    *why = "announcement too short";
    return false;
  }
  *id = get_i32(payload);
  // The id is read as signed, so ffffffff is -1 and is rejected. 0x1000 (4096) fails and 4095
  // passes.
  if (*id < 0 || *id >= kMaxIds) {
    *why = "announced id out of range";
    return false;
  }
  *name = std::string_view(reinterpret_cast<const char *>(payload + 4), n - 4);
  // On failure, *id and *name already hold the decoded values.
  if (!valid_name(*name)) {
    *why = "announced name too long or holding a zero byte";
    return false;
  }
  return true;
}

size_t encode_log_names(int32_t kind, std::string_view in, std::string_view out_name,
                        uint8_t *out) {
  // Unlike announcements, empty names are accepted here, and zero bytes are not checked.
  if (in.size() > kMaxNameLength || out_name.size() > kMaxNameLength) return 0;
  // The payload is two 4-byte lengths plus the names. "in.dulo" and "" give 15 bytes, so the frame
  // is 39 bytes (0x27).
  const uint32_t payload = static_cast<uint32_t>(8 + in.size() + out_name.size());
  encode_header(0, 0, 0, kind, payload, out);
  uint8_t *p = out + kHeaderSize;
  put_u32(p, static_cast<uint32_t>(in.size()));
  // Skipped for empty views, whose data() may be null, so memcpy never receives one.
  if (!in.empty()) std::memcpy(p + 4, in.data(), in.size());
  p += 4 + in.size();
  put_u32(p, static_cast<uint32_t>(out_name.size()));
  if (!out_name.empty()) std::memcpy(p + 4, out_name.data(), out_name.size());
  return kHeaderSize + payload;
}

bool decode_log_names(const uint8_t *payload, size_t n, std::string_view *in,
                      std::string_view *out_name, const char **why) {
  // The same length-prefixed layout is read twice: first into `in`, then into `out_name`.
  std::string_view *names[2] = {in, out_name};
  size_t at = 0;
  for (std::string_view *name : names) {
    // `at` never passes `n`, which the length check guarantees, so `n - at` cannot wrap. An empty
    // payload fails here on the first pass.
    if (n - at < 4) {
      *why = "log names too short";
      return false;
    }
    const uint32_t length = get_u32(payload + at);
    at += 4;
    // Comparing against `n - at` avoids computing `at + length`. A length of 9 with 5 bytes left
    // fails.
    if (length > kMaxNameLength || length > n - at) {
      *why = "log name too long";
      return false;
    }
    *name = std::string_view(reinterpret_cast<const char *>(payload + at), length);
    at += length;
  }
  // Trailing bytes are rejected. With "00000000 00000000 00", `at` stops at 8 while `n` is 9.
  if (at != n) {
    *why = "log names do not fill the frame";
    return false;
  }
  return true;
}

}  // namespace dulo_wire
