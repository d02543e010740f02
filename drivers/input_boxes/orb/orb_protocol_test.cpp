/*
 * Checks decode against a table of bytes that covers each event kind and the edges of each code
 * range. It then checks that the press and release codes button_code gives for every button decode
 * back to the same button and state.
 */
#include "drivers/input_boxes/orb/orb_protocol.h"

#include <gtest/gtest.h>

namespace dulo_orb {
namespace {

TEST(OrbProtocol, Codes) {
  // 0x93 and 0xC3 are the press and release codes of a -1 slot. 0xFF lies just past the ignored
  // range, and 0x55 lies below every code.
  const struct {
    int byte;
    Event::Kind kind;
    int index;
    bool pressed;
    double step;
  } table[] = {
      {0x80, Event::kButton, 17, true, 0},   {0x89, Event::kButton, 0, true, 0},
      {0xB9, Event::kButton, 0, false, 0},   {0x91, Event::kButton, 29, true, 0},
      {0x8F, Event::kButton, 18, true, 0},   {0x98, Event::kButton, 11, true, 0},
      {0xA2, Event::kButton, 27, true, 0},   {0xD2, Event::kButton, 27, false, 0},
      {0x93, Event::kUnknown, 0, false, 0},  {0xC3, Event::kUnknown, 0, false, 0},
      {0xE0, Event::kRotation, 0, false, 1.0 / 15},
      {0xE1, Event::kRotation, 0, false, -1.0 / 15},
      {0xF2, Event::kRotation, 1, false, 1.0 / 164},
      {0xF3, Event::kRotation, 1, false, -1.0 / 164},
      {0xF0, Event::kRotation, 2, false, 1.0 / 164},
      {0xF1, Event::kRotation, 2, false, -1.0 / 164},
      {0x00, Event::kIgnored, 0, false, 0},  {0x10, Event::kIgnored, 0, false, 0},
      {0xFB, Event::kIgnored, 0, false, 0},  {0xFE, Event::kIgnored, 0, false, 0},
      {0xFF, Event::kUnknown, 0, false, 0},  {0x55, Event::kUnknown, 0, false, 0},
  };
  for (const auto &row : table) {
    const Event e = decode(static_cast<uint8_t>(row.byte));
    EXPECT_EQ(e.kind, row.kind) << row.byte;
    // index and pressed are compared only for button rows, and index and step only for rotation
    // rows.
    if (row.kind == Event::kButton) {
      EXPECT_EQ(e.index, row.index) << row.byte;
      EXPECT_EQ(e.pressed, row.pressed) << row.byte;
    }
    if (row.kind == Event::kRotation) {
      EXPECT_EQ(e.index, row.index) << row.byte;
      // Exact equality holds because both sides compute the same quotient.
      EXPECT_EQ(e.step, row.step) << row.byte;
    }
  }
  // Every button has a press and a release code that decode back to it.
  for (int b = 0; b < kButtons; ++b) {
    for (bool pressed : {true, false}) {
      const Event e = decode(button_code(b, pressed));
      EXPECT_EQ(e.kind, Event::kButton);
      EXPECT_EQ(e.index, b);
      EXPECT_EQ(e.pressed, pressed);
    }
  }
}

}  // namespace
}  // namespace dulo_orb
