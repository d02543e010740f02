/*
 * Builds the reset strings and sizes packets from their first byte. It decodes axis, key,
 * dead-band and mode packets, and encodes axis and key packets for the emulator. No state is kept
 * between calls; the decoders check the length and kind they were given, while null_region_of
 * reads byte 1 unchecked.
 */
#include "drivers/input_boxes/magellan/magellan_protocol.h"

namespace dulo_magellan {

std::string reset_commands(bool alternative) {
  return alternative ? "z\rm3\rnH\rp?0\rq00\r" : "z\rm3\rc30\rnH\rbH\r";
}

std::string reset_answer(bool alternative) {
  // The alternative set is echoed byte for byte; the ordinary echo differs only in "bH" coming
  // back as "b", 14 bytes against 15.
  return alternative ? reset_commands(true) : "z\rm3\rc30\rnH\rb\r";
}

int packet_length(uint8_t first) {
  switch (first) {
    case 'b':
    case 'z':
      return 2;
    case 'c':
    case 'p':
    case 'q':
      return 4;
    case 'd':
      return 26;
    case 'k':
      return 5;
    case 'm':
    case 'n':
      return 3;
    default:
      return 0;
  }
}

bool decode_axes(const uint8_t *p, size_t len, int null_region, double out[kChannels]) {
  if (len < 26 || p[0] != 'd') return false;
  for (int i = 0; i < kChannels; ++i) {
    int number = 0;
    // The four bytes of axis i are p[4i+1] to p[4i+4], most significant digit first, each
    // contributing its low nibble; "8009" gives 0x8009 = 32777, so raw 9.
    for (int k = 1; k <= 4; ++k) number = (number << 4) | (p[4 * i + k] & 0x0F);
    const int raw = number - 32768;
    // The dead band is exclusive: with null_region 8, raw 8 gives 0 and raw 9 gives 9 / 7500.
    out[i] = (raw > null_region || raw < -null_region) ? raw / kAxisScale : 0.0;
  }
  return true;
}

bool decode_keys(const uint8_t *p, size_t len, uint8_t out[kButtons]) {
  if (len < 5 || p[0] != 'k') return false;
  out[0] = p[3] & 1;
  for (int i = 0; i < 4; ++i) {
    out[1 + i] = (p[1] >> i) & 1;
    out[5 + i] = (p[2] >> i) & 1;
  }
  return true;
}

int null_region_of(const uint8_t *p) { return p[1] & 0x0F; }

bool mouse_mode(const uint8_t *p, size_t len) { return len >= 3 && p[0] == 'm' && (p[1] & 0x08) != 0; }

std::string encode_axes(const uint16_t raw[kChannels]) {
  std::string s = "d";
  for (int i = 0; i < kChannels; ++i) {
    // Each digit becomes 0x30 | nibble, so 10 to 15 come out as ':' to '?'; the decoder reads only
    // the low nibble, so the round trip is exact.
    for (int shift = 12; shift >= 0; shift -= 4) s.push_back(static_cast<char>(0x30 | ((raw[i] >> shift) & 0x0F)));
  }
  return s + "\r";
}

std::string encode_keys(const uint8_t buttons[kButtons]) {
  // The 0x30 base keeps every key byte printable and distinct from the carriage return.
  uint8_t b1 = 0x30, b2 = 0x30, b3 = 0x30;
  for (int i = 0; i < 4; ++i) {
    if (buttons[1 + i]) b1 |= 1 << i;
    if (buttons[5 + i]) b2 |= 1 << i;
  }
  if (buttons[0]) b3 |= 1;
  return std::string("k") + static_cast<char>(b1) + static_cast<char>(b2) + static_cast<char>(b3) + "\r";
}

}  // namespace dulo_magellan
