/*
 * Reads and builds the ad-box answer block and smooths channel readings. model_for_length fills
 * the Model that the others take: decode_buttons and channel_raw read an answer in its layout,
 * digital bytes first and then two bytes per channel, and encode_answer writes the same layout.
 * filtered_value works on a channel's history ring and reports the midpoint when a reading
 * flickers between two neighbours.
 */
#include "drivers/input_boxes/adbox/adbox_protocol.h"

#include <cstdlib>

namespace dulo_adbox {

bool model_for_length(int length, Model *model) {
  switch (length) {
    case 14:
    case 18:
      // 14 and 18 share two digital bytes; channels() then gives (14 - 2) / 2 = 6 or (18 - 2) / 2
      // = 8.
      model->digital_bytes = 2;
      break;
    case 19:
      model->digital_bytes = 3;
      break;
    default:
      return false;
  }
  // On an unknown length *model is left as it was.
  model->answer_length = length;
  return true;
}

void decode_buttons(const uint8_t *answer, const Model &m, unsigned char *states) {
  for (int d = 0; d < m.digital_bytes; ++d) {
    // Active low: a digital byte of 0xFE marks button 0 pressed and buttons 1 to 7 released.
    for (int k = 0; k < 8; ++k) states[d * 8 + k] = ((answer[d] >> k) & 1) ? 0 : 1;
  }
}

int channel_raw(const uint8_t *answer, const Model &m, int j) {
  // For model 14, channel 1 is read from bytes 4 and 5, high byte first.
  return answer[m.digital_bytes + 2 * j] * 256 + answer[m.digital_bytes + 2 * j + 1];
}

float filtered_value(const int ring[kHistory], int index, int raw) {
  const float plain = static_cast<float>(raw) / 1023.0f;
  auto back = [](int slot) { return (slot + kHistory - 1) % kHistory; };
  int slot = back(index);
  while (slot != index && ring[slot] == raw) slot = back(slot);
  if (slot == index) return plain;
  const int a = ring[slot];
  // Only a neighbour one step away can be a flicker; 512 after 514 stays plain.
  if (std::abs(a - raw) > 1) return plain;
  while (slot != index && ring[slot] == a) slot = back(slot);
  if (slot == index) return plain;
  // For 512, 513, 512 the value is (513 + 512) / 2046 = 1025 / 2046.
  if (ring[slot] == raw) return static_cast<float>(a + raw) / 2046.0f;
  return plain;
}

std::string encode_answer(const Model &m, const unsigned char *buttons, const int *raws) {
  std::string out;
  for (int d = 0; d < m.digital_bytes; ++d) {
    int byte = 0xFF;
    for (int k = 0; k < 8; ++k) {
      // A pressed button clears its bit, the inverse of decode_buttons.
      if (buttons[d * 8 + k]) byte &= ~(1 << k);
    }
    out.push_back(static_cast<char>(byte));
  }
  for (int j = 0; j < m.channels(); ++j) {
    out.push_back(static_cast<char>((raws[j] >> 8) & 0xFF));
    out.push_back(static_cast<char>(raws[j] & 0xFF));
  }
  return out;
}

}  // namespace dulo_adbox
