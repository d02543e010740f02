/*
 * Implements the Spaceball line protocol. Framer::feed takes bytes one at a time: it undoes caret
 * escapes, uses packet_length on the first byte to open a packet, and reports completion by fixed
 * length or, for '@' and 'E', at a carriage return. The decoders read a completed buffer, and the
 * encoders produce escaped bytes that the framer turns back into the same packet.
 */
#include "drivers/input_boxes/spaceball/spaceball_protocol.h"

namespace dulo_spaceball {

const char kInitString[] = "CB\rNT\rFTp\rFRp\rP@r@r\rMSSV\rZ\rBcCcC\r";
// Ties the literal to kInitLength at compile time, so editing one without the other fails to
// build.
static_assert(sizeof kInitString - 1 == kInitLength, "init string length");

int packet_length(uint8_t first) {
  switch (first) {
    case 0x0A:
    case 0x0D:
    case 0x0B:
      // Line feed, carriage return and 0x0B each make a complete packet by themselves.
      return 1;
    case '.':
    case 'C':
    case 'F':
    case 'K':
      return 4;
    case '@':
    case 'E':
      return kToCarriageReturn;
    case 'D':
      return 16;
    case 'M':
      return 5;
    case 'N':
      return 3;
    case 'P':
      return 6;
    case 'Z':
      return 14;
    default:
      // Zero tells feed to drop the byte when no packet is open.
      return 0;
  }
}

void Framer::clear() {
  buffer_count = 0;
  packet_type = 0;
  expected_length = 0;
}

Framer::Event Framer::feed(uint8_t byte, bool *started) {
  if (started != nullptr) *started = false;
  // The caret is consumed; a second caret reaches the branch below, is not M, Q or S, and so stays
  // a caret ("^^" gives '^').
  if (escape_pending == 0 && byte == kCaret) {
    escape_pending = 1;
    return Event::kNone;
  }
  if (escape_pending != 0) {
    escape_pending = 0;
    // Masking with 0x1F maps 'M' (0x4D) to 0x0D, 'Q' to 0x11 and 'S' to 0x13; any other byte after
    // a caret passes through unchanged, so "^A" gives 'A'.
    if (byte == 'M' || byte == 'Q' || byte == 'S') byte &= 0x1F;
  }
  // The packet kind is decided only on the first byte, after unescaping, so an escaped byte can
  // open a packet.
  if (buffer_count == 0) {
    const int length = packet_length(byte);
    if (length == 0) return Event::kNone;
    if (started != nullptr) *started = true;
    packet_type = byte;
    expected_length = length;
  }
  buffer[buffer_count++] = byte;
  // In a fixed-length packet a CR is ordinary data; only CR-ended kinds stop at one, and never at
  // their first byte.
  const bool complete = expected_length == kToCarriageReturn
                            ? (buffer_count > 1 && byte == kCR)
                            : buffer_count >= expected_length;
  if (complete) return Event::kComplete;
  // The longest fixed packet is 16 bytes, so only a CR-ended packet can reach the 512-byte limit.
  if (buffer_count >= static_cast<int>(kBufferSize)) {
    // Only a CR-ended packet can get here; what follows is read as the
    // start of a new packet.
    clear();
    return Event::kOverflow;
  }
  // A one-byte packet has already returned kComplete, with *started set, so kStarted covers only
  // packets still open.
  return buffer_count == 1 ? Event::kStarted : Event::kNone;
}

bool decode_ball(const uint8_t *p, size_t len, int null_region, double out[kChannels]) {
  if (len < 16 || p[0] != 'D') return false;
  for (int i = 0; i < kChannels; ++i) {
    // Big-endian halves are cast to int16_t to sign-extend: 0xFF, 0xF7 gives -9.
    const int raw = static_cast<int16_t>((p[3 + 2 * i] << 8) | p[4 + 2 * i]);
    // The dead band is inclusive: with null_region 8, a raw value of ±8 gives 0 and ±9 gives
    // ±9/32768; -32768 gives exactly -1.0.
    out[i] = (raw > null_region || raw < -null_region) ? raw / 32768.0 : 0.0;
  }
  // The negation is applied after the dead band, so a zeroed axis stays 0.
  out[2] = -out[2];
  out[5] = -out[5];
  return true;
}

bool decode_dot_keys(const uint8_t *p, size_t len, uint8_t out[kButtons]) {
  if (len < 4 || p[0] != '.' || p[3] != kCR) return false;
  const uint8_t k1 = p[1];
  const uint8_t k2 = p[2];
  // Bits 0–5 of k2 give buttons 0–5, and bit 7 gives button 6; bits 0–4 of k1 give buttons 7–11.
  // For example, k1 0x10 and k2 0x81 press buttons 11, 0 and 6.
  for (int i = 0; i < 6; ++i) out[i] = (k2 >> i) & 1;
  out[6] = (k2 >> 7) & 1;
  for (int i = 0; i < 5; ++i) out[7 + i] = (k1 >> i) & 1;
  return true;
}

bool decode_old_keys(const uint8_t *p, size_t len, uint8_t out[kButtons]) {
  if (len < 4 || p[0] != 'K') return false;
  const uint8_t k1 = p[1];
  const uint8_t k2 = p[2];
  // Two bits fold into buttons 0, 1 and 7; buttons 9–11 in out keep their earlier values.
  out[0] = ((k2 & 0x01) || (k2 & 0x10)) ? 1 : 0;
  out[1] = ((k2 & 0x02) || (k2 & 0x20)) ? 1 : 0;
  out[2] = (k2 >> 2) & 1;
  out[3] = (k2 >> 3) & 1;
  out[4] = k1 & 1;
  out[5] = (k1 >> 1) & 1;
  out[6] = (k1 >> 2) & 1;
  out[7] = ((k1 & 0x08) || (k1 & 0x20)) ? 1 : 0;
  out[8] = (k1 >> 4) & 1;
  return true;
}

std::string escape(uint8_t byte) {
  switch (byte) {
    case 0x0D:
      return "^M";
    case 0x11:
      return "^Q";
    case 0x13:
      return "^S";
    case kCaret:
      return "^^";
    default:
      return std::string(1, static_cast<char>(byte));
  }
}

std::string encode_ball(const int16_t raw[kChannels]) {
  // escape(0) is a single zero byte, so bytes 1 and 2 are zeros.
  std::string s = "D" + escape(0) + escape(0);
  for (int i = 0; i < kChannels; ++i) {
    // The value goes through uint16_t so that its two's-complement halves split cleanly: -100
    // becomes 0xFF9C.
    const uint16_t v = static_cast<uint16_t>(raw[i]);
    s += escape(static_cast<uint8_t>(v >> 8));
    s += escape(static_cast<uint8_t>(v & 0xFF));
  }
  return s + "\r";
}

std::string encode_dot_keys(const uint8_t buttons[kButtons]) {
  // Bit 6 is set in both bytes, and decode_dot_keys reads neither bit 6, so the buttons decode the
  // same. With that bit set, neither byte can be 0x0D, 0x11 or 0x13, though k1 can still be a
  // caret.
  uint8_t k1 = 0x40;
  uint8_t k2 = 0x40;
  for (int i = 0; i < 6; ++i) {
    if (buttons[i]) k2 |= 1 << i;
  }
  if (buttons[6]) k2 |= 0x80;
  for (int i = 0; i < 5; ++i) {
    if (buttons[7 + i]) k1 |= 1 << i;
  }
  return "." + escape(k1) + escape(k2) + "\r";
}

std::string encode_old_keys(uint8_t k1, uint8_t k2) {
  return "K" + escape(k1) + escape(k2) + "\r";
}

// Begins with '@' and ends with a CR, so the framer reads it as one CR-ended packet.
std::string banner() { return "@1 emulated ball ready\r"; }

}  // namespace dulo_spaceball
