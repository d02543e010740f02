/*
 * Checks the protocol helpers without a serial line. It tries every channel and encoder count up
 * to the maxima against tables of expected bits and lengths, then checks the stream command bytes,
 * identification parsing and one data packet.
 */
#include "drivers/input_boxes/immersionbox/immersionbox_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace dulo_immersionbox {
namespace {

TEST(ImmersionBoxProtocol, CommandByteAndLengthOverChannelsAndEncoders) {
  // The tables are indexed by count: 1-2 channels share 0x04 and 4 bytes, 3-4 share 0x08 and 6,
  // and 5 or more share 0x0C and 10.
  const int analog_bits[kMaxChannels + 1] = {0, 4, 4, 8, 8, 12, 12, 12, 12};
  const int analog_bytes[kMaxChannels + 1] = {1, 4, 4, 6, 6, 10, 10, 10, 10};
  const int encoder_bits[kMaxEncoders + 1] = {0, 1, 1, 2, 2, 3, 3};
  const int encoder_bytes[kMaxEncoders + 1] = {0, 4, 4, 8, 8, 12, 12};
  for (int a = 0; a <= kMaxChannels; ++a) {
    for (int e = 0; e <= kMaxEncoders; ++e) {
      const uint8_t c = command_byte(a, e);
      EXPECT_EQ(c, analog_bits[a] | encoder_bits[e]) << a << " " << e;
      // The layout asked for is the one read: exactly 4 encoders take 8 bytes.
      EXPECT_EQ(packet_length(c), analog_bytes[a] + encoder_bytes[e]) << a << " " << e;
    }
  }
  // 2 channels and 3 encoders give 0x04 | 2, with 4 + 8 bytes.
  EXPECT_EQ(command_byte(2, 3), 0x06);
  EXPECT_EQ(packet_length(0x06), 12);
  EXPECT_EQ(command_byte(0, 0), 0x00);
  // With no channels and no encoders, the button byte still counts as one.
  EXPECT_EQ(packet_length(0x00), 1);
}

TEST(ImmersionBoxProtocol, StreamCommandAndIdentification) {
  const auto s = stream_command(0x06);
  EXPECT_EQ(s[0], 0xCF);
  EXPECT_EQ(s[1], 0x00);
  EXPECT_EQ(s[2], 0x0A);
  EXPECT_EQ(s[3], 0x06);
  // Everything after the command byte is zero.
  for (size_t i = 4; i < s.size(); ++i) EXPECT_EQ(s[i], 0) << i;

  std::string text;
  const std::string reply = identification_reply(CMD_GETMODL, "model X");
  EXPECT_TRUE(identification_text(CMD_GETMODL, reinterpret_cast<const uint8_t *>(reply.data()),
                                  reply.size(), &text));
  EXPECT_EQ(text, "model X");
  // The same reply checked against CMD_GETNAME fails, because its first byte is 0xCA, not 0xC8.
  EXPECT_FALSE(identification_text(CMD_GETNAME, reinterpret_cast<const uint8_t *>(reply.data()),
                                   reply.size(), &text));
  // 0x4A has 0xCA's low 7 bits but bit 7 clear, so it is rejected.
  const std::string clear_bit7 = std::string(1, '\x4A') + "model";
  EXPECT_FALSE(identification_text(CMD_GETMODL, reinterpret_cast<const uint8_t *>(clear_bit7.data()),
                                   clear_bit7.size(), &text));
  const std::string longer = std::string(1, '\xCA') + std::string(40, 'x');
  EXPECT_TRUE(identification_text(CMD_GETMODL, reinterpret_cast<const uint8_t *>(longer.data()),
                                  longer.size(), &text));
  // The 40 characters are cut to 31.
  EXPECT_EQ(text.size(), 31u);
  const std::string packet = data_packet(0x06, 0x05);
  // The packet is the header, the button byte and 11 more bytes, and its header is 0x06 | 0x80 =
  // 0x86.
  ASSERT_EQ(packet.size(), 13u);
  EXPECT_EQ(static_cast<uint8_t>(packet[0]), 0x86);
  EXPECT_EQ(packet[1], 0x05);
}

}  // namespace
}  // namespace dulo_immersionbox
