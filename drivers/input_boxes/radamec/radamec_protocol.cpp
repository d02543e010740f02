/*
 * Implements the Radamec byte protocol: the additive checksum, the length of each packet type, the
 * field conversions, and decoding and encoding of the value packets. decode_channels reads the
 * same offsets that encode_packet writes, so a change to the layout must be made on both sides.
 * with_crc finishes both the encoded packets and the reset commands.
 */
#include "drivers/input_boxes/radamec/radamec_protocol.h"

namespace dulo_radamec {

uint8_t compute_crc(const uint8_t *data, size_t length) {
  uint8_t sum = 0;
  // The cast at each step keeps the sum modulo 256. For A4 01 02 the sum is 0xA7, and 0x40 - 0xA7
  // wraps to 0x99.
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return static_cast<uint8_t>(0x40 - sum);
}

bool packet_ok(const uint8_t *packet, size_t length) {
  // An empty packet is never good. Otherwise the checksum covers every byte but the last.
  return length > 0 && compute_crc(packet, length - 1) == packet[length - 1];
}

std::string with_crc(const std::string &bytes) {
  return bytes + static_cast<char>(
                     compute_crc(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

int packet_length(uint8_t type) {
  switch (type) {
    case 0xA0:
      return 15;
    case 0xA1:
      return 18;
    case 0xA2:
      return 30;
    case 0xA3:
      return 18;
    case 0xA4:
      return 4;
    case 0xA5:
      return 5;
    case 0xA6:
      return 26;
    default:
      return 0;
  }
}

double convert_24bit_unsigned(const uint8_t *b) { return b[0] * 65536.0 + b[1] * 256.0 + b[2]; }

double convert_16bit_unsigned(const uint8_t *b) { return b[0] * 256.0 + b[1]; }

double int_to_pan(double value) {
  // The difference is taken as a signed integer so that values below 524287 give negative angles.
  // Bytes 08 03 83 give 525187, which minus 524287 is 900, so the result is 1.0.
  return static_cast<int32_t>(static_cast<int32_t>(value) - 524287) / 900.0;
}

double int_to_X(double integer_part, double fraction) {
  return (integer_part + fraction / 65536.0) * 0.001;
}

double int_to_orientation(double value) { return value * 0.01; }

int decode_channels(const uint8_t *p, double values[kMaxChannels]) {
  const uint8_t type = p[0];
  // Only the value packets decode. The caller must pass a complete packet, because the reads below
  // reach byte 26 for 0xA2.
  if (type != 0xA0 && type != 0xA1 && type != 0xA2 && type != 0xA6) return 0;
  values[0] = int_to_pan(convert_24bit_unsigned(p + 2));
  values[1] = int_to_pan(convert_24bit_unsigned(p + 5));
  values[2] = convert_24bit_unsigned(p + 8);   // zoom, as sent
  values[3] = convert_24bit_unsigned(p + 11);  // focus, as sent
  if (type == 0xA0) return 4;
  values[4] = convert_24bit_unsigned(p + 14);  // height, as sent
  if (type == 0xA1) return 5;
  if (type == 0xA2) {
    // 0xA2 sends each coordinate's fraction first and its integer after, so the integer is read at
    // the higher offset.
    values[5] = int_to_X(convert_16bit_unsigned(p + 19), convert_16bit_unsigned(p + 17));
    values[6] = int_to_X(convert_16bit_unsigned(p + 23), convert_16bit_unsigned(p + 21));
    values[7] = int_to_orientation(convert_16bit_unsigned(p + 25));
  } else {
    // 0xA6 has no fraction fields: each coordinate is a whole number of thousandths.
    values[5] = convert_16bit_unsigned(p + 17) * 0.001;
    values[6] = convert_16bit_unsigned(p + 19) * 0.001;
    values[7] = int_to_orientation(convert_16bit_unsigned(p + 21));
  }
  return 8;
}

std::string reset_commands(int camera) {
  // The camera is cut to its low byte, so -1 gives the same two commands as 0xFF.
  return with_crc(std::string("\xA4\xFF\x02", 3)) +
         with_crc(std::string("\xA4", 1) + static_cast<char>(camera & 0xFF) + '\x01');
}

namespace {

void put24(std::string &s, int at, uint32_t v) {
  s[at] = static_cast<char>((v >> 16) & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  s[at + 2] = static_cast<char>(v & 0xFF);
}

void put16(std::string &s, int at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}

}  // namespace

std::string encode_packet(uint8_t type, uint8_t camera, const RawHead &h) {
  const int length = packet_length(type);
  if (length == 0) return std::string();
  // Every byte starts at zero, so fields a type does not carry are sent as zeros, as is everything
  // past the camera in 0xA3 and 0xA5. with_crc then adds the last byte.
  std::string p(static_cast<size_t>(length) - 1, '\0');
  p[0] = static_cast<char>(type);
  p[1] = static_cast<char>(camera);
  if (type == 0xA0 || type == 0xA1 || type == 0xA2 || type == 0xA6) {
    put24(p, 2, h.pan);
    put24(p, 5, h.tilt);
    put24(p, 8, h.zoom);
    put24(p, 11, h.focus);
    if (type != 0xA0) put24(p, 14, h.height);
    if (type == 0xA2) {
      put16(p, 17, h.x_fraction);
      put16(p, 19, h.x_integer);
      put16(p, 21, h.y_fraction);
      put16(p, 23, h.y_integer);
      put16(p, 25, h.orientation);
    } else if (type == 0xA6) {
      put16(p, 17, h.x_integer);
      put16(p, 19, h.y_integer);
      put16(p, 21, h.orientation);
    }
  } else if (type == 0xA4) {
    p[2] = 0x02;
  }
  return with_crc(p);
}

}  // namespace dulo_radamec
