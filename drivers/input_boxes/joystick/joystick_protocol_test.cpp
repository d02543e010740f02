/*
 * Checks parse_pair's scaling, clamping and channel-0 rules, and the byte layout of encoded pairs
 * and button pairs.
 */
#include "drivers/input_boxes/joystick/joystick_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_joystick;

struct Parsed {
  double values[kChannels] = {};
  unsigned char buttons[kButtons] = {};
};

void feed(const std::string &pair, bool center, double *centers, Parsed *p) {
  parse_pair(static_cast<uint8_t>(pair[0]), static_cast<uint8_t>(pair[1]), center, centers,
             p->values, p->buttons);
}

// Worked cases: (600-425)/350 gives 0.5; 200/350 is about 0.57 and clamps to 0.5; on channel 0 the
// centre is forced to 512, so (512-1023)/1019 clamps to -0.5 and is negated to 0.5; (0-35)/350
// gives -0.1.
TEST(JoystickProtocol, ChannelsAgainstTheirCentres) {
  struct Case {
    int channel, center_raw, raw;
    double want;
  } cases[] = {
      {3, 600, 600, 0.0},  {3, 600, 425, 0.5},   {3, 600, 400, 0.5},  {3, 600, 775, -0.5},
      {1, 300, 250, 0.25}, {0, 100, 1023, 0.5},  {0, 900, 0, -0.5},   {0, 0, 512, 0.0},
      {0, 0, 614, 102.0 / 1019}, {6, 0, 35, -0.1},
  };
  for (const Case &c : cases) {
    double centers[kChannels] = {};
    Parsed p;
    // The first pair, with set_center, fixes the rest position that the second pair is measured
    // against.
    feed(encode_pair(c.channel, c.center_raw), true, centers, &p);
    feed(encode_pair(c.channel, c.raw), false, centers, &p);
    EXPECT_DOUBLE_EQ(p.values[c.channel], c.want) << c.channel << " " << c.raw;
  }
}

TEST(JoystickProtocol, PairLayoutAndButtons) {
  EXPECT_EQ(pair_index(0x38), 7);
  EXPECT_EQ(pair_raw(0x05, 0xFF), (5 << 7) | 0x7F);
  // 2 << 3 = 0x10, combined with 1023 >> 7 = 7, gives 0x17. The second byte is 0x80 | 0x7F = 0xFF.
  EXPECT_EQ(encode_pair(2, 1023), std::string("\x17\xFF"));
  double centers[kChannels] = {};
  Parsed p;
  // 0xFE has bit 0 clear, so button 0 reads pressed.
  feed(std::string("\x38\xFE"), false, centers, &p);
  EXPECT_EQ(p.buttons[0], 1);
  EXPECT_EQ(p.buttons[1], 0);
  feed(std::string("\x38\xFD"), false, centers, &p);
  EXPECT_EQ(p.buttons[0], 0);
  EXPECT_EQ(p.buttons[1], 1);
  // Button pairs leave every channel value untouched.
  for (double v : p.values) EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(is_first_byte(0x7F));
  EXPECT_FALSE(is_first_byte(0x80));
}

}  // namespace
