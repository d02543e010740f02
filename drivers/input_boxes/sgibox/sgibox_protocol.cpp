/*
 * Encodes and decodes the box's bytes. Button codes go through the four-bank table in both
 * directions, knob positions become a window value and a dial delta, and lamp patterns and knob
 * events are built byte by byte.
 */
#include "drivers/input_boxes/sgibox/sgibox_protocol.h"

namespace dulo_sgibox {

const uint8_t kEnableDials[3] = {0x50, 0xFF, 0xFF};
const uint8_t kEnableButtons[5] = {0x71, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kActivateButtons[5] = {0x73, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

struct Bank {
  int first_button;
  int press_code;
  int release_code;
};
// One bank per eight buttons, each with the base of its press and release codes.
const Bank kBanks[4] = {{0, 0xD8, 0xF8}, {8, 0xD0, 0xF0}, {16, 0xC8, 0xE8}, {24, 0xC0, 0xE0}};

}  // namespace

bool check_bank(int first_button, int first_code, int code, int *button) {
  if (code < first_code || code >= first_code + 8) return false;
  *button = first_button + (code - first_code);
  return true;
}

bool decode_button(uint8_t code, int *button, int *pressed) {
  // Banks do not overlap, so at most one check succeeds.
  for (const Bank &b : kBanks) {
    if (check_bank(b.first_button, b.press_code, code, button)) {
      *pressed = 1;
      return true;
    }
    if (check_bank(b.first_button, b.release_code, code, button)) {
      *pressed = 0;
      return true;
    }
  }
  return false;
}

uint8_t encode_button(int button, bool pressed) {
  // Button 27 is in bank 3 (base 0xC0) at position 3, which gives the press code 0xC3.
  const Bank &b = kBanks[(button / 8) & 3];
  return static_cast<uint8_t>((pressed ? b.press_code : b.release_code) + button % 8);
}

void knob_event(Knob *k, int16_t position, double *value, double *delta) {
  const int p = position;
  const int d = p - k->center;
  // Outside ±200 of the centre, the value is pinned at ±0.5 and the centre follows the knob. With
  // centre 0, position 350 gives 0.5 and a new centre of 150.
  if (d >= 201) {
    *value = 0.5;
    k->center = p - 200;
  } else if (d <= -201) {
    *value = -0.5;
    k->center = p + 200;
  } else {
    *value = d / 400.0;
  }
  *delta = (p - k->last_position) / 200.0;
  k->last_position = p;
}

std::array<uint8_t, 5> lamp_pattern(const bool lit[kButtons]) {
  std::array<uint8_t, 5> out = {kLampCommand, 0, 0, 0, 0};
  for (int i = 0; i < kButtons; ++i) {
    // Button 9 sets bit 1 of the second pattern byte, which gives 0x02.
    if (lit[i]) out[1 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  }
  return out;
}

std::string encode_knob(int knob, int16_t position) {
  std::string e;
  // The knob index is masked to 0..7. The position's two's-complement bytes go high byte first, so
  // -2 becomes 0xFF 0xFE.
  e.push_back(static_cast<char>(0x30 + (knob & 7)));
  e.push_back(static_cast<char>((static_cast<uint16_t>(position) >> 8) & 0xFF));
  e.push_back(static_cast<char>(static_cast<uint16_t>(position) & 0xFF));
  return e;
}

}  // namespace dulo_sgibox
