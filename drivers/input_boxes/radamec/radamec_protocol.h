// The byte protocol of the Radamec SPI camera tracking head: the checksum,
// the packet lengths by type, the field conversions, the channels of each
// packet type, and the encoders a device emulator uses. Pure functions.
//
// A packet is a type byte (0xA0 ... 0xA6), the camera number, the fields
// and a checksum byte: 0x40 minus the sum of the bytes before it, modulo
// 256 (so all the bytes of a good packet add up to 0x40). Multi-byte fields
// are big-endian and unsigned.
//
//   type  length  channels
//   0xA0  15      pan 2-4, second angle 5-7, zoom 8-10, focus 11-13
//   0xA1  18      as 0xA0, height 14-16
//   0xA2  30      as 0xA1, X (integer 19-20, fraction 17-18), second planar
//                 coordinate (integer 23-24, fraction 21-22), orientation
//                 25-26 (27-28 unused)
//   0xA3  18      not handled: the driver resets
//   0xA4  4       no values (an answer to a command)
//   0xA5  5       not handled: the driver resets
//   0xA6  26      as 0xA1, X 17-18 and the second coordinate 19-20 in
//                 thousandths, orientation 21-22 (23-24 unused)
#ifndef DULO_DRIVERS_INPUT_BOXES_RADAMEC_RADAMEC_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_RADAMEC_RADAMEC_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_radamec {

constexpr uint8_t kFirstType = 0xA0;
constexpr uint8_t kLastType = 0xA6;
constexpr int kMaxChannels = 8;
constexpr int kMaxPacketLength = 30;

// 0x40 minus the sum of the bytes, modulo 256 (0x40 for none).
uint8_t compute_crc(const uint8_t *data, size_t length);
// True when the last byte is the checksum of the bytes before it.
bool packet_ok(const uint8_t *packet, size_t length);
// The bytes followed by their checksum.
std::string with_crc(const std::string &bytes);

// The length of a packet of `type` (checksum included); 0 for a byte that
// opens no packet.
int packet_length(uint8_t type);

double convert_24bit_unsigned(const uint8_t *bytes);
double convert_16bit_unsigned(const uint8_t *bytes);
// (v - 524287) / 900, the difference taken as a signed 32-bit integer.
double int_to_pan(double value);
// (integer + fraction / 65536) * 0.001
double int_to_X(double integer_part, double fraction);
double int_to_orientation(double value);  // v * 0.01

// The channels of a complete packet of type 0xA0, 0xA1, 0xA2 or 0xA6.
// Returns the channel count (4, 5, 8, 8), or 0 for any other type (0xA4
// carries no values; 0xA3 and 0xA5 are not handled).
int decode_channels(const uint8_t *packet, double values[kMaxChannels]);

// The reset's two commands for `camera` (its low byte; 0xFF before any
// packet): A4 FF 02 and A4 <camera> 01, each with its checksum.
std::string reset_commands(int camera);

// Raw fields of a packet, for encoding.
struct RawHead {
  uint32_t pan = 524287;     // 24 bits
  uint32_t tilt = 524287;    // 24 bits
  uint32_t zoom = 0;         // 24 bits
  uint32_t focus = 0;        // 24 bits
  uint32_t height = 0;       // 24 bits
  uint16_t x_integer = 0;    // (0xA6: the whole value in thousandths)
  uint16_t x_fraction = 0;
  uint16_t y_integer = 0;
  uint16_t y_fraction = 0;
  uint16_t orientation = 0;  // hundredths
};

// A good packet of `type` (0xA0 ... 0xA6) for `camera`; 0xA3, 0xA4 and
// 0xA5 carry zeros.
std::string encode_packet(uint8_t type, uint8_t camera, const RawHead &head);

}  // namespace dulo_radamec

#endif
