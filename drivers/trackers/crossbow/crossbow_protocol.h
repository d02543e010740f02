// The byte protocol of the Crossbow inertial sensor in polled mode: the
// answer to "RSv" (ping, serial number, version), the 24-byte packet sent
// for each "G", its checks and scaling, and the encoders a device emulator
// uses. Pure functions over bytes.
//
// Packet: twelve 16-bit big-endian words.
//   0      header 0xAA55
//   1      roll, signed, * 180 / 32768 degrees
//   2      pitch, signed, * 180 / 32768 degrees
//   3      yaw rate, signed, * 1.5 * rate range / 32768 degrees per second
//   4..6   acceleration x, y, z, signed, * 1.5 * accelerometer range / 32768 g
//   7..10  not used
//   11     checksum: the 16-bit sum of bytes 2 ... 21
#ifndef DULO_DRIVERS_TRACKERS_CROSSBOW_CROSSBOW_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_CROSSBOW_CROSSBOW_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_crossbow {

constexpr int kPacketLength = 24;
constexpr int kPacketWords = 12;
constexpr uint16_t kHeader = 0xAA55;
constexpr int kIdentLength = 8;        // "H", 0xFF, serial number (4), checksum, 0xFF
constexpr size_t kMaxVersionLength = 256;  // version text bytes kept, without the "$"
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kStandardGravity = 9.80665;

struct Packet {
  uint16_t words[kPacketWords] = {};
};

// The twelve big-endian words of 24 bytes.
void unbuffer_packet(Packet *packet, const uint8_t *bytes);

// The 16-bit sum of bytes 2 ... 21 of a packet.
uint16_t packet_checksum(const uint8_t *bytes);

enum class PacketCheck { kOk, kBadHeader, kBadChecksum };

// The header, then the checksum word against the sum of the words' bytes.
PacketCheck validate_packet(const Packet &packet, uint16_t *computed_checksum = nullptr);

// raw * range / 32768, in single precision.
float convert_scalar(int16_t raw, float range);

// The orientation of a roll and a pitch (radians) as x, y, z, w: with r and
// p the half angles, (cos r sin p, sin r cos p, -sin p sin r, cos p cos r).
void quat_from_roll_pitch(double q[4], double roll, double pitch);

// A packet in the device's units.
struct Sample {
  double roll_deg = 0;
  double pitch_deg = 0;
  double yaw_rate_dps = 0;
  double accel_g[3] = {0, 0, 0};
};

Sample decode_packet(const Packet &packet, float accel_range, float rate_range);

enum class IdentCheck { kOk, kBadFraming, kBadChecksum };

// The 8 bytes of the answer to "RS": "H", 0xFF, the serial number
// (big-endian), the low 8 bits of their sum, 0xFF.
IdentCheck check_ident(const uint8_t *answer, uint32_t *serial_number);

// Encoders for an emulated device.
std::string encode_ident(uint32_t serial_number);
std::string encode_packet(int16_t roll, int16_t pitch, int16_t yaw_rate, const int16_t accel[3]);
// Raw value of `value` at `range` (the inverse of convert_scalar, rounded
// and clamped to 16 bits).
int16_t raw_of(double value, double range);

}  // namespace dulo_crossbow

#endif
