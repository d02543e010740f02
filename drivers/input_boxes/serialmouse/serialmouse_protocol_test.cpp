#include "drivers/input_boxes/serialmouse/serialmouse_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace dulo_serialmouse;

// Runs passes of bytes through the decoder; the states after each pass.
std::vector<Buttons> run(int type, const std::vector<std::vector<int>> &passes) {
  PassState s = initial_state(type);
  std::vector<Buttons> out;
  for (const auto &pass : passes) {
    bool seen = false;
    for (int b : pass) decode_byte(type, static_cast<uint8_t>(b), &s, &seen);
    end_pass(&s, seen);
    out.push_back(s.current);
  }
  return out;
}

TEST(SerialMouseProtocol, TypeZeroSyncBytesAreActiveLow) {
  struct Case {
    int byte;
    Buttons want;
  } cases[] = {
      {0x83, {1, 0, 0}}, {0x87, {0, 0, 0}}, {0x80, {1, 1, 1}},
      {0x85, {0, 1, 0}}, {0x86, {0, 0, 1}},
  };
  for (const Case &c : cases) {
    const auto got = run(kMouseSystems, {{c.byte, 0x7F, 0x01, 0x88, 0x40}});
    EXPECT_EQ(got[0], c.want) << std::hex << c.byte;
  }
  // Movement bytes alone (0x88 and up, or below 0x80) change nothing.
  EXPECT_EQ(run(kMouseSystems, {{0x83}, {0x88, 0x00, 0xFF, 0x7F}})[1], (Buttons{1, 0, 0}));
}

TEST(SerialMouseProtocol, TypeOneRepeatedPacketTogglesTheMiddleButton) {
  // 0xE0 presses left; the same packet in a later pass toggles the middle.
  auto got = run(kMicrosoft, {{0xE0, 0x80, 0x80}, {0xE0, 0x80, 0x80}, {0xE0}});
  EXPECT_EQ(got[0], (Buttons{1, 0, 0}));
  EXPECT_EQ(got[1], (Buttons{1, 1, 0}));
  EXPECT_EQ(got[2], (Buttons{1, 0, 0}));
  // Two identical packets in one pass: only the first can toggle.
  got = run(kMicrosoft, {{0xD0}, {0xD0, 0xD0}});
  EXPECT_EQ(got[1], (Buttons{0, 1, 1}));
  // A fresh mouse remembers the middle as pressed: a first released packet
  // that repeats the start state releases it (stays 0).
  EXPECT_EQ(run(kMicrosoft, {{0xC0}, {0xC0}})[1], (Buttons{0, 1, 0}));
  // Bytes with movement bits, or without both top bits, are ignored.
  EXPECT_EQ(run(kMicrosoft, {{0xE1, 0xE8, 0x60, 0xA0}})[0], (Buttons{0, 0, 0}));
}

TEST(SerialMouseProtocol, UnknownTypeAndEncoderRoundTrip) {
  PassState s = initial_state(7);
  bool seen = false;
  EXPECT_EQ(decode_byte(7, 0x80, &s, &seen), ByteResult::kUnknownType);
  EXPECT_FALSE(seen);
  for (int type : {0, 1}) {
    for (int bits = 0; bits < 8; ++bits) {
      Buttons b{bits & 1, type == 0 ? (bits >> 1) & 1 : 0, (bits >> 2) & 1};
      PassState st = initial_state(type);
      st.current.middle = b.middle;
      bool packet = false;
      for (char c : encode_packet(type, b)) decode_byte(type, static_cast<uint8_t>(c), &st, &packet);
      EXPECT_TRUE(packet);
      EXPECT_EQ(st.current.left, b.left);
      EXPECT_EQ(st.current.right, b.right);
      if (type == 0) {
        EXPECT_EQ(st.current.middle, b.middle);
      }
    }
  }
}

}  // namespace
