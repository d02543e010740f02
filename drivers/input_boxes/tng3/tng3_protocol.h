// The TNG-3 box streams 10-byte frames without being asked: a sync byte,
// eight 8-bit analog readings, one byte of digital inputs (active low: a
// 0 bit is a pressed button). The sync byte alternates 0x55, 0xAA, 0x55, ...
// from frame to frame.
#ifndef DULO_DRIVERS_INPUT_BOXES_TNG3_TNG3_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_TNG3_TNG3_PROTOCOL_H

#include <cstdint>
#include <string>

namespace dulo_tng3 {

const int kMaxChannels = 8;
const int kMaxButtons = 8;
const int kFrameRest = 9;  // bytes after the sync byte
const uint8_t kFirstSync = 0x55;

inline uint8_t complement(uint8_t sync) { return static_cast<uint8_t>(~sync); }

// The readings of a frame's nine bytes after its sync byte: channel values
// 0 ... 255 (unscaled) and button states (1 pressed).
void decode_frame(const uint8_t rest[kFrameRest], double values[kMaxChannels],
                  unsigned char buttons[kMaxButtons]);

// Emulator side: one whole frame.
std::string encode_frame(uint8_t sync, const uint8_t analog[kMaxChannels], uint8_t digital);

}  // namespace dulo_tng3

#endif
