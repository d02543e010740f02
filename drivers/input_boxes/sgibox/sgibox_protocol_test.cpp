/*
 * Checks the protocol helpers on fixed cases: button codes at each bank's edges, decoding and then
 * re-encoding; the knob window and its dragged centre over a series of moves; knob encoding; and
 * lamp pattern bits.
 */
#include "drivers/input_boxes/sgibox/sgibox_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace dulo_sgibox;

TEST(SGIBoxProtocol, ButtonBanks) {
  struct Case {
    uint8_t code;
    bool ok;
    int button, pressed;
  } cases[] = {
      {0xDA, true, 2, 1},  {0xFA, true, 2, 0},   {0xC3, true, 27, 1}, {0xE3, true, 27, 0},
      {0xD8, true, 0, 1},  {0xDF, true, 7, 1},   {0xD0, true, 8, 1},  {0xF7, true, 15, 0},
      {0xC8, true, 16, 1}, {0xEF, true, 23, 0},  {0xFF, true, 7, 0},  {0xC0, true, 24, 1},
      {0xBF, false, 0, 0}, {0x30, false, 0, 0},
  };
  for (const Case &c : cases) {
    int button = -1, pressed = -1;
    ASSERT_EQ(decode_button(c.code, &button, &pressed), c.ok) << std::hex << int(c.code);
    if (!c.ok) continue;
    EXPECT_EQ(button, c.button) << std::hex << int(c.code);
    EXPECT_EQ(pressed, c.pressed);
    // Encoding the decoded button must give back the original code.
    EXPECT_EQ(encode_button(button, pressed == 1), c.code);
  }
  int b = 0;
  // 0xE0 lies past the 0xD8..0xDF range.
  EXPECT_FALSE(check_bank(0, 0xD8, 0xE0, &b));
  EXPECT_TRUE(check_bank(0, 0xD8, 0xDF, &b));
  EXPECT_EQ(b, 7);
}

TEST(SGIBoxProtocol, KnobWindowAndDialDelta) {
  Knob k;
  struct Step {
    int16_t position;
    double value, delta;
    int center;
  } steps[] = {
      {100, 0.25, 0.5, 0},     // after a reset: centre 0
      {350, 0.5, 1.25, 150},   // d = 350 leaves the window: centre dragged to 150
      {150, 0.0, -1.0, 150},
      {-60, -0.5, -1.05, 140},  // d = -210
      {-60, -0.5, 0.0, 140},    // d = -200: inside the window, at its edge
      {340, 0.5, 2.0, 140},     // d = 200
  };
  // The steps share one Knob, so each result depends on the centre and last position left by the
  // step before.
  for (const Step &s : steps) {
    double value = 9, delta = 9;
    knob_event(&k, s.position, &value, &delta);
    EXPECT_DOUBLE_EQ(value, s.value) << s.position;
    EXPECT_DOUBLE_EQ(delta, s.delta) << s.position;
    EXPECT_EQ(k.center, s.center) << s.position;
  }
  // Knob 3 becomes 0x33, and -2 becomes 0xFF 0xFE.
  EXPECT_EQ(encode_knob(3, -2), std::string("\x33\xFF\xFE"));
}

TEST(SGIBoxProtocol, LampPattern) {
  bool lit[kButtons] = {};
  lit[0] = true;
  lit[9] = true;
  EXPECT_EQ(lamp_pattern(lit), (std::array<uint8_t, 5>{0x75, 0x01, 0x02, 0x00, 0x00}));
  lit[31] = true;
  lit[16] = true;
  // Button 16 sets bit 0 of the third byte; button 31 sets bit 7 of the fourth.
  EXPECT_EQ(lamp_pattern(lit), (std::array<uint8_t, 5>{0x75, 0x01, 0x02, 0x01, 0x80}));
}

}  // namespace
