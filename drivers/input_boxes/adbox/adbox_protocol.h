// The ad-box: every "U" is answered with one block, digital bytes first
// (an input reads pressed when its bit is 0), then two bytes per analog
// input, big-endian, 10 bits. The block's length tells the model.
//
//   length 14: 2 digital bytes (16 buttons), 6 channels
//   length 18: 2 digital bytes (16 buttons), 8 channels
//   length 19: 3 digital bytes (24 buttons), 8 channels
#ifndef DULO_DRIVERS_INPUT_BOXES_ADBOX_ADBOX_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_ADBOX_ADBOX_PROTOCOL_H

#include <cstdint>
#include <string>

namespace dulo_adbox {

const char kPoll = 'U';
const int kMaxAnswer = 100;    // detection stops counting here
const int kHistory = 30;       // readings kept per channel
const int kMaxChannels = 8;
const int kMaxButtons = 24;

struct Model {
  int answer_length = 0;
  int digital_bytes = 0;
  int buttons() const { return digital_bytes * 8; }
  int channels() const { return (answer_length - digital_bytes) / 2; }
};

// The model for an answer length; false for any other length.
bool model_for_length(int length, Model *model);

// Button d * 8 + k = 1 when bit k of digital byte d is 0.
void decode_buttons(const uint8_t *answer, const Model &m, unsigned char *states);
// The raw reading of channel j.
int channel_raw(const uint8_t *answer, const Model &m, int j);

// The value of a reading, raw / 1023 in single precision, or the midpoint
// of two neighbouring readings it flickers between. `ring` holds the last
// kHistory readings of the channel; `index` is the slot just written (it
// holds `raw`). Walking back from it: skip readings equal to raw; the first
// other one, a, must be raw +- 1; skip readings equal to a; when the next
// one is raw again the value is (a + raw) / 2046.
float filtered_value(const int ring[kHistory], int index, int raw);

// Emulator side: the block for a model, buttons (1 pressed) and raws.
std::string encode_answer(const Model &m, const unsigned char *buttons, const int *raws);

}  // namespace dulo_adbox

#endif
