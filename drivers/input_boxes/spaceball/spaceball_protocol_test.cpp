/*
 * Tests the protocol functions with gtest, mostly as tables. They cover packet lengths, framing
 * with escapes, recovery after an overlong packet, the dead band and negated axes, both key forms,
 * and a round trip from the encoders through the framer and back to the decoders. The frame helper
 * runs the framer the way a reader must: feed each byte, and on kComplete copy the buffer and call
 * clear.
 */
#include "drivers/input_boxes/spaceball/spaceball_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulo_spaceball {
namespace {

// Builds bytes such as 0 and 0x0D that cannot sit in a plain literal next to other text.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Feeds a line; returns the packets completed, escapes undone.
std::vector<std::string> frame(Framer *f, const std::string &line, int *overflows = nullptr) {
  std::vector<std::string> packets;
  for (char c : line) {
    const Framer::Event e = f->feed(static_cast<uint8_t>(c), nullptr);
    if (e == Framer::Event::kComplete) {
      // The packet must be copied before clear(), which zeroes buffer_count.
      packets.emplace_back(reinterpret_cast<const char *>(f->buffer), f->buffer_count);
      // Without clear(), the next byte would be appended to the finished packet instead of opening
      // a new one.
      f->clear();
    }
    if (e == Framer::Event::kOverflow && overflows != nullptr) ++*overflows;
  }
  return packets;
}

TEST(SpaceballProtocol, InitStringIsTheEightCommands) {
  // The literal is repeated here, so a change to the string must be made in both places.
  EXPECT_EQ(std::string(kInitString, kInitLength), "CB\rNT\rFTp\rFRp\rP@r@r\rMSSV\rZ\rBcCcC\r");
}

TEST(SpaceballProtocol, PacketLengths) {
  const struct {
    int first;
    int length;
  } table[] = {{0x0A, 1}, {0x0D, 1}, {0x0B, 1}, {'.', 4}, {'@', kToCarriageReturn}, {'C', 4},
               {'D', 16}, {'E', kToCarriageReturn}, {'F', 4}, {'K', 4}, {'M', 5}, {'N', 3},
               {'P', 6}, {'Z', 14}, {'d', 0}, {'^', 0}, {0x00, 0}, {0xFF, 0}};
  // The last rows are bytes that open nothing: a lowercase 'd', the caret, 0x00 and 0xFF.
  for (const auto &row : table) EXPECT_EQ(packet_length(row.first), row.length) << row.first;
}

// In the rows, "K^^^A" gives a caret and then 'A'; unescaped CRs inside a 'K' packet count towards
// its four bytes; in "E^Mx\r\n" the escaped CR closes a two-byte 'E' packet, 'x' is dropped, and
// the CR and LF each form a packet of their own.
TEST(SpaceballProtocol, FramingAndEscapes) {
  const struct {
    std::string line;
    std::vector<std::string> packets;
  } table[] = {
      // Stray bytes before a packet are dropped.
      {"xyK" + bytes({1, 2}) + "\r", {"K" + bytes({1, 2}) + "\r"}},
      {"K^Q^S\r", {"K" + bytes({0x11, 0x13}) + "\r"}},
      {"K^^^A\r", {"K^A\r"}},
      {"K^M" + bytes({0x0D, 0x0D}), {"K" + bytes({0x0D, 0x0D, 0x0D})}},
      // An unescaped CR inside a fixed-length packet is data.
      {"@1 ball\rN\r\r", {"@1 ball\r", "N\r\r"}},
      // An escaped CR is a CR: it ends the error packet.
      {"E^Mx\r\n", {"E\r", "\r", "\n"}},
      {"\r\x0b", {"\r", "\x0b"}},
  };
  // Uses a fresh framer per row, so escape state and partial packets cannot leak from one row to
  // the next.
  for (const auto &row : table) {
    Framer f;
    EXPECT_EQ(frame(&f, row.line), row.packets) << row.line;
  }
}

TEST(SpaceballProtocol, OverlongCarriageReturnPacketIsDroppedAndReadingResumes) {
  Framer f;
  int overflows = 0;
  // '@' plus 511 'a's fills 512 bytes and overflows; the remaining 89 'a's open nothing, and 'N'
  // then takes "N\r\r" as its three bytes.
  const std::string line = "@" + std::string(600, 'a') + "N\r\r" + "@x\r";
  const std::vector<std::string> packets = frame(&f, line, &overflows);
  EXPECT_EQ(overflows, 1);
  // The 'a's after the drop begin nothing; 'N' does.
  EXPECT_EQ(packets, (std::vector<std::string>{"N\r\r", "@x\r"}));
}

// The rows are 0x0008 (8, inside the band), 0x0009 (9), 0xFFF7 (-9), 0xFFF8 (-8, inside the band),
// 0x7FFF, and 0x8000 (-1.0).
TEST(SpaceballProtocol, BallAxesDeadBandAndSigns) {
  const struct {
    int hi, lo;
    double value;
  } table[] = {{0x00, 0x08, 0},         {0x00, 0x09, 9 / 32768.0}, {0xFF, 0xF7, -9 / 32768.0},
               {0xFF, 0xF8, 0},         {0x7F, 0xFF, 32767 / 32768.0},
               {0x80, 0x00, -1.0}};
  for (const auto &row : table) {
    for (int axis = 0; axis < kChannels; ++axis) {
      // Sixteen bytes: 'D', two zeros, twelve axis bytes, then a CR.
      std::string p = "D" + bytes({0, 0}) + std::string(12, '\0') + "\r";
      p[3 + 2 * axis] = static_cast<char>(row.hi);
      p[4 + 2 * axis] = static_cast<char>(row.lo);
      double v[kChannels];
      ASSERT_TRUE(decode_ball(reinterpret_cast<const uint8_t *>(p.data()), p.size(), kNullRegion, v));
      const double want = (axis == 2 || axis == 5) ? -row.value : row.value;
      // Exact equality holds because dividing by 32768 is exact in a double.
      EXPECT_EQ(v[axis], want) << row.hi << " " << row.lo << " axis " << axis;
    }
  }
}

TEST(SpaceballProtocol, KeyPackets) {
  uint8_t b[kButtons] = {};
  // k1 0x10 is bit 4, giving button 11; k2 0x81 is bits 0 and 7, giving buttons 0 and 6.
  const std::string dot = "." + bytes({0x10, 0x81, 0x0D});
  ASSERT_TRUE(decode_dot_keys(reinterpret_cast<const uint8_t *>(dot.data()), 4, b));
  for (int i = 0; i < kButtons; ++i) EXPECT_EQ(b[i], (i == 0 || i == 6 || i == 11) ? 1 : 0) << i;
  const std::string no_cr = "." + bytes({0x10, 0x81, 'x'});
  // The last byte is 'x' where a CR is required, so the packet is refused.
  EXPECT_FALSE(decode_dot_keys(reinterpret_cast<const uint8_t *>(no_cr.data()), 4, b));

  // Both 0x01 and 0x10 in k2 give button 0, and 0x20 gives 1; in k1, 0x08 and 0x20 both give
  // button 7.
  const struct {
    int k1, k2;
    std::vector<int> pressed;
  } old_table[] = {{0x00, 0x01, {0}},  {0x00, 0x10, {0}},  {0x00, 0x20, {1}}, {0x00, 0x0C, {2, 3}},
                   {0x07, 0x00, {4, 5, 6}}, {0x20, 0x00, {7}}, {0x08, 0x00, {7}}, {0x10, 0x00, {8}}};
  for (const auto &row : old_table) {
    uint8_t k[kButtons] = {};
    const std::string p = "K" + bytes({row.k1, row.k2, 0x0D});
    ASSERT_TRUE(decode_old_keys(reinterpret_cast<const uint8_t *>(p.data()), 4, k));
    std::vector<int> pressed;
    for (int i = 0; i < kButtons; ++i) {
      if (k[i]) pressed.push_back(i);
    }
    EXPECT_EQ(pressed, row.pressed) << row.k1 << " " << row.k2;
  }
}

TEST(SpaceballProtocol, EncodedPacketsFrameAndDecodeBack) {
  // The first two values put 0x0D, 0x11, 0x13 and a caret on the line, so the escapes are
  // exercised; the others test the extremes and a small value.
  const int16_t raw[kChannels] = {0x0D11, 0x135E, -100, 32767, -32768, 9};
  Framer f;
  const std::vector<std::string> packets = frame(&f, encode_ball(raw));
  ASSERT_EQ(packets.size(), 1u);
  double v[kChannels];
  // A null region of 0 leaves every nonzero value, including 9, undamped.
  ASSERT_TRUE(decode_ball(reinterpret_cast<const uint8_t *>(packets[0].data()), packets[0].size(), 0, v));
  for (int i = 0; i < kChannels; ++i) {
    EXPECT_EQ(v[i], ((i == 2 || i == 5) ? -1 : 1) * raw[i] / 32768.0) << i;
  }
  uint8_t buttons[kButtons] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1};
  // Reusing the framer works because frame() cleared it after the ball packet.
  const std::vector<std::string> keys = frame(&f, encode_dot_keys(buttons));
  ASSERT_EQ(keys.size(), 1u);
  uint8_t back[kButtons] = {};
  ASSERT_TRUE(decode_dot_keys(reinterpret_cast<const uint8_t *>(keys[0].data()), 4, back));
  for (int i = 0; i < kButtons; ++i) EXPECT_EQ(back[i], buttons[i]) << i;
}

}  // namespace
}  // namespace dulo_spaceball
