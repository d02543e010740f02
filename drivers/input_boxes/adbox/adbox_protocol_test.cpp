/*
 * Tests the protocol functions: which answer lengths give a model and with how many buttons and
 * channels, active-low buttons and big-endian channels on a fixed block, the flicker filter fed
 * through a ring in the order the driver fills it, and an encode then decode round trip for each
 * of the three models.
 */
#include "drivers/input_boxes/adbox/adbox_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace dulo_adbox;

TEST(ADBoxProtocol, ModelsFromAnswerLength) {
  struct Case {
    int length;
    bool ok;
    int buttons, channels;
  } cases[] = {{14, true, 16, 6}, {18, true, 16, 8}, {19, true, 24, 8},
               {15, false, 0, 0}, {0, false, 0, 0},  {100, false, 0, 0}};
  for (const Case &c : cases) {
    Model m;
    ASSERT_EQ(model_for_length(c.length, &m), c.ok) << c.length;
    if (!c.ok) continue;
    EXPECT_EQ(m.buttons(), c.buttons);
    EXPECT_EQ(m.channels(), c.channels);
  }
}

TEST(ADBoxProtocol, ButtonsActiveLowAndBigEndianChannels) {
  Model m;
  ASSERT_TRUE(model_for_length(14, &m));
  // 0xFE clears only bit 0, so only button 0 is pressed; the channel pairs from byte 2 are 0x03FF,
  // 0x0000, 0x0200, 0x0123, 0x0001 and 0x03FE.
  const uint8_t answer[14] = {0xFE, 0xFF, 0x03, 0xFF, 0x00, 0x00, 0x02, 0x00,
                              0x01, 0x23, 0x00, 0x01, 0x03, 0xFE};
  unsigned char states[16];
  decode_buttons(answer, m, states);
  EXPECT_EQ(states[0], 1);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(states[i], 0) << i;
  const int want[6] = {1023, 0, 512, 0x123, 1, 1022};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(channel_raw(answer, m, j), want[j]);
  // With 1023 the walk finds a 0, more than one away, so the plain 1.0 is kept; with 0 the whole
  // ring matches and the walk comes round to 0.0.
  int ring[kHistory] = {};
  ring[0] = 1023;
  EXPECT_EQ(filtered_value(ring, 0, 1023), 1.0f);
  ring[0] = 0;
  EXPECT_EQ(filtered_value(ring, 0, 0), 0.0f);
}

// Readings on successive polls through the ring; the value of the last.
float after(const std::vector<int> &readings, int *index_out = nullptr) {
  int ring[kHistory] = {};
  int index = 0;
  float v = 0;
  for (int raw : readings) {
    // Each reading is stored before filtering, so `index` holds raw as filtered_value requires;
    // the zeros left in the ring are far from every reading here.
    ring[index] = raw;
    v = filtered_value(ring, index, raw);
    index = (index + 1) % kHistory;
  }
  if (index_out) *index_out = index;
  return v;
}

TEST(ADBoxProtocol, FlickerBetweenNeighboursGivesTheMidpoint) {
  struct Case {
    std::vector<int> readings;
    float want;
  } cases[] = {
      {{512, 513, 512}, 1025.0f / 2046.0f},
      {{512, 514, 512}, 512.0f / 1023.0f},
      {{512, 513, 513, 513, 512}, 1025.0f / 2046.0f},
      {{512, 512, 511, 512, 512}, 1023.0f / 2046.0f},
      {{512, 513}, 513.0f / 1023.0f},          // no earlier 513 before the 512
      {{700, 513, 512}, 512.0f / 1023.0f},     // 513 then 700: not a flicker
      {{512}, 512.0f / 1023.0f},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(after(c.readings), c.want) << c.readings.size();
  }
  // The midpoint sits just above one half.
  EXPECT_NEAR(1025.0f / 2046.0f, 0.50098, 1e-5);
}

TEST(ADBoxProtocol, RingWrapsAfterThirtyPolls) {
  std::vector<int> readings(30, 100);
  int index = -1;
  // Thirty readings fill every slot and bring the next index back to 0.
  after(readings, &index);
  EXPECT_EQ(index, 0);
  // A flicker that straddles the wrap is still seen.
  readings.push_back(101);
  readings.push_back(100);
  // Slot 1 holds 100 and slot 0 holds 101; the walk wraps to slot 29, which holds 100, so the
  // value is 201 / 2046.
  EXPECT_EQ(after(readings, &index), 201.0f / 2046.0f);
  EXPECT_EQ(index, 2);
  // A ring full of one reading: the walk comes round and keeps it.
  std::vector<int> same(45, 300);
  // Forty-five equal readings: the walk comes back to its start and keeps the plain value.
  EXPECT_EQ(after(same), 300.0f / 1023.0f);
}

TEST(ADBoxProtocol, EncoderRoundTrip) {
  for (int length : {14, 18, 19}) {
    Model m;
    ASSERT_TRUE(model_for_length(length, &m));
    unsigned char buttons[kMaxButtons] = {};
    int raws[kMaxChannels];
    // Every third button is pressed, and the channels read 3, 103, up to 703, all within 10 bits.
    for (int i = 0; i < kMaxButtons; ++i) buttons[i] = (i % 3) == 0;
    for (int j = 0; j < kMaxChannels; ++j) raws[j] = 100 * j + 3;
    const std::string a = encode_answer(m, buttons, raws);
    // The encoder writes exactly the model's length.
    ASSERT_EQ(static_cast<int>(a.size()), length);
    unsigned char states[kMaxButtons] = {};
    decode_buttons(reinterpret_cast<const uint8_t *>(a.data()), m, states);
    for (int i = 0; i < m.buttons(); ++i) EXPECT_EQ(states[i], buttons[i]);
    for (int j = 0; j < m.channels(); ++j) {
      EXPECT_EQ(channel_raw(reinterpret_cast<const uint8_t *>(a.data()), m, j), raws[j]);
    }
  }
}

}  // namespace
