// The serial protocol of the 16-sensor 5DT glove: an information packet
// ("<I" and five bytes: hardware version, hand, wireless flag) and 36-byte
// data packets ("<D", sixteen unsigned 16-bit big-endian sensor readings,
// two spare bytes), and the encoders its emulator uses. Pure functions.
#ifndef DULO_DRIVERS_INPUT_BOXES_5DT16_5DT16_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_5DT16_5DT16_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_fivedt16 {

constexpr int kSensors = 16;
constexpr int kChannels = 17;  // the last stays 0
constexpr int kPacketLength = 36;
constexpr int kInfoLength = 5;   // after "<I"
constexpr int kRealignDrop = 7;  // "<I" and its five bytes

struct Info {
  int major = 0;
  int minor = 0;
  bool right = false;      // bit 0 of byte 2
  bool wired = false;      // bit 0 of byte 3: no wireless glove
};
Info decode_info(const uint8_t five[kInfoLength]);

// True when a 36-byte packet begins "<D".
bool is_data_packet(const uint8_t *packet);
// The sixteen readings of a data packet, unscaled.
void decode_sensors(const uint8_t *packet, double out[kSensors]);
// Drops the first 7 bytes of a 36-byte buffer that does not hold a data
// packet; returns the bytes kept (29).
int realign(uint8_t *buffer);

// --- Encoders for an emulated glove ---
std::string info_packet(const Info &info);
std::string data_packet(const uint16_t sensors[kSensors]);

}  // namespace dulo_fivedt16

#endif
