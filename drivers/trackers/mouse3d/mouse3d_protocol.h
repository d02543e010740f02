// The byte protocol of the ultrasonic 3D mouse (head tracker): the
// self-test answer, the 16-byte record sent for each demand ("*d") and its
// decoding, the filtering command, and the encoder a device emulator uses.
// Pure functions over bytes.
//
// Record (16 bytes; only the low 7 bits of bytes 1 ... 15 carry data):
//   0       status: bit 5 set = no valid pose in this record; bits 4, 3, 2,
//           1, 0 = buttons 0 to 4
//   1..3    x: 21-bit signed value from three 7-bit groups, most
//           significant first (bit 6 of the first group is the sign),
//           thousandths of an inch
//   4..6    z, the same
//   7..9    y, the same, negated
//   10..11  angle A, 14 bits (high group first), 1/40 degree
//   12..13  angle B, the same
//   14..15  angle C, the same; used as 360 degrees - value
#ifndef DULO_DRIVERS_TRACKERS_MOUSE3D_MOUSE3D_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_MOUSE3D_MOUSE3D_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_mouse3d {

constexpr int kRecordLength = 16;
constexpr int kButtons = 5;
constexpr int kSelfTestLength = 2;
constexpr uint8_t kNoPoseBit = 0x20;

const char kResetCommand[] = "*R";
const char kSelfTestCommand[] = "*\x05";
const char kDemandCommand[] = "*d";

// One self-test line: its label and the bit (byte, mask) that is set when
// the test passed.
struct SelfTest {
  const char *label;
  int byte;
  uint8_t mask;
};
constexpr int kSelfTests = 8;
extern const SelfTest kSelfTestTable[kSelfTests];

// True when every self-test bit of the 2-byte answer is set.
bool self_test_passed(const uint8_t answer[2]);
// The answer of a device that passes.
std::string self_test_answer();

// "*", "$", 0x02, 0x07, count.
std::string filtering_command(uint8_t count);

// A 21-bit signed value of three 7-bit groups.
int32_t value21(const uint8_t *bytes);
// A 14-bit unsigned value of two 7-bit groups.
int value14(const uint8_t *bytes);

struct Record {
  bool pose_valid = false;
  int32_t raw[3] = {0, 0, 0};  // x, y, z in thousandths of an inch (y already negated)
  double position[3] = {0, 0, 0};         // metres, rounded to single precision
  double angles_deg[3] = {0, 0, 0};       // A, B, C (C = 360 - value)
  double orientation[4] = {0, 0, 0, 1};   // x, y, z, w
  uint8_t buttons[kButtons] = {};         // the masked status bits: non-zero when pressed
};

// Decodes a complete record.
Record decode_record(const uint8_t *record);

// The orientation of the three angles (degrees); A alone rotates about x,
// B alone about z, C alone about y.
void orientation_of(double a_deg, double b_deg, double c_deg, double q[4]);

// A record of raw values: x, y, z in thousandths of an inch (y as the
// device measures it, before negation), angles in 1/40 degree (C as sent).
std::string encode_record(uint8_t status, int32_t x, int32_t y, int32_t z, int a, int b, int c);

}  // namespace dulo_mouse3d

#endif
