/*
 * Converts between a frame's nine bytes after the sync byte and unscaled channel values plus
 * pressed flags, and builds whole frames for the emulator.
 */
#include "drivers/input_boxes/tng3/tng3_protocol.h"

namespace dulo_tng3 {

void decode_frame(const uint8_t rest[kFrameRest], double values[kMaxChannels],
                  unsigned char buttons[kMaxButtons]) {
  for (int i = 0; i < kMaxChannels; ++i) values[i] = rest[i];
  // Active low: a 0 bit gives 1, so a digital byte of 0xFE presses button 0 only.
  for (int i = 0; i < kMaxButtons; ++i) buttons[i] = ((rest[8] >> i) & 1) ? 0 : 1;
}

std::string encode_frame(uint8_t sync, const uint8_t analog[kMaxChannels], uint8_t digital) {
  // The sync byte comes first, then eight channels, then the digital byte: ten bytes in all.
  std::string f(1, static_cast<char>(sync));
  for (int i = 0; i < kMaxChannels; ++i) f.push_back(static_cast<char>(analog[i]));
  f.push_back(static_cast<char>(digital));
  return f;
}

}  // namespace dulo_tng3
