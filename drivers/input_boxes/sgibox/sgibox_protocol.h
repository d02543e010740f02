// The SGI button box (32 lit buttons) and dial box (8 knobs) on a raw
// serial line at 9600 baud.
//
// From the box: 0x20 answers a reset; 0x30 + k, then a signed 16-bit
// big-endian position, is knob k; press and release bytes come in four
// banks of eight buttons each:
//   press   0xD8.. buttons 0..7, 0xD0.. 8..15, 0xC8.. 16..23, 0xC0.. 24..31
//   release 0xF8.. buttons 0..7, 0xF0.. 8..15, 0xE8.. 16..23, 0xE0.. 24..31
// To the box: reset 0x20, enable dials 0x50 FF FF, enable buttons
// 0x71 FF FF FF FF, activate buttons 0x73 FF FF FF FF, lamp pattern 0x75 and
// four bytes (byte k bit j lights button 8k + j).
#ifndef DULO_DRIVERS_INPUT_BOXES_SGIBOX_SGIBOX_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_SGIBOX_SGIBOX_PROTOCOL_H

#include <array>
#include <cstdint>
#include <string>

namespace dulo_sgibox {

const int kButtons = 32;
const int kKnobs = 8;
const uint8_t kReset = 0x20;
const uint8_t kLampCommand = 0x75;
extern const uint8_t kEnableDials[3];
extern const uint8_t kEnableButtons[5];
extern const uint8_t kActivateButtons[5];

inline bool is_knob(uint8_t b) { return b >= 0x30 && b <= 0x37; }

// When first_code <= code < first_code + 8, sets *button to
// first_button + (code - first_code) and returns true.
bool check_bank(int first_button, int first_code, int code, int *button);
// A press (*pressed 1) or release (0) of *button; false for other bytes.
bool decode_button(uint8_t code, int *button, int *pressed);
// The event byte for a press or release (emulator side).
uint8_t encode_button(int button, bool pressed);

// A knob's analog value follows it inside a window of +-200 counts around
// its centre; the centre is dragged along when the knob leaves the window.
struct Knob {
  int center = 0;
  int last_position = 0;
};
// Knob moved to `position`: the channel value (-0.5 ... 0.5) and the dial
// delta (turns since the last event, 200 counts a turn).
void knob_event(Knob *k, int16_t position, double *value, double *delta);

std::array<uint8_t, 5> lamp_pattern(const bool lit[kButtons]);
std::string encode_knob(int knob, int16_t position);

}  // namespace dulo_sgibox

#endif
