/*
 * Checks the mouse's byte protocol on its own: unpacking the 7-bit groups, records sent through
 * encode_record() and back through decode_record(), the axis each angle turns about, the self-test
 * bits, and the filtering command bytes.
 */
#include "drivers/trackers/mouse3d/mouse3d_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace dulo_mouse3d;

// Views a string's bytes as the uint8_t pointer that the decoders take.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(Mouse3DProtocol, TwentyOneBitValues) {
  struct Case {
    uint8_t b[3];
    int32_t want;
  };
  // The last case ignores bit 7 of every byte: 0x01 << 7 | 0x7F = 255.
  const Case cases[] = {
      {{0x40, 0x00, 0x00}, -1048576},  // the most negative
      {{0x3F, 0x7F, 0x7F}, 1048575},
      {{0x7F, 0x7F, 0x7F}, -1},
      {{0x00, 0x00, 0x01}, 1},
      {{0x80, 0x81, 0xFF}, (1 << 7) + 0x7F},  // bit 7 carries nothing
  };
  for (const Case &c : cases) EXPECT_EQ(value21(c.b), c.want);
  const uint8_t b14[2] = {0x7F, 0x7F};
  EXPECT_EQ(value14(b14), 16383);
}

TEST(Mouse3DProtocol, RecordsDecode) {
  // x 1000, device y -2000 (reported +2000), z 3000 thousandths of an inch.
  const std::string r = encode_record(0x11, 1000, -2000, 3000, 0, 0, 14400);
  ASSERT_EQ(r.size(), 16u);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(static_cast<uint8_t>(r[i]) & 0x80, 0);
  const Record d = decode_record(u8(r));
  EXPECT_TRUE(d.pose_valid);
  EXPECT_EQ(d.raw[0], 1000);
  EXPECT_EQ(d.raw[1], 2000);
  EXPECT_EQ(d.raw[2], 3000);
  EXPECT_EQ(d.position[0], static_cast<float>(0.0254));
  EXPECT_EQ(d.position[1], static_cast<float>(0.0508));
  EXPECT_EQ(d.position[2], static_cast<float>(0.0762));
  EXPECT_NE(d.buttons[0], 0);  // status bit 4
  EXPECT_EQ(d.buttons[1], 0);
  EXPECT_EQ(d.buttons[3], 0);
  EXPECT_NE(d.buttons[4], 0);  // status bit 0
  EXPECT_EQ(d.angles_deg[2], 0.0);  // 360 - 14400/40

  // Status 0x30: no pose, button 0 pressed.
  const Record n = decode_record(u8(encode_record(0x30, 5, 5, 5, 0, 0, 0)));
  EXPECT_FALSE(n.pose_valid);
  EXPECT_NE(n.buttons[0], 0);
  for (int i = 1; i < kButtons; ++i) EXPECT_EQ(n.buttons[i], 0);
  // Angle C of 0 is 360 degrees: a full turn, w = -1.
  EXPECT_EQ(n.angles_deg[2], 360.0);
  // A 360 degree C gives a half angle of 180 degrees; cos is -1, and every other factor is 1 or 0.
  EXPECT_NEAR(n.orientation[3], -1, 1e-6);
}

TEST(Mouse3DProtocol, EachAngleTurnsAboutItsAxis) {
  const double h = std::sqrt(0.5);
  struct Case {
    double a, b, c;
    double q[4];
  };
  // Quaternions in x, y, z, w order: A turns about x, B about z and C about y.
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0, 1}},     {90, 0, 0, {h, 0, 0, h}},
      {0, 90, 0, {0, 0, h, h}},    {0, 0, 90, {0, h, 0, h}},
  };
  for (const Case &c : cases) {
    double q[4];
    orientation_of(c.a, c.b, c.c, q);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.q[i], 1e-6) << c.a << " " << c.b << " " << c.c;
  }
  // Angle bytes: 3600/40 = 90 degrees of A.
  const Record r = decode_record(u8(encode_record(0, 0, 0, 0, 3600, 0, 14400)));
  EXPECT_EQ(r.angles_deg[0], 90.0);
  EXPECT_NEAR(r.orientation[0], h, 1e-6);
}

TEST(Mouse3DProtocol, SelfTestAndFilteringCommand) {
  uint8_t answer[2] = {0x3F, 0x01};
  EXPECT_TRUE(self_test_passed(answer));
  answer[1] = 0x03;  // bits outside the tests do not matter
  EXPECT_TRUE(self_test_passed(answer));
  // Clears each of the six test bits of byte 0 and the single bit of byte 1, one at a time; each
  // must fail the check.
  for (int byte = 0; byte < 2; ++byte) {
    for (int bit = 0; bit < (byte == 0 ? 6 : 1); ++bit) {
      uint8_t bad[2] = {0x3F, 0x01};
      bad[byte] = static_cast<uint8_t>(bad[byte] & ~(1 << bit));
      EXPECT_FALSE(self_test_passed(bad)) << byte << ":" << bit;
    }
  }
  EXPECT_EQ(filtering_command(4), std::string("*$\x02\x07\x04", 5));
  EXPECT_EQ(self_test_answer(), std::string("\x3F\x01", 2));
}

}  // namespace
