/*
 * Translates between plotter bytes and counts. Graphic-input replies and move frames each spread a
 * 12-bit count over two 5-bit fields and one 2-bit field, with marker bits in every byte. The
 * metre conversions go through the count scale; metres_to_counts floors and clamps, and
 * counts_to_metres rounds to single precision.
 */
#include "drivers/instruments/tek4662/tek4662_protocol.h"

#include <cmath>

namespace dulo_tek {

// Bit 7 and each byte's low bits outside the fields are ignored. For example, b0 0x3F, b2 0x3F and
// b4 0x38 give x = 31<<7 | 31<<2 | 3 = 4095.
bool decode_gin(const uint8_t *reply, int *x, int *y) {
  for (size_t i = 0; i + 1 < kGinReplyLength; ++i) {
    if ((reply[i] & 0x60) != 0x20) return false;
  }
  if ((reply[6] & 0x60) != 0x40) return false;
  *x = ((reply[0] & 0x1F) << 7) | ((reply[2] & 0x1F) << 2) | ((reply[4] >> 3) & 3);
  *y = ((reply[1] & 0x1F) << 7) | ((reply[3] & 0x1F) << 2) | ((reply[5] >> 3) & 3);
  return true;
}

double counts_to_metres(int counts) {
  // The quotient is rounded to float and widened again, so 4095 gives 0.38100001215934753, not
  // 0.381.
  return static_cast<double>(static_cast<float>(counts / kCountsPerMetre));
}

int metres_to_counts(double metres) {
  const double counts = std::floor(metres * kCountsPerMetre);
  // The negated test catches both negative values and NaN. For example, 0.1 m becomes
  // floor(1074.8) = 1074.
  if (!(counts >= 0)) return 0;
  return counts > kMaxCount ? kMaxCount : static_cast<int>(counts);
}

// There is no range check: bits above the twelfth are masked off. Frame byte 2 carries y's low two
// bits in bits 2-3 and x's in bits 0-1.
void move_frame(int x, int y, uint8_t *frame) {
  frame[0] = kMoveStart;
  frame[1] = static_cast<uint8_t>(0x20 | ((y >> 7) & 0x1F));
  frame[2] = static_cast<uint8_t>(0x60 | ((y << 2) & 0x0C) | (x & 3));
  frame[3] = static_cast<uint8_t>(0x60 | ((y >> 2) & 0x1F));
  frame[4] = static_cast<uint8_t>(0x20 | ((x >> 7) & 0x1F));
  frame[5] = static_cast<uint8_t>(0x40 | ((x >> 2) & 0x1F));
}

void encode_gin(int x, int y, uint8_t *reply) {
  reply[0] = static_cast<uint8_t>(0x20 | ((x >> 7) & 0x1F));
  reply[1] = static_cast<uint8_t>(0x20 | ((y >> 7) & 0x1F));
  reply[2] = static_cast<uint8_t>(0x20 | ((x >> 2) & 0x1F));
  reply[3] = static_cast<uint8_t>(0x20 | ((y >> 2) & 0x1F));
  reply[4] = static_cast<uint8_t>(0x20 | ((x & 3) << 3));
  reply[5] = static_cast<uint8_t>(0x20 | ((y & 3) << 3));
  reply[6] = 0x40;
}

bool decode_move_frame(const uint8_t *frame, int *x, int *y) {
  // Byte 2 is checked with mask 0xF0, leaving its four low bits free for the two 2-bit fields.
  if (frame[0] != kMoveStart || (frame[1] & 0xE0) != 0x20 || (frame[2] & 0xF0) != 0x60 ||
      (frame[3] & 0xE0) != 0x60 || (frame[4] & 0xE0) != 0x20 || (frame[5] & 0xE0) != 0x40) {
    return false;
  }
  *y = ((frame[1] & 0x1F) << 7) | ((frame[3] & 0x1F) << 2) | ((frame[2] >> 2) & 3);
  *x = ((frame[4] & 0x1F) << 7) | ((frame[5] & 0x1F) << 2) | (frame[2] & 3);
  return true;
}

}  // namespace dulo_tek
