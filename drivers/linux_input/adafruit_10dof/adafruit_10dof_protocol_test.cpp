/*
 * Checks the Adafruit decoders on edge-case bytes, and checks the table's writes and polls against
 * the exact values the driver must send.
 */
#include "drivers/linux_input/adafruit_10dof/adafruit_10dof_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_adafruit_10dof;

// Each axis is a little-endian pair. For decode_acc, F0 FF is -16 shifted to -1, 10 00 is 16
// shifted to 1, and 00 80 is -32768 shifted to -2048. For decode_gyro, 18 FC is -1000, left
// unshifted.
TEST(Adafruit10DOFProtocol, AxesAreTwosComplement) {
  struct Case {
    void (*decode)(const uint8_t *, double *);
    uint8_t bytes[6];
    double axes[3];
  } cases[] = {
      {decode_acc, {0xF0, 0xFF, 0x10, 0x00, 0x00, 0x80}, {-1, 1, -2048}},
      {decode_acc, {0xF0, 0x7F, 0x0F, 0x00, 0xFF, 0xFF}, {2047, 0, -1}},
      {decode_gyro, {0x18, 0xFC, 0xFF, 0x7F, 0x00, 0x80}, {-1000, 32767, -32768}},
      {decode_gyro, {0x01, 0x00, 0xFF, 0xFF, 0, 0}, {1, -1, 0}},
  };
  for (const Case &c : cases) {
    double axes[3];
    c.decode(c.bytes, axes);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(axes[a], c.axes[a]) << a;
  }
}

TEST(Adafruit10DOFProtocol, TheBoardTable) {
  const dulo_input::BoardTable &b = board();
  // ASSERT stops the test before the loop could index past a shorter table.
  ASSERT_EQ(b.write_count, 4);
  const int expected[4][3] = {{0x19, 0x20, 0x57}, {0x19, 0x23, 0x28}, {0x6B, 0x20, 0x57},
                              {0x6B, 0x23, 0x30}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.writes[i].address, expected[i][0]) << i;
    EXPECT_EQ(b.writes[i].reg, expected[i][1]) << i;
    EXPECT_EQ(b.writes[i].value, expected[i][2]) << i;
  }
  ASSERT_EQ(b.poll_count, 2);
  EXPECT_EQ(b.polls[0].address, 0x19);
  EXPECT_EQ(b.polls[0].first_channel, 0);
  EXPECT_EQ(b.polls[1].address, 0x6B);
  EXPECT_EQ(b.polls[1].command, 0xA8);
  EXPECT_EQ(b.polls[1].first_channel, 4);
}

}  // namespace
