/*
 * Implements the collector record and the Isotrak byte protocol. complete_record restores each
 * data byte's bit 7 from its collector, and decode reads little-endian fields from the completed
 * bytes. encode does the reverse: it clears bit 7 of each data byte, records it in the collector
 * and forces the sync bit. The Isotrak part picks reset bytes by attempt, checks and builds the
 * status answer, and maps fields to metres and an x, y, z, w quaternion.
 */
#include "drivers/trackers/isotrak/isotrak_protocol.h"

namespace dulo_polhemus {

namespace {

// The collector that holds data byte i's bit 7; -1 for byte 0 and the
// collectors themselves.
int collector_of(int i) {
  // Each group lies within eight consecutive indices, so i % 8 gives every byte of a group its own
  // collector bit. Bytes 1-6 use bits 1-6 of byte 7, bytes 8-14 use bits 0-6 of byte 15, and bytes
  // 16-18 use bits 0-2 of byte 19.
  if (i >= 1 && i <= 6) return 7;
  if (i >= 8 && i <= 14) return 15;
  if (i >= 16 && i <= 18) return 19;
  return -1;
}

int16_t le16(const uint8_t *b, int lo, int hi) {
  // The bytes are combined unsigned and then reinterpreted, so low 0x80 with high 0xFF gives
  // 0xFF80 = -128.
  return static_cast<int16_t>(static_cast<uint16_t>(b[lo] | (b[hi] << 8)));
}

}  // namespace

bool has_stray_sync(const uint8_t record[kCollectorRecordLength]) {
  // The scan starts at 1 to skip the sync byte, and it includes the collectors.
  for (int i = 1; i < kCollectorRecordLength; ++i) {
    if (high_bit(record[i])) return true;
  }
  return false;
}

void complete_record(const uint8_t record[kCollectorRecordLength],
                     uint8_t out[kCollectorRecordLength]) {
  for (int i = 0; i < kCollectorRecordLength; ++i) {
    const int c = collector_of(i);
    out[i] = record[i];
    if (c >= 0) {
      // For example, byte 1 = 0x31 with collector 7 = 0x02 has bit 1 set, so it becomes 0xB1.
      out[i] = static_cast<uint8_t>((record[i] & 0x7F) | (((record[c] >> (i % 8)) & 1) << 7));
    }
  }
}

CollectorFields decode_collector_record(const uint8_t record[kCollectorRecordLength]) {
  uint8_t b[kCollectorRecordLength];
  complete_record(record, b);
  CollectorFields f;
  f.station = b[1];
  f.stylus = b[2];
  f.position[0] = le16(b, 3, 4);
  f.position[1] = le16(b, 5, 6);
  f.position[2] = le16(b, 8, 9);
  f.quat_wxyz[0] = le16(b, 10, 11);
  f.quat_wxyz[1] = le16(b, 12, 13);
  // Quaternion y skips collector byte 15, so its high byte is byte 16.
  f.quat_wxyz[2] = le16(b, 14, 16);
  f.quat_wxyz[3] = le16(b, 17, 18);
  return f;
}

std::string encode_collector_record(const CollectorFields &f, uint8_t sync) {
  // Zeroed so that bytes 0, 7, 15 and 19 start empty.
  uint8_t b[kCollectorRecordLength] = {};
  auto put = [&b](int lo, int hi, int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    b[lo] = static_cast<uint8_t>(u & 0xFF);
    b[hi] = static_cast<uint8_t>(u >> 8);
  };
  b[1] = f.station;
  b[2] = f.stylus;
  put(3, 4, f.position[0]);
  put(5, 6, f.position[1]);
  put(8, 9, f.position[2]);
  put(10, 11, f.quat_wxyz[0]);
  put(12, 13, f.quat_wxyz[1]);
  put(14, 16, f.quat_wxyz[2]);
  put(17, 18, f.quat_wxyz[3]);
  uint8_t out[kCollectorRecordLength] = {};
  out[0] = static_cast<uint8_t>(sync | 0x80);
  for (int i = 1; i < kCollectorRecordLength; ++i) {
    const int c = collector_of(i);
    // Collectors get no data of their own; they only gather bits from their group. out starts
    // zeroed, so only set bits are ORed in.
    if (c < 0) continue;
    out[i] = static_cast<uint8_t>(b[i] & 0x7F);
    if (high_bit(b[i])) out[c] = static_cast<uint8_t>(out[c] | (1u << (i % 8)));
  }
  return std::string(reinterpret_cast<const char *>(out), sizeof out);
}

}  // namespace dulo_polhemus

namespace dulo_isotrak {

std::string reset_bytes(int attempt) {
  // Attempts 2 and above all send the same bytes.
  if (attempt <= 0) return "c";
  if (attempt == 1) return "\rc";
  return "\r\x19" "c";
}

bool status_is_good(const uint8_t *buf, size_t len) {
  // Only the length and the first byte are checked; the rest of the answer is not examined.
  return len >= static_cast<size_t>(kStatusLength) && buf[0] == '2';
}

std::string status_answer() {
  // "2", station, error code, output list, CR LF: 21 bytes.
  std::string s = "21  0x2F 1,2,11,0   ";
  // The literal is trimmed or padded to 19 bytes, and CR LF makes kStatusLength.
  s.resize(kStatusLength - 2, ' ');
  return s + "\r\n";
}

Record decode_record(const uint8_t record[dulo_polhemus::kCollectorRecordLength]) {
  const dulo_polhemus::CollectorFields f = dulo_polhemus::decode_collector_record(record);
  Record r;
  // A station byte that was completed with bit 7 set, such as 0xB1, gives index 128.
  r.station_index = static_cast<int>(f.station) - '1';
  r.stylus = static_cast<char>(f.stylus);
  for (int i = 0; i < 3; ++i) r.position[i] = f.position[i] * kMetresPerStep;
  // 32767 device units map to 1.0. The device order w, x, y, z becomes x, y, z, w.
  const float unit = 1.0f / 32767.0f;
  r.orientation[0] = static_cast<float>(f.quat_wxyz[1]) * unit;
  r.orientation[1] = static_cast<float>(f.quat_wxyz[2]) * unit;
  r.orientation[2] = static_cast<float>(f.quat_wxyz[3]) * unit;
  r.orientation[3] = static_cast<float>(f.quat_wxyz[0]) * unit;
  return r;
}

bool station_ok(uint8_t station, int station_count) {
  // The lower test rejects '0' and below, which would give a negative index. For example, '2' with
  // station_count 2 gives index 1 < 2, so it is accepted.
  return station > '0' && static_cast<int>(station) - '1' < station_count;
}

}  // namespace dulo_isotrak
