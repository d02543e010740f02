// The Wanda wand: a three-button serial-mouse protocol of 7-bit bytes.
// A packet is three bytes, the first marked by bit 6; an optional fourth
// byte without bit 6 carries the middle button. On opening the wand sends
// "M3".
//
//   b0: 1 B2 B0 y7 y6 x7 x6   (bit 6 set; B0 bit 4, B2 bit 5)
//   b1: 0 x5 ... x0
//   b2: 0 y5 ... y0
//
// x and y are signed 8-bit joystick readings; 34 counts is full scale.
#ifndef DULO_DRIVERS_INPUT_BOXES_WANDA_WANDA_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_WANDA_WANDA_PROTOCOL_H

#include <cstdint>
#include <string>

namespace dulo_wanda {

const uint8_t kFirstByteBit = 0x40;
const char kIdentification[] = "M3";
const double kFullScale = 34.0;

inline bool is_first_byte(uint8_t b) { return (b & kFirstByteBit) != 0; }

struct Packet {
  double channel0 = 0;  // -x / 34, clamped to [-1, 1]
  double channel1 = 0;  // y / 34, clamped to [-1, 1]
  int button0 = 0;
  int button2 = 0;
};

Packet decode_packet(uint8_t b0, uint8_t b1, uint8_t b2);
// The middle button from a fourth byte (without bit 6).
inline int decode_middle(uint8_t b3) { return b3 != 0 ? 1 : 0; }

// Emulator side: the packet for readings x, y (-128 ... 127) and buttons;
// with `with_middle` the fourth byte (0x20 pressed, 0x00 released).
std::string encode_packet(int x, int y, bool b0, bool b1, bool b2, bool with_middle);

}  // namespace dulo_wanda

#endif
