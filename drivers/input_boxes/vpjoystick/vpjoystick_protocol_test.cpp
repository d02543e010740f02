#include "drivers/input_boxes/vpjoystick/vpjoystick_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_vpjoystick;

TEST(VPJoystickProtocol, ButtonWordIsActiveLow) {
  struct Case {
    uint8_t b1, b2;
    unsigned pressed;  // bit i: button i
  } cases[] = {
      {0xEF, 0xFF, 0x01},  // bit 12 clear: button 0
      {0xFF, 0xFA, 0x84},  // bits 0 and 2 clear: buttons 2 and 7
      {0xFF, 0xFF, 0x00},
      {0xE0, 0xF8, 0xFF},  // every mask bit clear
      {0x00, 0x00, 0xFF},
      {0xFE, 0xFD, 0x22},  // bits 8 and 1: buttons 1 and 5
  };
  for (const Case &c : cases) {
    const uint8_t packet[4] = {kSync, c.b1, c.b2, 0x00};
    unsigned char states[kButtons];
    decode_packet(packet, states);
    unsigned got = 0;
    for (int i = 0; i < kButtons; ++i) got |= states[i] ? 1u << i : 0;
    EXPECT_EQ(got, c.pressed) << std::hex << int(c.b1) << " " << int(c.b2);
    const std::string again = encode_packet(states);
    unsigned char round[kButtons];
    decode_packet(reinterpret_cast<const uint8_t *>(again.data()), round);
    for (int i = 0; i < kButtons; ++i) EXPECT_EQ(round[i], states[i]);
  }
}

}  // namespace
