/*
 * Checks the protocol functions against hand-worked bytes and by round trip. Each value packet is
 * encoded from one RawHead, checked for length and checksum, and decoded back to the channels the
 * header lists.
 */
#include "drivers/input_boxes/radamec/radamec_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dulo_radamec;

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(RadamecProtocol, Checksums) {
  const uint8_t a4[] = {0xA4, 0x01, 0x02};
  EXPECT_EQ(compute_crc(a4, 3), 0x99);
  // With no bytes the sum is zero, so the checksum is 0x40 itself.
  EXPECT_EQ(compute_crc(a4, 0), 0x40);
  EXPECT_EQ(reset_commands(0xFF), std::string("\xA4\xFF\x02\x9B\xA4\xFF\x01\x9C", 8));
  EXPECT_EQ(reset_commands(-1), reset_commands(0xFF));
  EXPECT_TRUE(packet_ok(u8(std::string("\xA4\x01\x02\x99", 4)), 4));
  EXPECT_FALSE(packet_ok(u8(std::string("\xA4\x01\x02\x98", 4)), 4));
  // All the bytes of a good packet add up to 0x40.
  const std::string p = encode_packet(0xA2, 7, RawHead{});
  uint8_t sum = 0;
  for (char c : p) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  EXPECT_EQ(sum, 0x40);
}

TEST(RadamecProtocol, LengthsByType) {
  const int want[] = {15, 18, 30, 18, 4, 5, 26};
  for (int t = 0; t < 7; ++t) EXPECT_EQ(packet_length(static_cast<uint8_t>(0xA0 + t)), want[t]);
  for (int b : {0x00, 0x9F, 0xA7, 0xFF}) EXPECT_EQ(packet_length(static_cast<uint8_t>(b)), 0);
}

TEST(RadamecProtocol, Conversions) {
  struct Case {
    uint8_t b[3];
    double pan;
  };
  // 08 03 83 is 525187, which is 900 above 524287 and so gives 1.0. 07 FF FF is exactly 524287 and
  // gives 0. The last two cases are the ends of the negative and positive range.
  const Case cases[] = {{{0x08, 0x03, 0x83}, 1.0},
                        {{0x07, 0xFF, 0xFF}, 0.0},
                        {{0x00, 0x00, 0x00}, -524287 / 900.0},
                        {{0xFF, 0xFF, 0xFF}, (16777215 - 524287) / 900.0}};
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(int_to_pan(convert_24bit_unsigned(c.b)), c.pan);
  EXPECT_NEAR(int_to_pan(0), -582.541, 1e-3);
  const uint8_t b16[2] = {0x12, 0x34};
  EXPECT_EQ(convert_16bit_unsigned(b16), 0x1234);
  EXPECT_DOUBLE_EQ(int_to_X(2, 0x8000), 0.0025);
  EXPECT_DOUBLE_EQ(int_to_orientation(9000), 90.0);
}

TEST(RadamecProtocol, ChannelsOfEachPacketType) {
  RawHead h;
  h.pan = 0x080383;   // +1
  h.tilt = 0x07FFFF;  // 0
  h.zoom = 0x010203;
  h.focus = 0xFFFFFF;
  h.height = 42;
  h.x_integer = 2;
  h.x_fraction = 0x4000;
  h.y_integer = 65535;
  h.y_fraction = 0;
  h.orientation = 12345;
  struct Case {
    uint8_t type;
    int channels;
    double values[8];
  };
  // For 0xA2, X is 2 + 0x4000/65536 = 2.25 thousandths, so 0.00225. Y is 65535 thousandths, so
  // 65.535. Orientation is 12345 hundredths, so 123.45.
  const Case cases[] = {
      {0xA0, 4, {1, 0, 0x010203, 0xFFFFFF}},
      {0xA1, 5, {1, 0, 0x010203, 0xFFFFFF, 42}},
      {0xA2, 8, {1, 0, 0x010203, 0xFFFFFF, 42, 0.00225, 65.535, 123.45}},
      // 0xA6: the planar coordinates in whole thousandths.
      {0xA6, 8, {1, 0, 0x010203, 0xFFFFFF, 42, 0.002, 65.535, 123.45}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const std::string p = encode_packet(c.type, 3, h);
    // Size and checksum are checked before decoding, so a failed decode points at the field layout
    // and not at the framing.
    ASSERT_EQ(static_cast<int>(p.size()), packet_length(c.type));
    ASSERT_TRUE(packet_ok(u8(p), p.size()));
    double v[8] = {};
    ASSERT_EQ(decode_channels(u8(p), v), c.channels);
    for (int i = 0; i < c.channels; ++i) EXPECT_NEAR(v[i], c.values[i], 1e-9) << i;
  }
  // The types with no channels decode to 0, even though encode_packet gives them well-formed
  // packets.
  for (uint8_t t : {0xA3, 0xA4, 0xA5}) {
    double v[8] = {};
    EXPECT_EQ(decode_channels(u8(encode_packet(t, 1, h)), v), 0);
  }
}

}  // namespace
