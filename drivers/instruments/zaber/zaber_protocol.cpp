/*
 * Turns packets into their six bytes and back, sorts reply commands by meaning, and converts
 * client values into move data words.
 */
#include "drivers/instruments/zaber/zaber_protocol.h"

#include <cstdint>

#include "drivers/instruments/analog_output_requests.h"

namespace dulo_zaber {

void encode(const Packet &p, uint8_t out[kPacketSize]) {
  // Shifting the unsigned copy keeps negative data well defined: -1 becomes bytes ff ff ff ff.
  const uint32_t d = static_cast<uint32_t>(p.data);
  out[0] = p.unit;
  out[1] = p.command;
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(d >> (8 * i));
}

std::string encode(const Packet &p) {
  uint8_t bytes[kPacketSize];
  encode(p, bytes);
  return std::string(reinterpret_cast<const char *>(bytes), kPacketSize);
}

int32_t data_of(const uint8_t bytes[4]) {
  uint32_t d = 0;
  // Reading from byte 3 down leaves the first byte lowest: c4 09 00 00 gives 0x09C4, 2500.
  for (int i = 3; i >= 0; --i) d = (d << 8) | bytes[i];
  return static_cast<int32_t>(d);
}

Packet decode(const uint8_t bytes[kPacketSize]) {
  Packet p;
  p.unit = bytes[0];
  p.command = bytes[1];
  p.data = data_of(bytes + 2);
  return p;
}

Reply classify(uint8_t command) {
  switch (command) {
    case kHome:
    case kMoveTracking:
    case kMoveAbsolute:
    case kStop:
      return Reply::kPosition;
    case kError:
      return Reply::kOutOfRange;
    default:
      return Reply::kOther;
  }
}

bool move_data(double value, int32_t *data) {
  int64_t v = 0;
  // Scale 1.0 with the int32 bounds; on failure *data is left unwritten.
  if (!dulo_scaled_integer(value, 1.0, INT32_MIN, INT32_MAX, &v)) return false;
  *data = static_cast<int32_t>(v);
  return true;
}

}  // namespace dulo_zaber
