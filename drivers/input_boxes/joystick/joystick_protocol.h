// The two-byte joystick box: every reading is a pair of bytes.
//
//   first:  bit 7 = 0, bit 6 ignored, bits 5..3 index, bits 2..0 value 9..7
//   second: bit 7 = 1, bits 6..0 value 6..0
//
// Index 0 ... 6 is an analog channel (10-bit value); index 7 carries two
// buttons, active low in bits 0 and 1 of the second byte. "r" asks for one
// full set (eight pairs, 16 bytes); "j" starts the stream of pairs.
#ifndef DULO_DRIVERS_INPUT_BOXES_JOYSTICK_JOYSTICK_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_JOYSTICK_JOYSTICK_PROTOCOL_H

#include <cstdint>
#include <string>

namespace dulo_joystick {

const int kChannels = 7;
const int kButtons = 2;
const int kButtonIndex = 7;
const int kResetAnswerLength = 16;
// Raw counts for 1.0, per channel.
extern const double kJoyScale[kChannels];

inline bool is_first_byte(uint8_t b) { return (b & 0x80) == 0; }
inline int pair_index(uint8_t first) { return (first >> 3) & 7; }
inline int pair_raw(uint8_t first, uint8_t second) { return ((first & 7) << 7) | (second & 0x7F); }

// Decodes a pair into the channel values and button states. With
// `set_center` the reading becomes the channel's rest position (channel 0
// always rests at 512). Channels are (centre - raw) / scale, clamped to
// [-0.5, 0.5]; channel 0 is negated so it rises with raw.
void parse_pair(uint8_t first, uint8_t second, bool set_center, double centers[kChannels],
                double values[kChannels], unsigned char buttons[kButtons]);

// Emulator side.
std::string encode_pair(int index, int raw);                  // index 0 ... 6, raw 0 ... 1023
std::string encode_buttons(bool button0, bool button1);       // index 7

}  // namespace dulo_joystick

#endif
