/*
 * Checks the pure command-byte helpers against hand-worked bytes.
 */
#include "drivers/input_boxes/atmel/atmel_protocol.h"

#include <gtest/gtest.h>

namespace {

TEST(AtmelProtocol, CommandBytes) {
  EXPECT_EQ(getAddress(0), 0x80);
  EXPECT_EQ(getAddress(5), 0x8A);
  EXPECT_EQ(getAddress(63), 0xFE);
  EXPECT_EQ(getAddress(0x105), 0x18A);  // only the low byte changes
  EXPECT_EQ(register_invalid(63), 1);
  EXPECT_EQ(register_invalid(64), -1);
  EXPECT_EQ(register_invalid(0x105), 1);

  const struct {
    int value;
    int b0, b1;
  } table[] = {{200, 0x8B, 0x48}, {0, 0x8A, 0x00}, {127, 0x8A, 0x7F}, {128, 0x8B, 0x00}, {255, 0x8B, 0x7F}};
  for (const auto &row : table) {
    unsigned char cmd[2] = {0x8A, 0};
    EXPECT_EQ(setValue(cmd, row.value), row.b0) << row.value;
    EXPECT_EQ(cmd[0], row.b0) << row.value;
    EXPECT_EQ(cmd[1], row.b1) << row.value;
  }
}

TEST(AtmelProtocol, BitCommands) {
  unsigned char cmd[2] = {0x8A, 0x00};
  EXPECT_EQ(setBitCmd(cmd, 7, 1), 1);
  EXPECT_EQ(cmd[0], 0x8B);
  EXPECT_EQ(setBitCmd(cmd, 3, 1), 1);
  EXPECT_EQ(cmd[1], 0x08);
  EXPECT_EQ(setBitCmd(cmd, 7, 0), 1);
  EXPECT_EQ(cmd[0], 0x8A);
  EXPECT_EQ(setBitCmd(cmd, 3, 0), 1);
  EXPECT_EQ(cmd[1], 0x00);
  // A bit or state out of range is rejected with -11 before cmd is touched.
  EXPECT_EQ(setBitCmd(cmd, 8, 1), -11);
  EXPECT_EQ(setBitCmd(cmd, 2, 2), -11);
  EXPECT_EQ(PowToTwo(0), 1);
  EXPECT_EQ(PowToTwo(7), 128);
}

}  // namespace
