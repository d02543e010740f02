/*
 * Converts the mouse's bytes in both directions. value21() and value14() unpack 7-bit groups,
 * decode_record() builds positions, angles, a quaternion and buttons from a record, and
 * encode_record() packs raw values back through put21() and put14() in the same byte positions.
 * self_test_passed() checks the 2-byte answer against the table of test bits.
 */
#include "drivers/trackers/mouse3d/mouse3d_protocol.h"

#include <cmath>

namespace dulo_mouse3d {

// Eight lines. The EEPROM line uses the same byte and mask as the processor line, so the two
// always print the same outcome.
const SelfTest kSelfTestTable[kSelfTests] = {
    {"\tControl Unit test       : ", 0, 0x01},
    {"\tProcessor test          : ", 0, 0x02},
    {"\tEPROM checksum test     : ", 0, 0x04},
    {"\tRAM checksum test       : ", 0, 0x08},
    {"\tTransmitter test        : ", 0, 0x10},
    {"\tReceiver test           : ", 0, 0x20},
    {"\tSerial Port test        : ", 1, 0x01},
    // The device's manual does not place this one; it is read from the
    // processor test's bit.
    {"\tEEPROM test             : ", 0, 0x02},
};

// Every table bit must be set; bits that no entry names are ignored.
bool self_test_passed(const uint8_t answer[2]) {
  for (const SelfTest &t : kSelfTestTable) {
    if ((answer[t.byte] & t.mask) == 0) return false;
  }
  return true;
}

std::string self_test_answer() { return std::string("\x3F\x01", 2); }

std::string filtering_command(uint8_t count) {
  return std::string("*$\x02\x07", 4) + static_cast<char>(count);
}

// Bit 7 of each byte is dropped. For example, 0x40 0x00 0x00 gives 0x100000, whose sign bit is
// set, so the result is 0x100000 - 0x200000 = -1048576.
int32_t value21(const uint8_t *b) {
  int32_t v = ((b[0] & 0x7F) << 14) | ((b[1] & 0x7F) << 7) | (b[2] & 0x7F);
  if (v & 0x100000) v -= 0x200000;
  return v;
}

// From 0 to 16383, which is up to 409.575 degrees once divided by 40.
int value14(const uint8_t *b) { return ((b[0] & 0x7F) << 7) | (b[1] & 0x7F); }

// Half angles, computed in float, so the quaternion carries single precision. With only A non-zero
// the result is (sin, 0, 0, cos), a turn about x; B alone fills q[2] (z) and C alone fills q[1]
// (y).
void orientation_of(double a_deg, double b_deg, double c_deg, double q[4]) {
  const float deg = static_cast<float>(M_PI / 180.0);
  const float a = static_cast<float>(a_deg) * deg / 2;
  const float b = static_cast<float>(b_deg) * deg / 2;
  const float c = static_cast<float>(c_deg) * deg / 2;
  const float sa = std::sin(a), ca = std::cos(a);
  const float sb = std::sin(b), cb = std::cos(b);
  const float sc = std::sin(c), cc = std::cos(c);
  q[0] = sa * cb * cc + ca * sb * sc;
  q[1] = sa * sb * cc + ca * cb * sc;
  q[2] = sa * cb * sc + ca * sb * cc;
  q[3] = sa * sb * sc + ca * cb * cc;
}

Record decode_record(const uint8_t *r) {
  Record out;
  out.pose_valid = (r[0] & kNoPoseBit) == 0;
  // Bytes 4 ... 6 hold z and bytes 7 ... 9 hold y, which is negated here.
  out.raw[0] = value21(r + 1);
  out.raw[2] = value21(r + 4);
  out.raw[1] = -value21(r + 7);
  for (int i = 0; i < 3; ++i) {
    // Thousandths of an inch to metres: raw / 1000 inch times 0.0254. For example, 1000 becomes
    // 0.0254 m.
    out.position[i] = static_cast<float>(out.raw[i] / 100000.0 * 2.54);
  }
  out.angles_deg[0] = value14(r + 10) / 40.0;
  out.angles_deg[1] = value14(r + 12) / 40.0;
  // C is measured the other way: a value of 14400 gives 360 - 360 = 0 degrees.
  out.angles_deg[2] = 360.0 - value14(r + 14) / 40.0;
  orientation_of(out.angles_deg[0], out.angles_deg[1], out.angles_deg[2], out.orientation);
  // Status bit 4 goes to button 0 and bit 0 to button 4.
  for (int i = 0; i < kButtons; ++i) out.buttons[i] = r[0] & (0x10 >> i);
  return out;
}

namespace {

void put21(std::string &s, int at, int32_t v) {
  // Masking to 21 bits keeps the two's complement form, so a negative value comes back from
  // value21() unchanged.
  const uint32_t u = static_cast<uint32_t>(v) & 0x1FFFFF;
  s[at] = static_cast<char>((u >> 14) & 0x7F);
  s[at + 1] = static_cast<char>((u >> 7) & 0x7F);
  s[at + 2] = static_cast<char>(u & 0x7F);
}

void put14(std::string &s, int at, int v) {
  // A value outside 0 ... 16383 wraps.
  const unsigned u = static_cast<unsigned>(v) & 0x3FFF;
  s[at] = static_cast<char>((u >> 7) & 0x7F);
  s[at + 1] = static_cast<char>(u & 0x7F);
}

}  // namespace

// The byte positions match decode_record(): x, then z, then y. y is written as given, and the
// decoder negates it.
std::string encode_record(uint8_t status, int32_t x, int32_t y, int32_t z, int a, int b, int c) {
  std::string out(kRecordLength, '\0');
  out[0] = static_cast<char>(status);
  put21(out, 1, x);
  put21(out, 4, z);
  put21(out, 7, y);
  put14(out, 10, a);
  put14(out, 12, b);
  put14(out, 14, c);
  return out;
}

}  // namespace dulo_mouse3d
