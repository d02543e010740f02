// The byte protocol of the Polhemus Isotrak II, and the 20-byte binary
// record with collector bytes that it shares with the older 3Space: reset
// bytes, status checks, the record's completion and decoding, and the
// encoder a device emulator builds records with. Pure functions over bytes.
//
// Record (20 bytes, as programmed with "O2,11"). Only byte 0 has bit 7 set
// on the line; bytes 7, 15 and 19 are collectors: data byte i gets its bit 7
// from bit (i mod 8) of the collector after its group (byte 7 for bytes 1-6,
// 15 for 8-14, 19 for 16-18). Completed:
//   0       sync, bit 7 set
//   1       station, an ASCII digit
//   2       stylus: '@' pressed, '*' released
//   3-4     position x, 16-bit signed, low byte first
//   5-6     position y
//   8-9     position z
//   10-11   quaternion w
//   12-13   quaternion x
//   14, 16  quaternion y (low byte 14, high byte 16)
//   17-18   quaternion z
#ifndef DULO_DRIVERS_TRACKERS_ISOTRAK_ISOTRAK_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_ISOTRAK_ISOTRAK_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_polhemus {

constexpr int kCollectorRecordLength = 20;

// Bit 7 of a byte.
inline bool high_bit(uint8_t byte) { return (byte & 0x80) != 0; }

// True when a byte after the first of a record has bit 7 set as received:
// the record holds the start of another one.
bool has_stray_sync(const uint8_t record[kCollectorRecordLength]);

// Byte i of the record completed with its collector bit (byte 0 and the
// collectors as received).
void complete_record(const uint8_t record[kCollectorRecordLength],
                     uint8_t out[kCollectorRecordLength]);

// The fields of a completed record, in device units.
struct CollectorFields {
  uint8_t station = 0;    // completed byte 1
  uint8_t stylus = 0;     // completed byte 2
  int16_t position[3] = {0, 0, 0};
  int16_t quat_wxyz[4] = {0, 0, 0, 0};
};

// Decodes a record as received (completing it first).
CollectorFields decode_collector_record(const uint8_t record[kCollectorRecordLength]);

// Builds the 20 bytes of a record: `sync` (bit 7 forced on) first, data
// bytes with bit 7 cleared and moved to the collectors.
std::string encode_collector_record(const CollectorFields &fields, uint8_t sync = 0x80);

}  // namespace dulo_polhemus

namespace dulo_isotrak {

constexpr int kMaxStations = 2;
constexpr int kStatusLength = 21;  // bytes of the answer to "S"
// Metres per position step: 1.6632 m in 32767 steps.
constexpr double kMetresPerStep = 1.6632 / 32767;

// Reset bytes of attempt `attempt` (0 for the first; negative counts as 0):
// "c"; CR "c"; then CR ^Y "c".
std::string reset_bytes(int attempt);

// The status answer is good when all 21 bytes came and the first is '2'.
bool status_is_good(const uint8_t *buf, size_t len);
// A good status answer.
std::string status_answer();

// A decoded record.
struct Record {
  int station_index = 0;  // completed byte 1 - '1'
  char stylus = 0;        // completed byte 2
  double position[3] = {0, 0, 0};        // metres
  double orientation[4] = {0, 0, 0, 1};  // x, y, z, w
};

// Decodes a record as received. Its framing (sync, stray sync bytes) and its
// station are the caller's to check.
Record decode_record(const uint8_t record[dulo_polhemus::kCollectorRecordLength]);

// Station byte (completed) to index; true when it is '1' ... station_count.
bool station_ok(uint8_t station, int station_count);

}  // namespace dulo_isotrak

#endif
