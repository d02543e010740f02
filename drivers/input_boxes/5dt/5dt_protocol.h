// The serial protocol of the 5DT data glove: the identification exchange
// ("A" answered 'U', "G" answered with 32 info bytes), the 9- or 10-byte
// reports (0x80, five finger bytes, pitch, roll, a spare byte, and on
// ten-byte reports a last byte that a wireless glove fills with 0x01 or
// 0x40), and the encoders its emulator uses. Pure functions over bytes.
#ifndef DULO_DRIVERS_INPUT_BOXES_5DT_5DT_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_5DT_5DT_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_fivedt {

constexpr int kChannels = 8;
constexpr uint8_t kHeader = 0x80;
constexpr uint8_t kInitAnswer = 'U';
constexpr size_t kInfoLength = 32;
constexpr int kWirelessBaud = 9600;

struct Info {
  int major = 0;
  int minor = 0;
  bool right = false;           // bit 0 of byte 4
  bool pitch_and_roll = false;  // bit 4 of byte 5
  std::string name;             // bytes 16 ... 31, up to a NUL
};

// False unless 32 bytes came and they begin "BR".
bool decode_info(const uint8_t *answer, size_t len, Info *out);

// True when a wireless glove's last report byte is a capability byte.
inline bool capability_byte(uint8_t b) { return b == 0x01 || b == 0x40; }

// Channels of a report (9 or 10 bytes from the header): 1 ... 5 the
// fingers, byte / 255; 6 and 7 pitch and roll, byte * 180 / 255; channel
// 0 is not written.
void decode_report(const uint8_t *report, double values[kChannels]);

// --- Encoders for an emulated glove ---
std::string info_answer(const Info &info);
// A report: header, bytes[0 .. 7] (fingers 1-5, pitch, roll, spare), and
// for a ten-byte report `last`.
std::string encode_report(const uint8_t bytes[8], bool ten_bytes, uint8_t last);

}  // namespace dulo_fivedt

#endif
