/*
 * Implements the byte functions the driver and the emulator share. The driver judges the status
 * answer with status_result, then checks each record with check_record before decode_record turns
 * it into metres. The emulator builds its records with encode_record and its status answer with
 * status_answer.
 */
#include "drivers/trackers/dynasight/dynasight_protocol.h"

#include <cmath>

namespace dulo_dynasight {

namespace {

// Reads big-endian signed 16 bits: 0xFF 0x9C reads as 0xFF9C, which is -100.
int16_t value_at(const uint8_t *p) {
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

}  // namespace

int status_result(const uint8_t *answer, int count) {
  // A zero or negative count is -51. Eight bytes that fail the bit tests, or any other count, give
  // -1.
  if (count <= 0) return -51;
  if (count == kStatusAnswerLength && (answer[0] & 0x80) != 0 && (answer[1] & 0x80) != 0) return 0;
  return -1;
}

RecordCheck check_record(const uint8_t *r) {
  if (!is_status_byte(r[0]) || !is_status_byte(r[1])) return RecordCheck::kNoStatusBytes;
  // Checks the pairs at bytes 2, 4 and 6. A single status-like byte within a pair is a value.
  for (int i = 2; i < kRecordLength; i += 2) {
    if (is_status_byte(r[i]) && is_status_byte(r[i + 1])) return RecordCheck::kTwoStatusBytes;
  }
  // This runs after the pair checks, so a record with both faults is reported for its pair.
  if ((r[0] & 0x0C) != 0 && (r[1] & 0x02) != 0) return RecordCheck::kPassiveTarget;
  return RecordCheck::kOk;
}

bool decode_record(const uint8_t *r, double position[3]) {
  if ((r[0] & 0x80) == 0) return false;
  // Scaled by multiplying: shifting a negative value left is not defined.
  const double scale = static_cast<double>(1 << exponent_of(r[0])) * kMetresPerUnit;
  for (int i = 0; i < 3; ++i) position[i] = value_at(r + 2 + 2 * i) * scale;
  return true;
}

std::string encode_record(const double position[3], uint8_t status_extra, uint8_t second) {
  static const int kExponents[] = {0, 1, 4, 5};
  double units[3];
  double largest = 0;
  for (int i = 0; i < 3; ++i) {
    units[i] = std::isfinite(position[i]) ? position[i] / kMetresPerUnit : 0;
    largest = std::fmax(largest, std::fabs(units[i]));
  }
  // 2.0 m is 40000 units, which is over 32767 at exponent 0 but 20000 at exponent 1, so exponent 1
  // is chosen. Exponent 5 stays when even 32 is not enough, and the values are then clamped.
  int exponent = 5;
  for (int e : kExponents) {
    if (largest / (1 << e) <= 32767) {
      exponent = e;
      break;
    }
  }
  std::string out(kRecordLength, '\0');
  // Exponents 0, 1, 4 and 5 make byte 0 0x80, 0x81, 0x82 and 0x83.
  out[0] = static_cast<char>(0x80 | (exponent & 1) | ((exponent >> 2) << 1) | (status_extra & 0x0C));
  out[1] = static_cast<char>(second);
  for (int i = 0; i < 3; ++i) {
    double v = std::round(units[i] / (1 << exponent));
    v = std::fmax(-32768, std::fmin(32767, v));
    const uint16_t raw = static_cast<uint16_t>(static_cast<int16_t>(v));
    uint8_t hi = static_cast<uint8_t>(raw >> 8);
    uint8_t lo = static_cast<uint8_t>(raw & 0xFF);
    // 0x7F is not a status byte, so the pair passes; the value shifts by 1 to 16 raw units.
    if (is_status_byte(hi) && is_status_byte(lo)) lo = 0x7F;
    out[2 + 2 * i] = static_cast<char>(hi);
    out[3 + 2 * i] = static_cast<char>(lo);
  }
  return out;
}

std::string status_answer() { return std::string("\x80\x80\x01\x02\x03\x04\x05\x06", 8); }

}  // namespace dulo_dynasight
