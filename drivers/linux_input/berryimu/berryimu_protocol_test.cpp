/*
 * Pins the BerryIMU scales to their double values, checks the decoders on signed little-endian
 * bytes, and checks the board table's writes and polls.
 */
#include "drivers/linux_input/berryimu/berryimu_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_berryimu;

// The expected values are the header's products computed in double: 0.000732 * 9.80665 and 0.070 *
// pi / 180.
TEST(BerryIMUProtocol, ScalesAreComputedInDouble) {
  EXPECT_DOUBLE_EQ(kAccScale, 0.007178467799999999);
  EXPECT_DOUBLE_EQ(kGyroScale, 0.0012217304763960308);
  EXPECT_DOUBLE_EQ(kMagScale, 0.00048);
}

// The cases cover the signed extremes: FF FF is -1, 00 80 is -32768 and FF 7F is 32767. For the
// magnetometer, 10 27 is 10000 and F0 D8 is -10000. The loop's expectations use the scale
// constants themselves. The two EXPECT_NEAR checks afterwards pin absolute numbers: 4096 counts is
// about 29.40 m/s^2, and -1000 gyro counts is about -1.2217 rad/s.
TEST(BerryIMUProtocol, AxesAreSignedLittleEndian) {
  struct Case {
    void (*decode)(const uint8_t *, double *);
    uint8_t bytes[6];
    double axes[3];
  } cases[] = {
      {decode_acc, {0x00, 0x10, 0, 0, 0, 0}, {4096 * kAccScale, 0, 0}},  // about 29.40 m/s^2
      {decode_acc, {0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F}, {-kAccScale, -32768 * kAccScale, 32767 * kAccScale}},
      {decode_gyro, {0x18, 0xFC, 0x01, 0x00, 0, 0}, {-1000 * kGyroScale, kGyroScale, 0}},
      {decode_mag, {0x10, 0x27, 0xF0, 0xD8, 0x00, 0x01}, {10000 * kMagScale, -10000 * kMagScale, 256 * kMagScale}},
  };
  for (const Case &c : cases) {
    double axes[3];
    c.decode(c.bytes, axes);
    for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(axes[a], c.axes[a]) << a;
  }
  double axes[3];
  decode_acc(cases[0].bytes, axes);
  EXPECT_NEAR(axes[0], 29.40, 0.005);
  decode_gyro(cases[2].bytes, axes);
  EXPECT_NEAR(axes[0], -1.2217, 0.00005);
}

// The ASSERTs on the counts keep the loop and the index 2 inside the table. The magnetometer poll
// is told apart from the accelerometer's, at the same address, by command 0x88.
TEST(BerryIMUProtocol, TheBoardTable) {
  const dulo_input::BoardTable &b = board();
  ASSERT_EQ(b.write_count, 7);
  const int expected[7][3] = {{0x1E, 0x20, 0x67}, {0x1E, 0x21, 0x20}, {0x6A, 0x20, 0x0F},
                              {0x6A, 0x23, 0x30}, {0x1E, 0x24, 0xF0}, {0x1E, 0x25, 0x60},
                              {0x1E, 0x26, 0x00}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(b.writes[i].address, expected[i][0]) << i;
    EXPECT_EQ(b.writes[i].reg, expected[i][1]) << i;
    EXPECT_EQ(b.writes[i].value, expected[i][2]) << i;
  }
  ASSERT_EQ(b.poll_count, 3);
  EXPECT_EQ(b.polls[0].address, 0x1E);
  EXPECT_EQ(b.polls[0].command, 0xA8);
  EXPECT_EQ(b.polls[1].address, 0x6A);
  EXPECT_EQ(b.polls[1].first_channel, 3);
  EXPECT_EQ(b.polls[2].command, 0x88);
  EXPECT_EQ(b.polls[2].first_channel, 6);
}

}  // namespace
