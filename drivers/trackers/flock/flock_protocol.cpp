/*
 * Encodes and decodes the Flock's serial bytes. It builds the commands the driver sends: change,
 * examine, auto-configuration and the group set-up block. It packs 16-bit words into pairs of
 * 7-bit bytes and turns 14- or 15-byte records into poses and back. It also reads and builds bus
 * status bytes, derives the measurement rate and gives error texts. Decoder and encoder share the
 * same word scale, so the emulator's records decode with the driver's arithmetic.
 */
#include "drivers/trackers/flock/flock_protocol.h"

#include <cmath>
#include <cstdio>

namespace dulo_flock {

namespace {

constexpr double kWordScale = 32768.0;
constexpr double kInchesFullScale = 36.0;      // without an extended range transmitter
constexpr double kInchesFullScaleErt = 144.0;  // with one

// Saturates to the int16 range (NaN goes to -32768) and rounds to nearest.
int16_t clamp_word(double v) {
  if (!(v > -32768)) return -32768;  // also NaN
  if (v > 32767) return 32767;
  return static_cast<int16_t>(std::lround(v));
}

}  // namespace

void hemisphere_bytes(int hemisphere, uint8_t out[2]) {
  static const uint8_t kBytes[6][2] = {
      {0x00, 0x00}, {0x00, 0x01}, {0x06, 0x00}, {0x06, 0x01}, {0x0C, 0x00}, {0x0C, 0x01}};
  // Hemispheres 1-5 pick their row; 0, negatives and anything above 5 all take row 0.
  const int i = hemisphere >= 1 && hemisphere <= 5 ? hemisphere : 0;
  out[0] = kBytes[i][0];
  out[1] = kBytes[i][1];
}

std::string auto_config_command(int units) {
  return std::string{kChange, static_cast<char>(kParamAutoConfig), static_cast<char>(units)};
}

// Group mode goes on first. Then each bird gets position/quaternion output, then its hemisphere
// with two bytes. Birds sit at addresses i + use_ert. With 2 birds and no ERT the block is 3 + 2·2
// + 2·4 = 15 bytes.
std::string command_block(int birds, int use_ert, int hemisphere) {
  std::string block{kChange, static_cast<char>(kParamGroupMode), 0x01};
  for (int i = 1; i <= birds; ++i) {
    block += static_cast<char>(address_prefix(i + use_ert));
    block += kPosQuat;
  }
  uint8_t h[2];
  hemisphere_bytes(hemisphere, h);
  for (int i = 1; i <= birds; ++i) {
    block += static_cast<char>(address_prefix(i + use_ert));
    block += kHemisphere;
    block += static_cast<char>(h[0]);
    block += static_cast<char>(h[1]);
  }
  return block;
}

std::string examine_command(uint8_t parameter) {
  return std::string{kExamine, static_cast<char>(parameter)};
}

int16_t word_value(uint8_t low, uint8_t high) {
  // The low byte's 7 bits become bits 2-8 and the high byte's become bits 9-15; the low byte's
  // phasing bit is masked off. For example, 0x7F, 0x7F gives 0xFFFC = -4.
  const unsigned v = ((static_cast<unsigned>(high) << 7) | (low & 0x7Fu)) << 2;
  return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFFu));
}

// This is the inverse of word_value, but it drops the two lowest bits: 5 is sent as 1, 0 and
// decodes to 4.
void word_bytes(int16_t value, uint8_t out[2]) {
  const unsigned v = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>((v >> 2) & 0x7F);
  out[1] = static_cast<uint8_t>((v >> 9) & 0x7F);
}

int misplaced_phasing_byte(const uint8_t *buf, size_t len) {
  // Byte 0 is skipped because it is the one that should carry the mark. A length of 0 or 1 returns
  // -1.
  for (size_t i = 1; i < len; ++i) {
    if ((buf[i] & 0x80) != 0) return static_cast<int>(i);
  }
  return -1;
}

bool decode_record(const uint8_t *buf, size_t len, bool group_mode, bool use_ert, Record *out) {
  const size_t want = group_mode ? kGroupRecordLength : kRecordLength;
  // A record is refused unless its length matches the mode, its first byte is marked and no later
  // byte is.
  if (len != want || (buf[0] & 0x80) == 0 || misplaced_phasing_byte(buf, len) >= 0) return false;
  int16_t w[7];
  // Words come as x, y, z, then w, x, y, z. The orientation is stored x, y, z, w. A position word
  // of 16384 without an ERT is 18 inches.
  for (int i = 0; i < 7; ++i) w[i] = word_value(buf[2 * i], buf[2 * i + 1]);
  const double inches = (use_ert ? kInchesFullScaleErt : kInchesFullScale) / kWordScale;
  for (int i = 0; i < 3; ++i) out->position[i] = w[i] * inches * kMetresPerInch;
  const float q = 1.0f / 32768.0f;
  out->orientation[0] = static_cast<float>(w[4]) * q;  // x
  out->orientation[1] = static_cast<float>(w[5]) * q;  // y
  out->orientation[2] = static_cast<float>(w[6]) * q;  // z
  out->orientation[3] = static_cast<float>(w[3]) * q;  // w
  out->address = group_mode ? buf[kRecordLength] : 0;
  return true;
}

bool sensor_from_address(int address, int birds, int use_ert, int *sensor) {
  // With an ERT and 2 birds, addresses 2 and 3 map to sensors 0 and 1, and address 1 (the
  // transmitter) is refused. On false, *sensor is left untouched.
  if (address < 1 + use_ert || address > birds + use_ert) return false;
  *sensor = address - 1 - use_ert;
  return true;
}

UnitStatus unit_status(uint8_t byte) {
  UnitStatus s;
  s.accessible = (byte & 0x80) != 0;
  s.running = (byte & 0x40) != 0;
  s.receiver = (byte & 0x20) != 0;
  return s;
}

uint8_t status_byte(const UnitStatus &status) {
  // Other bits are zero, so unit_status of this byte returns the same flags.
  return static_cast<uint8_t>((status.accessible ? 0x80 : 0) | (status.running ? 0x40 : 0) |
                              (status.receiver ? 0x20 : 0));
}

bool measurement_rate(uint8_t crystal, uint16_t count, double *hz) {
  // A zero crystal would divide by zero, so the rate falls back to 1.0 and the call reports
  // failure.
  if (crystal == 0) {
    *hz = 1.0;
    return false;
  }
  *hz = 1000.0 / ((8.0 / crystal) * count / 1000.0 * 4.0 + 0.3);
  return true;
}

std::string error_text(unsigned code, unsigned address_byte) {
  static const char *const kTexts[] = {
      "...No Errors Have Occurred",
      "...System RAM Test Error",
      "...Non-Volatile Storage Write Failure",
      "...System EEPROM Configuration Corrupt",
      "...Transmitter EEPROM Configuration Corrupt",
      "...Receiver EEPROM Configuration Corrupt",
      "...Invalid RS232 Command",
      "...Not an FBB Master",
      "...No 6DFOBs are Active",
      "...6DFOB has not been Initialized",
      "...FBB Receive Error - Intra Bird Bus",
      "...RS232 Overrun and/or Framing Error",
      "...FBB Receive Error - FBB Host Bus",
      nullptr,  // 13: names the address
      "...Invalid FBB Host Command",
      "...FBB Run Time Error",
      "...Invalid CPU Speed",
      "...Slave No Data Error",
      "...Illegal Baud Rate",
      "...Slave Acknowledge Error",
      "...CPU Overflow Error - call factory",
      "...Array Bounds Error - call factory",
      "...Unused Opcode Error - call factory",
      "...Escape Opcode Error - call factory",
      "...Reserved Int 9 - call factory",
      "...Reserved Int 10 - call factory",
      "...Reserved Int 11 - call factory",
      "...Numeric CPU Error - call factory",
      "...CRT Synchronization Error",
      "...Transmitter Not Active Error",
      "...ERC Extended Range Transmitter Not Attached Error",
      "...CPU Time Overflow Error",
      "...Receiver Saturated Error",
      "...Slave Configuration Error",
      "...ERC Watchdog Error",
      "...ERC Overtemp Error",
  };
  constexpr unsigned kCount = sizeof kTexts / sizeof kTexts[0];
  // Code 13 names the device from the low 4 bits of the address byte.
  if (code == 13) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "...No FBB Command Response from Device at address %u (decimal)",
                  address_byte & 0x0Fu);
    return text;
  }
  // The table holds codes 0-35; anything higher gets the generic text.
  if (code >= kCount) return "...UNKNOWN ERROR... check user manual";
  return kTexts[code];
}

std::string encode_record(const DeviceSample &sample, bool use_ert, int address) {
  const double per_inch = kWordScale / (use_ert ? kInchesFullScaleErt : kInchesFullScale);
  int16_t w[7];
  for (int i = 0; i < 3; ++i) w[i] = clamp_word(sample.position_in[i] * per_inch);
  // A quaternion component of 1.0 gives 32768, which saturates to 32767. 12 inches without an ERT
  // gives the word 10923.
  for (int i = 0; i < 4; ++i) w[3 + i] = clamp_word(sample.quat_wxyz[i] * kWordScale);
  std::string out;
  for (int i = 0; i < 7; ++i) {
    uint8_t b[2];
    word_bytes(w[i], b);
    out += static_cast<char>(b[0]);
    out += static_cast<char>(b[1]);
  }
  out[0] = static_cast<char>(out[0] | 0x80);
  // The address, masked to 7 bits so it is never taken for a phasing byte, makes the record 15
  // bytes. A negative address leaves 14.
  if (address >= 0) out += static_cast<char>(address & 0x7F);
  return out;
}

}  // namespace dulo_flock
