/*
 * Tests the pure protocol functions: the exact reset strings and their lengths, and the
 * packet-length table, including bytes that begin nothing. Axis decoding and the dead band are
 * checked at each of the six positions, along with key, dead-band and mouse-mode parsing. Encoder
 * output is round-tripped through the decoders.
 */
#include "drivers/input_boxes/magellan/magellan_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulo_magellan {
namespace {

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(MagellanProtocol, ResetCommandsAndAnswers) {
  EXPECT_EQ(reset_commands(false), "z\rm3\rc30\rnH\rbH\r");
  EXPECT_EQ(reset_commands(false).size(), 15u);
  EXPECT_EQ(reset_answer(false), "z\rm3\rc30\rnH\rb\r");
  EXPECT_EQ(reset_answer(false).size(), 14u);
  EXPECT_EQ(reset_commands(true), "z\rm3\rnH\rp?0\rq00\r");
  EXPECT_EQ(reset_answer(true), reset_commands(true));
  EXPECT_EQ(reset_answer(true).size(), 16u);
}

TEST(MagellanProtocol, PacketLengths) {
  // Upper-case 'D' and the carriage return give 0, as does any byte outside the nine lower-case
  // kinds.
  const std::vector<std::pair<char, int>> table = {{'b', 2}, {'c', 4}, {'d', 26}, {'k', 5}, {'m', 3},
                                                   {'n', 3}, {'p', 4}, {'q', 4}, {'z', 2}, {'x', 0},
                                                   {'D', 0}, {'\r', 0}};
  for (const auto &row : table) EXPECT_EQ(packet_length(row.first), row.second) << row.first;
}

TEST(MagellanProtocol, AxisDigitsAndDeadBand) {
  const struct {
    std::string digits;
    int null_region;
    double value;
  } table[] = {{"8000", 8, 0},          {"8009", 8, 9 / 7500.0},  {"8008", 8, 0},
               {"8001", 0, 1 / 7500.0}, {"7FF7", 8, -9 / 7500.0}, {"0000", 8, -32768 / 7500.0},
               // Only the low 4 bits of each byte count.
               {"H\x30\x30\x39", 8, 9 / 7500.0}};
  for (const auto &row : table) {
    for (int axis = 0; axis < kChannels; ++axis) {
      // Every axis starts at the rest value "8000", so only the one axis under test may decode to
      // anything but 0.
      std::string p = "d" + std::string(24, '0') + "\r";
      for (int i = 0; i < kChannels; ++i) p.replace(1 + 4 * i, 4, "8000");
      std::string d = row.digits;
      for (char &c : d) {
        // Hex letters are mapped the way encode_axes writes them, 0x30 | value, so 'F' becomes
        // '?'.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(0x30 | (c - 'A' + 10));
      }
      p.replace(1 + 4 * axis, 4, d);
      double v[kChannels];
      ASSERT_TRUE(decode_axes(u8(p), p.size(), row.null_region, v));
      EXPECT_EQ(v[axis], row.value) << row.digits << " axis " << axis;
      for (int i = 0; i < kChannels; ++i) {
        if (i != axis) {
          EXPECT_EQ(v[i], 0);
        }
      }
    }
  }
  // 0x0000 and 0xFFFF are the raw extremes, -32768 and 32767; with null_region 0 every nonzero raw
  // passes the dead band.
  const uint16_t raw[kChannels] = {0x8000, 0x8009, 0x0000, 0xFFFF, 0x1234, 0x7FF7};
  const std::string encoded = encode_axes(raw);
  ASSERT_EQ(encoded.size(), 26u);
  double v[kChannels];
  ASSERT_TRUE(decode_axes(u8(encoded), encoded.size(), 0, v));
  for (int i = 0; i < kChannels; ++i) EXPECT_EQ(v[i], (raw[i] - 32768) / 7500.0) << i;
}

TEST(MagellanProtocol, KeysNullRegionAndMouseMode) {
  uint8_t b[kButtons] = {};
  // Byte 1 0x31 sets bit 0, so button 1; byte 2 0x32 sets bit 1, so button 6; byte 3 0x31 sets bit
  // 0, so button 0.
  ASSERT_TRUE(decode_keys(u8("k\x31\x32\x31\r"), 5, b));
  for (int i = 0; i < kButtons; ++i) EXPECT_EQ(b[i], (i == 0 || i == 1 || i == 6) ? 1 : 0) << i;
  const uint8_t all[kButtons] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::string k = encode_keys(all);
  ASSERT_TRUE(decode_keys(u8(k), k.size(), b));
  for (int i = 0; i < kButtons; ++i) EXPECT_EQ(b[i], 1) << i;

  EXPECT_EQ(null_region_of(u8("n0\r")), 0);
  // '?' is 0x3F, whose low nibble 15 is the widest dead band the packet can carry.
  EXPECT_EQ(null_region_of(u8("n?\r")), 15);
  EXPECT_TRUE(mouse_mode(u8("m8\r"), 3));
  // '3' is 0x33, whose bit 3 is clear, so it is not mouse mode.
  EXPECT_FALSE(mouse_mode(u8("m3\r"), 3));
}

}  // namespace
}  // namespace dulo_magellan
