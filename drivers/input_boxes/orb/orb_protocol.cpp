/*
 * Translates single Orb bytes into events and back. decode tries the press codes 0x80-0xA2 first,
 * then the release codes kReleaseOffset higher, then the six rotation codes, and sorts whatever is
 * left into ignored or unknown. button_code and rotation_code produce the bytes that decode
 * accepts.
 */
#include "drivers/input_boxes/orb/orb_protocol.h"

namespace dulo_orb {

namespace {

// Button pressed by codes 0x80 + i.
constexpr int kPressTable[] = {17, 16, 23, 22, 21, 20, 19, 25, 1,  0,  7,  6,
                               5,  4,  3,  18, 2,  29, 28, -1, -1, -1, -1, -1,
                               11, 10, 9,  8,  15, 14, 13, 12, 24, 26, 27};
// The table has 35 entries. The five -1 entries (0x93-0x97) are not buttons, which leaves 30
// distinct buttons.
constexpr int kPressCodes = sizeof kPressTable / sizeof kPressTable[0];  // 0x80 ... 0xA2

}  // namespace

Event decode(uint8_t b) {
  Event e;
  if (b >= 0x80 && b < 0x80 + kPressCodes && kPressTable[b - 0x80] >= 0) {
    e.kind = Event::kButton;
    e.index = kPressTable[b - 0x80];
    e.pressed = true;
    return e;
  }
  // Release codes are the press codes plus 0x30. For example, 0xB9 gives slot 0xB9-0x80-0x30 = 9,
  // which is button 0 released.
  if (b >= 0x80 + kReleaseOffset && b < 0x80 + kReleaseOffset + kPressCodes &&
      kPressTable[b - 0x80 - kReleaseOffset] >= 0) {
    e.kind = Event::kButton;
    e.index = kPressTable[b - 0x80 - kReleaseOffset];
    e.pressed = false;
    return e;
  }
  e.kind = Event::kRotation;
  switch (b) {
    case 0xE0:
      e.index = 0;
      // Rotation 0 moves 1/15 per byte, so 15 steps span 1.0; rotations 1 and 2 move 1/164 per
      // byte.
      e.step = 1.0 / 15;
      return e;
    case 0xE1:
      e.index = 0;
      e.step = -1.0 / 15;
      return e;
    case 0xF2:
      e.index = 1;
      e.step = 1.0 / 164;
      return e;
    case 0xF3:
      e.index = 1;
      e.step = -1.0 / 164;
      return e;
    case 0xF0:
      e.index = 2;
      e.step = 1.0 / 164;
      return e;
    case 0xF1:
      e.index = 2;
      e.step = -1.0 / 164;
      return e;
    default:
      break;
  }
  // The ignored range 0xFB-0xFE includes the reset answer 0xFC.
  e.kind = (b == 0x00 || b == 0x10 || (b >= 0xFB && b <= 0xFE)) ? Event::kIgnored : Event::kUnknown;
  return e;
}

uint8_t button_code(int button, bool pressed) {
  // A linear search finds the table slot holding the button; the result is 0 when no slot does.
  for (int i = 0; i < kPressCodes; ++i) {
    if (kPressTable[i] == button) return static_cast<uint8_t>(0x80 + i + (pressed ? 0 : kReleaseOffset));
  }
  return 0;
}

uint8_t rotation_code(int rotation, bool up) {
  switch (rotation) {
    case 0:
      return up ? 0xE0 : 0xE1;
    case 1:
      return up ? 0xF2 : 0xF3;
    // Any rotation other than 0 or 1 gets rotation 2's codes.
    default:
      return up ? 0xF0 : 0xF1;
  }
}

}  // namespace dulo_orb
