// The protocol of the Magellan six-axis controller: its reset commands and
// their echo, packet lengths by kind, decoding of axis, key and dead-band
// packets, and the encoders its emulator uses. Pure functions over bytes.
//
// Commands and packets begin with a lower-case letter and end with a
// carriage return; an axis packet carries each 16-bit number as four
// bytes, one hexadecimal digit in the low 4 bits of each.
#ifndef DULO_DRIVERS_INPUT_BOXES_MAGELLAN_MAGELLAN_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_MAGELLAN_MAGELLAN_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_magellan {

constexpr int kButtons = 9;
constexpr int kChannels = 6;
constexpr int kNullRegion = 8;
constexpr uint8_t kCR = 0x0D;
constexpr double kAxisScale = 7500.0;

// The reset commands, and the answer the device gives to them.
std::string reset_commands(bool alternative);
std::string reset_answer(bool alternative);

// Length of the packet that `first` begins (first byte and carriage
// return included); 0 for a byte that begins no packet.
int packet_length(uint8_t first);

// Axis packet ('d', 26 bytes): raw = the 16-bit number - 32768; value =
// raw / 7500 outside +-null_region, else 0. False when not a 'd' packet.
bool decode_axes(const uint8_t *packet, size_t len, int null_region, double out[kChannels]);
// Key packet ('k', 5 bytes): button 0 = bit 0 of byte 3, buttons 1-4 =
// bits 0-3 of byte 1, buttons 5-8 = bits 0-3 of byte 2.
bool decode_keys(const uint8_t *packet, size_t len, uint8_t out[kButtons]);
// Dead band of an 'n' packet: the low 4 bits of byte 1.
int null_region_of(const uint8_t *packet);
// True for an 'm' packet whose byte 1 has bit 3 set: the device went into
// mouse mode.
bool mouse_mode(const uint8_t *packet, size_t len);

// --- Encoders for an emulated device ---
std::string encode_axes(const uint16_t raw[kChannels]);  // 0x8000 is the rest position
std::string encode_keys(const uint8_t buttons[kButtons]);

}  // namespace dulo_magellan

#endif
