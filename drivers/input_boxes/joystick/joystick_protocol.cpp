/*
 * Decodes and encodes the joystick's two-byte pairs: channel readings are scaled against their
 * rest positions, and button bits are active low.
 */
#include "drivers/input_boxes/joystick/joystick_protocol.h"

namespace dulo_joystick {

// Counts of distance from the rest position that make 1.0. For channel 0, raw 614 against 512
// gives -102/1019, which is negated to about 0.1.
const double kJoyScale[kChannels] = {1019, 200, 200, 350, 200, 200, 350};

void parse_pair(uint8_t first, uint8_t second, bool set_center, double centers[kChannels],
                double values[kChannels], unsigned char buttons[kButtons]) {
  const int index = pair_index(first);
  if (index == kButtonIndex) {
    // A clear bit means pressed (1), and a set bit means released (0).
    buttons[0] = (second & 1) ? 0 : 1;
    buttons[1] = (second & 2) ? 0 : 1;
    return;
  }
  const int raw = pair_raw(first, second);
  // Channel 0 ignores the reading and always rests at 512.
  if (set_center) centers[index] = index == 0 ? 512 : raw;
  double v = (centers[index] - raw) / kJoyScale[index];
  if (v > 0.5) v = 0.5;
  if (v < -0.5) v = -0.5;
  if (index == 0) v = -v;
  values[index] = v;
}

std::string encode_pair(int index, int raw) {
  std::string p;
  // The index fills bits 5 to 3 and value bits 9 to 7 fill bits 2 to 0. Bit 7 stays clear because
  // the largest result is 0x3F.
  p.push_back(static_cast<char>(((index & 7) << 3) | ((raw >> 7) & 7)));
  p.push_back(static_cast<char>(0x80 | (raw & 0x7F)));
  return p;
}

std::string encode_buttons(bool button0, bool button1) {
  std::string p;
  p.push_back(static_cast<char>(kButtonIndex << 3));
  // 0x7C sets the unused bits 6 to 2. A pressed button leaves its bit clear.
  p.push_back(static_cast<char>(0x80 | 0x7C | (button0 ? 0 : 1) | (button1 ? 0 : 2)));
  return p;
}

}  // namespace dulo_joystick
