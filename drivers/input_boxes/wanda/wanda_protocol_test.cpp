/*
 * Checks decode_packet on hand-built bytes for sign, scaling, clamping and button bits, and that
 * encoded packets for a grid of readings decode to the clamped expected channels.
 */
#include "drivers/input_boxes/wanda/wanda_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_wanda;

TEST(WandaProtocol, PacketsDecodeWithClampAndButtons) {
  struct Case {
    uint8_t b0, b1, b2;
    double ch0, ch1;
    int button0, button2;
  } cases[] = {
      {0x40, 0x22, 0x00, -1.0, 0.0, 0, 0},          // x = 34
      {0x40, 0x11, 0x00, -0.5, 0.0, 0, 0},          // x = 17
      {0x41, 0x24, 0x00, -1.0, 0.0, 0, 0},          // x = 100: clamped
      {0x43, 0x3F, 0x00, 1.0 / 34, 0.0, 0, 0},      // x = -1
      {0x42, 0x00, 0x00, 1.0, 0.0, 0, 0},           // x = -128: clamped
      {0x40, 0x00, 0x11, 0.0, 0.5, 0, 0},           // y = 17
      {0x4C, 0x00, 0x3E, 0.0, -2.0 / 34, 0, 0},     // y = -2
      {0x70, 0x00, 0x00, 0.0, 0.0, 1, 1},
      {0x50, 0x00, 0x00, 0.0, 0.0, 1, 0},
      {0x60, 0x00, 0x00, 0.0, 0.0, 0, 1},
  };
  for (const Case &c : cases) {
    const Packet p = decode_packet(c.b0, c.b1, c.b2);
    EXPECT_DOUBLE_EQ(p.channel0, c.ch0) << std::hex << int(c.b0) << " " << int(c.b1);
    EXPECT_DOUBLE_EQ(p.channel1, c.ch1) << std::hex << int(c.b0) << " " << int(c.b2);
    EXPECT_EQ(p.button0, c.button0);
    EXPECT_EQ(p.button2, c.button2);
  }
  EXPECT_EQ(decode_middle(0x20), 1);
  EXPECT_EQ(decode_middle(0x00), 0);
}

TEST(WandaProtocol, EncoderRoundTrip) {
  // -128 and 127 lie beyond 34 counts, so the round trip also exercises clamping; size 4 is the
  // three packet bytes plus the middle byte.
  for (int x : {-128, -34, -1, 0, 5, 34, 127}) {
    for (int y : {-128, -3, 0, 17, 127}) {
      const std::string p = encode_packet(x, y, true, true, false, true);
      ASSERT_EQ(p.size(), 4u);
      EXPECT_TRUE(is_first_byte(static_cast<uint8_t>(p[0])));
      // Bytes 1 to 3 must lack bit 6, since the driver treats a byte with it as the start of a
      // packet.
      for (int i = 1; i < 4; ++i) EXPECT_FALSE(is_first_byte(static_cast<uint8_t>(p[i])));
      const Packet d = decode_packet(p[0], p[1], p[2]);
      // The expected values apply the same sign flip on x and the same clamp as the decoder.
      double want0 = -x / 34.0, want1 = y / 34.0;
      want0 = want0 > 1 ? 1 : want0 < -1 ? -1 : want0;
      want1 = want1 > 1 ? 1 : want1 < -1 ? -1 : want1;
      EXPECT_DOUBLE_EQ(d.channel0, want0);
      EXPECT_DOUBLE_EQ(d.channel1, want1);
      EXPECT_EQ(d.button0, 1);
      EXPECT_EQ(d.button2, 0);
      EXPECT_EQ(decode_middle(p[3]), 1);
    }
  }
}

}  // namespace
