/*
 * Packets are written and read as big-endian 16-bit words, and both checksum routines sum the same
 * bytes 2 to 21, so a packet from encode_packet passes validate_packet. The ident answer has its
 * own 8-bit sum. Scaling runs both ways: convert_scalar and decode_packet turn raw words into
 * device units, and raw_of inverts that for the emulator.
 */
#include "drivers/trackers/crossbow/crossbow_protocol.h"

#include <cmath>

namespace dulo_crossbow {

void unbuffer_packet(Packet *packet, const uint8_t *bytes) {
  for (int i = 0; i < kPacketWords; ++i) {
    packet->words[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
}

uint16_t packet_checksum(const uint8_t *bytes) {
  uint16_t sum = 0;
  // The running sum wraps at 16 bits, so a packet of all -1 words still checks.
  for (int i = 2; i < 22; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

PacketCheck validate_packet(const Packet &packet, uint16_t *computed_checksum) {
  uint16_t sum = 0;
  // Adds the high and low bytes of words 1 to 10, the same bytes packet_checksum sums. It does
  // this before either check, so the computed sum is reported even for a bad header.
  for (int i = 1; i < 11; ++i) {
    sum = static_cast<uint16_t>(sum + (packet.words[i] >> 8) + (packet.words[i] & 0xFF));
  }
  if (computed_checksum != nullptr) *computed_checksum = sum;
  if (packet.words[0] != kHeader) return PacketCheck::kBadHeader;
  if (packet.words[11] != sum) return PacketCheck::kBadChecksum;
  return PacketCheck::kOk;
}

float convert_scalar(int16_t raw, float range) {
  // Raw 16384 at range 3 gives 1.5, and raw -32768 gives exactly -range.
  return static_cast<float>(raw) * range / 32768.0f;
}

void quat_from_roll_pitch(double q[4], double roll, double pitch) {
  const double r = roll / 2;
  const double p = pitch / 2;
  q[0] = std::cos(r) * std::sin(p);
  q[1] = std::sin(r) * std::cos(p);
  q[2] = -std::sin(p) * std::sin(r);
  q[3] = std::cos(p) * std::cos(r);
}

Sample decode_packet(const Packet &packet, float accel_range, float rate_range) {
  auto s16 = [&](int i) { return static_cast<int16_t>(packet.words[i]); };
  Sample s;
  s.roll_deg = convert_scalar(s16(1), 180.0f);
  s.pitch_deg = convert_scalar(s16(2), 180.0f);
  // Rate and acceleration use 1.5 times the configured range: raw -32768 at a 100 deg/s range is
  // -150 deg/s.
  s.yaw_rate_dps = convert_scalar(s16(3), 1.5f * rate_range);
  for (int i = 0; i < 3; ++i) s.accel_g[i] = convert_scalar(s16(4 + i), 1.5f * accel_range);
  return s;
}

IdentCheck check_ident(const uint8_t *a, uint32_t *serial_number) {
  if (a[0] != 'H' || a[1] != 0xFF || a[7] != 0xFF) return IdentCheck::kBadFraming;
  // The cast keeps the low 8 bits of the sum; for serial 0x01020304 that is 1 + 2 + 3 + 4 = 0x0A.
  if (static_cast<uint8_t>(a[2] + a[3] + a[4] + a[5]) != a[6]) return IdentCheck::kBadChecksum;
  // Only a fully valid answer writes the serial number; on any failure the caller's value is left
  // as it was.
  if (serial_number != nullptr) {
    *serial_number = (static_cast<uint32_t>(a[2]) << 24) | (static_cast<uint32_t>(a[3]) << 16) |
                     (static_cast<uint32_t>(a[4]) << 8) | a[5];
  }
  return IdentCheck::kOk;
}

std::string encode_ident(uint32_t serial_number) {
  std::string out(kIdentLength, '\0');
  out[0] = 'H';
  out[1] = static_cast<char>(0xFF);
  uint8_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = static_cast<uint8_t>(serial_number >> (24 - 8 * i));
    out[2 + i] = static_cast<char>(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  out[6] = static_cast<char>(sum);
  out[7] = static_cast<char>(0xFF);
  return out;
}

std::string encode_packet(int16_t roll, int16_t pitch, int16_t yaw_rate, const int16_t accel[3]) {
  // Words 7 to 10 are filler, and word 11 is a placeholder until the checksum is written below.
  uint16_t words[kPacketWords] = {kHeader,
                                  static_cast<uint16_t>(roll),
                                  static_cast<uint16_t>(pitch),
                                  static_cast<uint16_t>(yaw_rate),
                                  static_cast<uint16_t>(accel[0]),
                                  static_cast<uint16_t>(accel[1]),
                                  static_cast<uint16_t>(accel[2]),
                                  0x0123,
                                  0x4567,
                                  0x89AB,
                                  0xCDEF,
                                  0};
  std::string out(kPacketLength, '\0');
  for (int i = 0; i < kPacketWords; ++i) {
    out[2 * i] = static_cast<char>(words[i] >> 8);
    out[2 * i + 1] = static_cast<char>(words[i] & 0xFF);
  }
  // The checksum is taken from the bytes already laid out, so it covers exactly what is sent.
  const uint16_t sum = packet_checksum(reinterpret_cast<const uint8_t *>(out.data()));
  out[22] = static_cast<char>(sum >> 8);
  out[23] = static_cast<char>(sum & 0xFF);
  return out;
}

int16_t raw_of(double value, double range) {
  double raw = std::round(value * 32768.0 / range);
  // The negated comparison also sends NaN to -32768.
  if (!(raw >= -32768)) raw = -32768;
  if (raw > 32767) raw = 32767;
  return static_cast<int16_t>(raw);
}

}  // namespace dulo_crossbow
