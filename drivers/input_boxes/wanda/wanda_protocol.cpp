/*
 * Packs and unpacks the wand's packet bytes; decoding scales the counts into channels.
 */
#include "drivers/input_boxes/wanda/wanda_protocol.h"

namespace dulo_wanda {

namespace {

double clamp(double v) { return v > 1 ? 1 : (v < -1 ? -1 : v); }

}  // namespace

Packet decode_packet(uint8_t b0, uint8_t b1, uint8_t b2) {
  Packet p;
  // b0's bits 1 and 0 become bits 7 and 6 of x, read as signed: b0 0x43 with b1 0x3F gives 0xFF,
  // so x is -1 and channel 0 is 1/34.
  const int x = static_cast<int8_t>(static_cast<uint8_t>((b0 << 6) | b1));
  const int y = static_cast<int8_t>(static_cast<uint8_t>(((b0 << 4) & 0xC0) | b2));
  p.channel0 = clamp(-x / kFullScale);
  p.channel1 = clamp(y / kFullScale);
  p.button0 = (b0 >> 4) & 1;
  p.button2 = (b0 >> 5) & 1;
  return p;
}

std::string encode_packet(int x, int y, bool b0, bool b1, bool b2, bool with_middle) {
  const unsigned ux = static_cast<uint8_t>(x);
  const unsigned uy = static_cast<uint8_t>(y);
  std::string p;
  // Only the top two bits of each reading go into b0; bit 6 marks it as the first byte.
  p.push_back(static_cast<char>(0x40 | (b2 ? 0x20 : 0) | (b0 ? 0x10 : 0) | ((uy >> 4) & 0x0C) |
                                ((ux >> 6) & 0x03)));
  p.push_back(static_cast<char>(ux & 0x3F));
  p.push_back(static_cast<char>(uy & 0x3F));
  if (with_middle) p.push_back(static_cast<char>(b1 ? 0x20 : 0x00));
  return p;
}

}  // namespace dulo_wanda
