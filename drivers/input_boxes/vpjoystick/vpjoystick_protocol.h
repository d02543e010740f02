// The eight-button serial joystick: four-byte packets 0xFF b1 b2 x; the
// button word (b1 << 8) | b2 is active low, one bit per button; x is unused.
#ifndef DULO_DRIVERS_INPUT_BOXES_VPJOYSTICK_VPJOYSTICK_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_VPJOYSTICK_VPJOYSTICK_PROTOCOL_H

#include <cstdint>
#include <string>

namespace dulo_vpjoystick {

const int kButtons = 8;
const int kPacketLength = 4;
const uint8_t kSync = 0xFF;
// The bit of the button word for each button.
extern const int kButtonMasks[kButtons];

// Button states (1 pressed) from a complete packet.
void decode_packet(const uint8_t packet[kPacketLength], unsigned char states[kButtons]);
// Emulator side: the packet for these states.
std::string encode_packet(const unsigned char states[kButtons]);

}  // namespace dulo_vpjoystick

#endif
