/*
 * Round-trips frames through encode_frame and decode_frame for several digital bytes. It checks
 * frame size, sync byte, channel values and the active-low buttons, then checks that complement
 * swaps the two sync bytes.
 */
#include "drivers/input_boxes/tng3/tng3_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_tng3;

TEST(Tng3Protocol, FramesAndActiveLowButtons) {
  struct Case {
    uint8_t digital;
    unsigned pressed;  // bit i: button i
  } cases[] = {{0xFE, 0x01}, {0xFF, 0x00}, {0x00, 0xFF}, {0x7F, 0x80}, {0xA5, 0x5A}};
  const uint8_t analog[kMaxChannels] = {0x80, 0, 255, 1, 2, 3, 4, 127};
  for (const Case &c : cases) {
    const std::string f = encode_frame(0xAA, analog, c.digital);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0xAA);
    double values[kMaxChannels];
    unsigned char buttons[kMaxButtons];
    // decode_frame takes only the bytes after the sync byte, so + 1 skips it.
    decode_frame(reinterpret_cast<const uint8_t *>(f.data()) + 1, values, buttons);
    EXPECT_EQ(values[0], 128.0);
    EXPECT_EQ(values[2], 255.0);
    EXPECT_EQ(values[7], 127.0);
    unsigned got = 0;
    for (int i = 0; i < kMaxButtons; ++i) got |= buttons[i] ? 1u << i : 0;
    EXPECT_EQ(got, c.pressed) << std::hex << int(c.digital);
  }
  EXPECT_EQ(complement(0x55), 0xAA);
  EXPECT_EQ(complement(0xAA), 0x55);
}

}  // namespace
