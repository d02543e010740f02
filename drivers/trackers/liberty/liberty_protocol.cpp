/*
 * Encodes and decodes the Liberty byte protocol. The little-endian helpers assemble values byte by
 * byte, so host byte order does not matter, and memcpy carries float bits unchanged. decode_record
 * runs check_record before reading any field, and encode_record writes the same layout, so the
 * emulator's records pass the driver's checks.
 */
#include "drivers/trackers/liberty/liberty_protocol.h"

#include <cstring>

namespace dulo_liberty {

namespace {

float le_float(const uint8_t *p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

uint32_t le_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(std::string *s, uint32_t u) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void put_float(std::string *s, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  put_u32(s, u);
}

}  // namespace

// Attempts 0 and 1, and any negative attempt, leave out Ctrl-Y; from attempt 2 a Ctrl-Y CR comes
// before the P.
std::string reset_bytes(int attempt) {
  if (attempt <= 1) return "\rF0\rP";
  return "\rF0\r\x19\rP";
}

// Station index 0 with a stylus gives "O1,2,7,8,10,0\r".
std::string output_format_command(int station_index, bool stylus) {
  return "O" + std::to_string(station_index + 1) + ",2,7,8" + (stylus ? ",10" : "") + ",0\r";
}

bool header_ok(uint8_t first, uint8_t second) {
  return (first == 'L' && (second == 'Y' || second == 'U')) || (first == 'P' && second == 'A');
}

// 1500 ms gives 1 s and 500000 µs.
timeval timestamp_offset(uint32_t ms) {
  timeval t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return t;
}

RecordCheck check_record(const uint8_t *buf, size_t len) {
  // The length is checked first, so the header bytes are read only from a buffer of at least 41
  // bytes.
  if (len < static_cast<size_t>(kRecordLength)) return RecordCheck::kShort;
  if (!header_ok(buf[0], buf[1])) return RecordCheck::kBadHeader;
  if (buf[len - 1] != ' ') return RecordCheck::kNoTrailingBlank;
  return RecordCheck::kOk;
}

// Rejects any other length before check_record, so the word is read only from a 45-byte buffer.
bool decode_record(const uint8_t *buf, size_t len, double position_scale, Record *out) {
  if (len != static_cast<size_t>(kRecordLength) && len != static_cast<size_t>(kStylusRecordLength)) {
    return false;
  }
  if (check_record(buf, len) != RecordCheck::kOk) return false;
  Record r;
  r.station = buf[2];
  for (int i = 0; i < 3; ++i) r.position[i] = le_float(buf + 8 + 4 * i) * position_scale;
  r.orientation[0] = le_float(buf + 24);
  r.orientation[1] = le_float(buf + 28);
  r.orientation[2] = le_float(buf + 32);
  // The device sends w first, while Record keeps w last.
  r.orientation[3] = le_float(buf + 20);
  r.time_ms = le_u32(buf + 36);
  r.time_offset = timestamp_offset(r.time_ms);
  if (len == static_cast<size_t>(kStylusRecordLength)) {
    r.word = static_cast<int32_t>(le_u32(buf + 40));
  }
  *out = r;
  return true;
}

std::string encode_record(const DeviceSample &sample, bool with_word) {
  std::string s;
  s.push_back(sample.header[0]);
  s.push_back(sample.header[1]);
  s.push_back(static_cast<char>(sample.station));
  // Bytes 3 ... 7 are zero-filled; the total is 2 + 1 + 5 + 12 + 16 + 4 + 1 = 41, or 45 with the
  // word.
  s.append(5, '\0');
  for (float p : sample.position) put_float(&s, p);
  for (float q : sample.quat_wxyz) put_float(&s, q);
  put_u32(&s, sample.time_ms);
  if (with_word) put_u32(&s, static_cast<uint32_t>(sample.word));
  s.push_back(' ');
  return s;
}

// With no "LU" found, the loop stops at the last byte, so a trailing 'L' stays unread for the next
// buffer. With from at or past len, *start is from and the result is kNeedMore.
ScanResult scan_lu(const uint8_t *buf, size_t len, size_t from, size_t *start) {
  size_t p = from;
  while (p + 1 < len && !(buf[p] == 'L' && buf[p + 1] == 'U')) ++p;
  *start = p;
  // The station byte must be in the buffer to judge the record.
  if (p + 2 >= len) return ScanResult::kNeedMore;
  // The station must be 1 ... 8, so 0 is rejected.
  if (buf[p + 2] < 1 || buf[p + 2] > kMaxStations) return ScanResult::kBadStation;
  if (len - p < static_cast<size_t>(kStylusRecordLength)) return ScanResult::kNeedMore;
  // The blank is looked for at byte 44 of a 45-byte record, which is the only length scanned.
  if (buf[p + kStylusRecordLength - 1] != ' ') return ScanResult::kNoTrailingBlank;
  return ScanResult::kRecord;
}

}  // namespace dulo_liberty
