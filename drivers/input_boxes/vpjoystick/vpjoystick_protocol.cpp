/*
 * Maps between a packet's 16-bit button word and per-button pressed flags, one mask bit per
 * button. For the masked bits, encoding and decoding undo each other.
 */
#include "drivers/input_boxes/vpjoystick/vpjoystick_protocol.h"

namespace dulo_vpjoystick {

const int kButtonMasks[kButtons] = {0x1000, 0x0100, 0x0001, 0x0200, 0x0800, 0x0002, 0x0400, 0x0004};

void decode_packet(const uint8_t packet[kPacketLength], unsigned char states[kButtons]) {
  // The sync byte packet[0] and the last byte packet[3] are not read.
  const int word = (packet[1] << 8) | packet[2];
  for (int i = 0; i < kButtons; ++i) states[i] = (word & kButtonMasks[i]) ? 0 : 1;
}

std::string encode_packet(const unsigned char states[kButtons]) {
  // Starting from all ones leaves released buttons and unmasked bits set.
  int word = 0xFFFF;
  for (int i = 0; i < kButtons; ++i) {
    if (states[i]) word &= ~kButtonMasks[i];
  }
  std::string p;
  p.push_back(static_cast<char>(kSync));
  p.push_back(static_cast<char>((word >> 8) & 0xFF));
  p.push_back(static_cast<char>(word & 0xFF));
  // The fourth byte is always zero.
  p.push_back('\0');
  return p;
}

}  // namespace dulo_vpjoystick
