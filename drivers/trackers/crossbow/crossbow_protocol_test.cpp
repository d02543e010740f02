/*
 * Tests the protocol functions by encoding with the emulator's encoders and reading back with the
 * driver's decoders, so each round trip checks both sides against the same layout.
 */
#include "drivers/trackers/crossbow/crossbow_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace dulo_crossbow;

// Lets tests pass a std::string of wire bytes to the functions that take byte pointers.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

Packet packet_of(const std::string &bytes) {
  Packet p;
  unbuffer_packet(&p, u8(bytes));
  return p;
}

TEST(CrossbowProtocol, PacketsRoundTripAndScale) {
  const int16_t accel[3] = {16384, -16384, 0};
  // Roll 8192 is 45 degrees and yaw -32768 is -150 deg/s at a 100 deg/s range. Acceleration 16384
  // is 1.5 g at a 2 g range, since the scale is 1.5 times the range.
  const std::string bytes = encode_packet(8192, 0, -32768, accel);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xAA);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x55);
  const Packet p = packet_of(bytes);
  EXPECT_EQ(validate_packet(p), PacketCheck::kOk);
  EXPECT_EQ(p.words[11], packet_checksum(u8(bytes)));

  const Sample s = decode_packet(p, 2.0f, 100.0f);
  EXPECT_EQ(s.roll_deg, 45.0);
  EXPECT_EQ(s.pitch_deg, 0.0);
  EXPECT_EQ(s.yaw_rate_dps, -150.0);  // 1.5 x the rate range
  // 2 g range: raw 16 384 is 1.5 g, 14.709975 m/s^2.
  EXPECT_EQ(s.accel_g[0], 1.5);
  EXPECT_NEAR(s.accel_g[0] * kStandardGravity, 14.709975, 1e-9);
  EXPECT_EQ(s.accel_g[1], -1.5);
  EXPECT_EQ(s.accel_g[2], 0.0);
}

TEST(CrossbowProtocol, RollOf45DegreesIsAQuarterTurnHalved) {
  double q[4];
  quat_from_roll_pitch(q, 45 * kDegreesToRadians, 0);
  const double h = 22.5 * kDegreesToRadians;
  EXPECT_NEAR(q[0], 0, 1e-15);
  EXPECT_DOUBLE_EQ(q[1], std::sin(h));
  EXPECT_NEAR(q[2], 0, 1e-15);
  EXPECT_DOUBLE_EQ(q[3], std::cos(h));
  quat_from_roll_pitch(q, 0, 90 * kDegreesToRadians);
  EXPECT_DOUBLE_EQ(q[0], std::sin(M_PI / 4));
  EXPECT_NEAR(q[1], 0, 1e-15);
  EXPECT_DOUBLE_EQ(q[3], std::cos(M_PI / 4));
  EXPECT_EQ(convert_scalar(-32768, 180.0f), -180.0f);
  EXPECT_EQ(convert_scalar(16384, 3.0f), 1.5f);
}

TEST(CrossbowProtocol, BadHeadersAndChecksumsAreRejected) {
  const int16_t accel[3] = {1, 2, 3};
  std::string bytes = encode_packet(100, -100, 5, accel);
  uint16_t computed = 0;

  std::string bad = bytes;
  // Changing only the stored checksum leaves the computed sum equal to the good packet's.
  bad[23] = static_cast<char>(bad[23] + 1);
  EXPECT_EQ(validate_packet(packet_of(bad), &computed), PacketCheck::kBadChecksum);
  EXPECT_EQ(computed, packet_checksum(u8(bytes)));

  bad = bytes;
  bad[5] = static_cast<char>(bad[5] ^ 0x10);  // a data byte, not the checksum
  EXPECT_EQ(validate_packet(packet_of(bad), &computed), PacketCheck::kBadChecksum);
  // Here the computed sum follows the corrupted data, while the stored word still holds the old
  // sum.
  EXPECT_EQ(computed, packet_checksum(u8(bad)));

  bad = bytes;
  bad[1] = 0x54;
  // The header is checked first, so this gives kBadHeader even though the checksum still matches
  // the unchanged data bytes.
  EXPECT_EQ(validate_packet(packet_of(bad)), PacketCheck::kBadHeader);

  // The sum wraps at 16 bits.
  const int16_t big[3] = {-1, -1, -1};
  EXPECT_EQ(validate_packet(packet_of(encode_packet(-1, -1, -1, big))), PacketCheck::kOk);
}

TEST(CrossbowProtocol, IdentAnswers) {
  uint32_t serial = 0;
  const std::string good = encode_ident(0xDEADBEEF);
  ASSERT_EQ(check_ident(u8(good), &serial), IdentCheck::kOk);
  EXPECT_EQ(serial, 0xDEADBEEFu);
  EXPECT_EQ(static_cast<uint8_t>(good[6]), static_cast<uint8_t>(0xDE + 0xAD + 0xBE + 0xEF));
  struct Case {
    int at;
    char value;
    IdentCheck want;
  };
  // Changing framing byte 0, 1 or 7 fails framing; changing the checksum byte or a serial byte
  // fails the sum.
  const Case cases[] = {{0, 'h', IdentCheck::kBadFraming},
                        {1, 0x7F, IdentCheck::kBadFraming},
                        {7, 0x00, IdentCheck::kBadFraming},
                        {6, 0x00, IdentCheck::kBadChecksum},
                        {3, 0x00, IdentCheck::kBadChecksum}};
  for (const Case &c : cases) {
    std::string bad = good;
    bad[c.at] = c.value;
    // A sentinel that must survive each failed check, since check_ident writes the serial only on
    // success.
    serial = 7;
    EXPECT_EQ(check_ident(u8(bad), &serial), c.want) << "byte " << c.at;
    EXPECT_EQ(serial, 7u);
  }
}

}  // namespace
