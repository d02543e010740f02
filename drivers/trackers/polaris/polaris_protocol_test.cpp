/*
 * Checks the Polaris protocol helpers without a device. ROM files are turned into zero-padded hex
 * in 64-byte blocks and then split into PVWR commands. The tests also cover the PINIT and PENA
 * command texts, port-handle replies, and TX replies parsed into ToolPose values, damaged ones
 * included. The last test runs a round trip from encode_tx_reply back through parse_tx_reply.
 */
#include "drivers/trackers/polaris/polaris_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dulo_polaris {
namespace {

// Three bytes give 6 hex digits, padded with 122 zeros to the 128 digits of one 64-byte block; an
// empty file gives no hex and no block.
TEST(PolarisProtocol, RomFilesBecomePaddedHexInWholeBlocks) {
  EXPECT_EQ(rom_to_hex(""), "");
  const std::string three("\x01\xab\xff", 3);
  const std::string hex = rom_to_hex(three);
  ASSERT_EQ(hex.size(), 128u);
  EXPECT_EQ(hex.substr(0, 6), "01abff");
  EXPECT_EQ(hex.substr(6), std::string(122, '0'));
  std::string tens;
  for (int i = 0; i < 64; ++i) tens += "10";
  EXPECT_EQ(rom_to_hex(std::string(64, '\x10')), tens);  // a whole block: no padding
}

// 752 bytes round up to 768, or 12 blocks of 64, so the hex holds 1536 digits and its last 32 are
// the zeros of 16 padding bytes.
TEST(PolarisProtocol, A752ByteFileIsTwelvePvwrCommands) {
  std::string rom;
  for (int i = 0; i < 752; ++i) rom += static_cast<char>(i & 0xff);
  const std::string hex = rom_to_hex(rom);
  ASSERT_EQ(hex.size(), 2u * 768);
  EXPECT_EQ(hex.substr(2 * 752), std::string(32, '0'));
  const std::vector<std::string> commands = pvwr_commands(3, hex);
  ASSERT_EQ(commands.size(), 12u);
  for (size_t j = 0; j < commands.size(); ++j) {
    char head[32];
    // Each command is "PVWR ", the two-digit handle and a four-digit hex address that steps 64
    // bytes a block, followed by that block's 128 hex digits.
    std::snprintf(head, sizeof head, "PVWR 03%04x", static_cast<unsigned>(j * 64));
    EXPECT_EQ(commands[j].substr(0, 11), head);
    EXPECT_EQ(commands[j].substr(11), hex.substr(j * 128, 128));
  }
  // The twelfth block starts at byte 11 * 64 = 704, which is 0x2c0.
  EXPECT_EQ(commands.back().substr(0, 11), "PVWR 0302c0");
  // Block 1 starts at byte 64, and byte i holds i & 0xff, so its first bytes are 0x40 and 0x41.
  EXPECT_EQ(commands[1].substr(11, 4), "4041");
}

TEST(PolarisProtocol, Commands) {
  EXPECT_EQ(pinit_command(1), "PINIT 01");
  EXPECT_EQ(pena_command(12), "PENA 12D");
  EXPECT_STREQ(kTx, "TX ");
  EXPECT_STREQ(kInit, "INIT ");
}

// Only a reply starting with a handle of two characters is taken, and text after them is ignored;
// " 3" shows a space may stand before a single digit, while 0, one character or a non-digit is
// refused.
TEST(PolarisProtocol, PortHandles) {
  struct Case {
    const char *reply;
    bool ok;
    unsigned handle;
  };
  const std::vector<Case> cases = {
      {"01", true, 1},      {"12OKAY", true, 12}, {" 3", true, 3},
      {"ERROR0D", false, 0}, {"00", false, 0},     {"1", false, 0},
      {"", false, 0},       {"x1", false, 0},     {"1x", false, 0},
  };
  for (const Case &c : cases) {
    // 77 marks an untouched value: a refused reply must leave the handle as it was.
    unsigned handle = 77;
    EXPECT_EQ(parse_handle(c.reply, &handle), c.ok) << c.reply;
    EXPECT_EQ(handle, c.ok ? c.handle : 77u) << c.reply;
  }
}

// A visible block: w 0.5, x -0.5, y 0, z 1; position (-123.45, 0.01, 1000).
const std::string kVisible = "+05000-05000+00000+10000-012345+000001+100000+0123431000000004A\n";

// A TX reply is a two-digit block count, then blocks that are MISSING or a whole pose ending in a
// line feed. Blocks beyond the handle count are ignored, fewer blocks give fewer poses, and any
// garbled field fails the whole reply.
TEST(PolarisProtocol, TxReplies) {
  struct Case {
    const char *name;
    std::string reply;
    int handles;
    bool ok;
    std::vector<bool> visible;  // the blocks parsed
  };
  const std::vector<Case> cases = {
      {"missing first", "02MISSING 0000\n" + kVisible + "0000", 2, true, {false, true}},
      {"both visible", "02" + kVisible + kVisible + "0000", 2, true, {true, true}},
      {"fewer blocks than tools", "01" + kVisible, 2, true, {true}},
      {"missing without its line feed", "01MISSING", 2, true, {false}},
      {"more blocks than tools", "02" + kVisible + kVisible, 1, true, {true}},
      {"count only", "00", 2, true, {}},
      {"short", "0", 1, false, {}},
      {"cut inside a field", "01" + kVisible.substr(0, 30), 1, false, {}},
      {"garbled digit", "01" + kVisible.substr(0, 4) + "x" + kVisible.substr(5), 1, false, {}},
      {"garbled second block", "02" + kVisible + "+05000-05x00" + kVisible.substr(12), 2, false,
       {}},
      {"sign inside", "01+05000-05000+00000+10000-0123+5+000001+100000\n", 1, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting with five entries shows the parser resizes the vector to the blocks it took, and
    // empties it when it refuses the reply.
    std::vector<ToolPose> poses(5);
    EXPECT_EQ(parse_tx_reply(c.reply, c.handles, &poses), c.ok);
    ASSERT_EQ(poses.size(), c.visible.size());
    for (size_t i = 0; i < poses.size(); ++i) EXPECT_EQ(poses[i].visible, c.visible[i]) << i;
  }
}

// Quaternion fields are five digits in units of 1e-4, so +05000 is 0.5, and position fields are
// six digits in hundredths, so -012345 is -123.45; the reply gives w first but orientation is
// stored x, y, z, w.
TEST(PolarisProtocol, TxFieldsScaleToMillimetresAndQuaternions) {
  std::vector<ToolPose> poses;
  ASSERT_TRUE(parse_tx_reply("01" + kVisible, 1, &poses));
  ASSERT_EQ(poses.size(), 1u);
  const ToolPose &p = poses[0];
  // The exact match shows the position is divided as a float before it is widened to double.
  EXPECT_EQ(p.position[0], static_cast<double>(-12345 / 100.0f));
  EXPECT_NEAR(p.position[0], -123.45, 1e-5);
  EXPECT_NEAR(p.position[1], 0.01, 1e-7);
  EXPECT_EQ(p.position[2], 1000.0);
  EXPECT_EQ(p.orientation[0], -0.5);  // x
  EXPECT_EQ(p.orientation[1], 0.0);   // y
  EXPECT_EQ(p.orientation[2], 1.0);   // z
  EXPECT_EQ(p.orientation[3], 0.5);   // w
}

TEST(PolarisProtocol, EncodedRepliesParseBack) {
  ToolPose a;
  a.visible = true;
  a.position[0] = -123.45;
  a.position[1] = 55000;  // beyond the field: clamped
  a.orientation[2] = -0.7071;
  a.orientation[3] = 0.7071;
  const ToolPose missing;
  std::vector<ToolPose> poses;
  ASSERT_TRUE(parse_tx_reply(encode_tx_reply({missing, a}), 2, &poses));
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_FALSE(poses[0].visible);
  EXPECT_TRUE(poses[1].visible);
  EXPECT_NEAR(poses[1].position[0], -123.45, 1e-4);
  // 9999.99 is the most six digits in hundredths can hold, 999999 / 100.
  EXPECT_NEAR(poses[1].position[1], 9999.99, 1e-3);
  EXPECT_NEAR(poses[1].orientation[2], -0.7071, 1e-6);
  EXPECT_NEAR(poses[1].orientation[3], 0.7071, 1e-6);
}

}  // namespace
}  // namespace dulo_polaris
