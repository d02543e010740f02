// Golden tables of the Tektronix plotter's graphic-input replies and move
// frames.
#include "drivers/instruments/tek4662/tek4662_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace dulo_tek;

// Gives uppercase two-digit hex separated by single spaces, the form of the MoveFrames table.
std::string hex(const uint8_t *b, size_t n) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", b[i]);
    out += two;
  }
  return out;
}

TEST(Tek4662Protocol, GinRepliesDecodeToCounts) {
  struct Case {
    const char *what;
    uint8_t reply[7];
    bool valid;
    int x, y;
  };
  // 0x35 in b1 gives y = 21<<7 + 31<<2 + 3 = 2815. Byte 6 of 0x5F still has 0x60 bits equal to
  // 0x40, and 0xB8 has them equal to 0x20, so both of those cases decode. 0x0D fails the check.
  const Case cases[] = {
      {"x 4095, y 2815", {0x3F, 0x35, 0x3F, 0x3F, 0x38, 0x38, 0x40}, true, 4095, 2815},
      {"the origin", {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x40}, true, 0, 0},
      {"pen status bits in the last byte", {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x5F}, true, 0, 0},
      {"last byte marked like the others", {0x3F, 0x35, 0x3F, 0x3F, 0x38, 0x38, 0x20}, false, 0, 0},
      {"a data byte marked as the last", {0x3F, 0x35, 0x40, 0x3F, 0x38, 0x38, 0x40}, false, 0, 0},
      {"a control byte", {0x3F, 0x35, 0x3F, 0x0D, 0x38, 0x38, 0x40}, false, 0, 0},
      {"bit 7 set", {0x3F, 0x35, 0x3F, 0x3F, 0xB8, 0x38, 0x40}, true, 4095, 2815},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int x = -1, y = -1;
    ASSERT_EQ(decode_gin(c.reply, &x, &y), c.valid);
    if (c.valid) {
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
    }
  }
}

TEST(Tek4662Protocol, CountsAreMetresInSinglePrecision) {
  EXPECT_EQ(counts_to_metres(4095), 0.38100001215934753);
  EXPECT_EQ(counts_to_metres(2815), 0.2619084119796753);
  EXPECT_EQ(counts_to_metres(0), 0.0);
  struct Case {
    double metres;
    int counts;
  };
  // 0.5 m is 5374 counts and 1e9 is far more, so both clamp to 4095. NaN and -0.1 give 0.
  const Case cases[] = {
      {0.381, 4095}, {0.254, 2730}, {0.1, 1074}, {0.0, 0},
      {-0.1, 0},     {1e9, 4095},   {std::nan(""), 0}, {0.5, 4095},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(metres_to_counts(c.metres), c.counts) << c.metres;
  }
}

TEST(Tek4662Protocol, MoveFrames) {
  struct Case {
    int x, y;
    const char *frame;
  };
  // For example, 1074 is 8<<7 + 12<<2 + 2, giving 0x28 and 0x6C for y, 0x6A for the shared byte,
  // and 0x28 and 0x4C for x.
  const Case cases[] = {
      {4095, 0, "1D 20 63 60 3F 5F"},
      {1074, 1074, "1D 28 6A 6C 28 4C"},
      {0, 0, "1D 20 60 60 20 40"},
      {4095, 2730, "1D 35 6B 6A 3F 5F"},
  };
  for (const Case &c : cases) {
    uint8_t frame[kMoveFrameLength];
    move_frame(c.x, c.y, frame);
    EXPECT_EQ(hex(frame, sizeof frame), c.frame) << c.x << ", " << c.y;
    // The plotter's side reads the same counts back.
    int x = -1, y = -1;
    ASSERT_TRUE(decode_move_frame(frame, &x, &y));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(Tek4662Protocol, GinRepliesOfTheEmulatorDecode) {
  // The small values exercise the 2-bit fields, and y 4095 goes past the 2730-count surface to
  // cover the whole 12-bit range.
  for (int x : {0, 1, 2, 3, 4, 1074, 2047, 4095}) {
    for (int y : {0, 3, 537, 2730, 2815, 4095}) {
      uint8_t reply[kGinReplyLength];
      encode_gin(x, y, reply);
      int dx = -1, dy = -1;
      ASSERT_TRUE(decode_gin(reply, &dx, &dy));
      EXPECT_EQ(dx, x);
      EXPECT_EQ(dy, y);
    }
  }
}

}  // namespace
