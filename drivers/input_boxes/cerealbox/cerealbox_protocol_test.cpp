/*
 * Tests the protocol functions against hex frames written out by hand and against round trips
 * between the encoders and decoders. The cases cover count limits, the configuration command and
 * its parse, identification and acknowledgement checks, a golden report, and zero-sized and
 * full-sized layouts. They also cover encoder sign edges, button order across three groups, and
 * each way check_report rejects a frame.
 */
#include "drivers/input_boxes/cerealbox/cerealbox_protocol.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "emulators/test_support.h"

namespace dulo_cerealbox {
namespace {

using dulo_test::from_hex;
using dulo_test::to_hex;

template <size_t N>
std::string to_string(const std::array<uint8_t, N> &a) {
  // Turns the command array into a string so it can be compared as hex.
  return std::string(a.begin(), a.end());
}

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(CerealBoxProtocol, CountsAreCutToTheLimits) {
  CountCuts cuts;
  Counts c = limit_counts({30, 9, 12}, &cuts);
  EXPECT_EQ(c.buttons, 24);
  EXPECT_EQ(c.channels, 8);
  EXPECT_EQ(c.encoders, 8);
  EXPECT_TRUE(cuts.buttons && cuts.channels && cuts.encoders);

  c = limit_counts({24, 8, 8}, &cuts);
  EXPECT_FALSE(cuts.buttons || cuts.channels || cuts.encoders);

  c = limit_counts({-3, 2, -1}, &cuts);
  EXPECT_EQ(c.buttons, 0);
  EXPECT_EQ(c.channels, 2);
  EXPECT_EQ(c.encoders, 0);
  EXPECT_TRUE(cuts.buttons && !cuts.channels && cuts.encoders);
  // Even fully negative counts leave the two framing bytes.
  EXPECT_EQ(report_length({-100, -100, -100}), 2);
}

TEST(CerealBoxProtocol, ConfigurationCommands) {
  struct Case {
    Counts counts;
    const char *command;
    int report_length;
  } cases[] = {
      {{5, 3, 1}, "63 28 31 21 21 22 22 21 21 0a", 14},
      {{0, 0, 0}, "63 21 21 21 21 21 21 21 21 0a", 2},
      {{24, 8, 8}, "63 30 a0 21 21 30 30 30 30 0a", 56},
      {{9, 5, 6}, "63 30 52 21 21 30 30 24 24 0a", 2 * (2 + 5) + 24 + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(to_hex(to_string(config_command(c.counts))), to_hex(from_hex(c.command)));
    EXPECT_EQ(report_length(c.counts), c.report_length);
    // The box reads the command back to the same report layout.
    Counts back;
    const std::string cmd = from_hex(c.command);
    ASSERT_TRUE(parse_config_command(u8(cmd), cmd.size(), &back));
    EXPECT_EQ(back.channels, c.counts.channels);
    EXPECT_EQ(back.encoders, c.counts.encoders);
    // Button counts are compared as groups, because the parse returns 8 buttons per group bit.
    EXPECT_EQ(button_groups(back), button_groups(c.counts));
    EXPECT_EQ(report_length(back), c.report_length);
  }
  Counts back;
  const std::string no_lf = from_hex("63 21 21 21 21 21 21 21 21 0d");
  EXPECT_FALSE(parse_config_command(u8(no_lf), no_lf.size(), &back));
  // Both a carriage return in place of LF and a 9-byte length are rejected.
  EXPECT_FALSE(parse_config_command(u8(no_lf), 9, &back));
}

TEST(CerealBoxProtocol, Identification) {
  const std::string good = identification_answer('B');
  ASSERT_EQ(good.size(), kIdentLength);
  Identification id;
  EXPECT_EQ(check_identification(u8(good), good.size(), &id), IdentCheck::kOk);
  EXPECT_EQ(id.type, 'B');

  std::string any39 = good;
  // Byte 39 is the dot between the major and minor digits.
  any39[39] = 'x';  // not examined
  EXPECT_EQ(check_identification(u8(any39), any39.size(), nullptr), IdentCheck::kOk);

  const std::string v306 = identification_answer('B', '3', '0', '6');
  EXPECT_EQ(check_identification(u8(v306), v306.size(), &id), IdentCheck::kBadVersion);
  EXPECT_EQ(id.version[0], 3);
  EXPECT_EQ(id.version[1], 0);
  EXPECT_EQ(id.version[2], 6);

  std::string wrong = good;
  wrong[13] = 'C';
  EXPECT_EQ(check_identification(u8(wrong), wrong.size(), &id), IdentCheck::kCopyrightMismatch);
  // 43 bytes is one short of a full answer.
  EXPECT_EQ(check_identification(u8(good), 43, &id), IdentCheck::kShort);
  EXPECT_EQ(check_identification(u8(good), 0, &id), IdentCheck::kShort);
}

TEST(CerealBoxProtocol, Ack) {
  const std::string ack = ack_answer();
  EXPECT_TRUE(ack_ok(u8(ack), ack.size()));
  // A lone 'a' is too short, and "n?" is the corrupted form the emulator sends.
  EXPECT_FALSE(ack_ok(u8(ack), 1));
  EXPECT_FALSE(ack_ok(u8(std::string("n?")), 2));
}

// 5 buttons, 3 channels, 1 encoder: 'p', 2 button bytes, 6 analog, 4 encoder, LF.
TEST(CerealBoxProtocol, GoldenReport) {
  const std::string frame = from_hex(
      "70 "
      "22 26 "                    // buttons 7..4: button 4; 3..0: buttons 2 and 0
      "21 21 60 60 41 21 "        // raw 0, 4095, 2048
      "60 60 60 60 "              // -1
      "0a");
  SCOPED_TRACE(to_hex(frame));
  const Counts counts{5, 3, 1};
  ASSERT_EQ(check_report(u8(frame), frame.size(), counts), ReportCheck::kOk);
  Report r;
  ASSERT_TRUE(decode_report(u8(frame), frame.size(), counts, &r));
  const uint8_t buttons[8] = {1, 0, 1, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.buttons[i], buttons[i]) << "button " << i;
  EXPECT_EQ(r.analog[0], -1.0);
  EXPECT_EQ(r.analog[1], 1.0);
  EXPECT_EQ(r.analog_raw[2], 2048);
  EXPECT_DOUBLE_EQ(r.analog[2], 2.0 * 2048 / 4095 - 1);
  EXPECT_EQ(r.encoders[0], -1.0 / 4096);

  // Encoding the same values must rebuild the frame byte for byte.
  BoxValues v;
  v.buttons[0] = v.buttons[2] = v.buttons[4] = 1;
  v.analog_raw[0] = 0;
  v.analog_raw[1] = 4095;
  v.analog_raw[2] = 2048;
  v.encoder_counts[0] = -1;
  EXPECT_EQ(to_hex(encode_report(counts, v)), to_hex(frame));
}

TEST(CerealBoxProtocol, ZeroConfigurationReport) {
  // With no inputs, a report is just the sync byte and LF.
  const std::string frame = from_hex("70 0a");
  Report r;
  EXPECT_TRUE(decode_report(u8(frame), frame.size(), Counts{}, &r));
  EXPECT_EQ(to_hex(encode_report(Counts{}, BoxValues{})), to_hex(frame));
}

TEST(CerealBoxProtocol, Encoders) {
  struct Case {
    const char *bytes;
    int32_t count;
    double turns;
  } cases[] = {
      {"60 60 60 60", -1, -1.0 / 4096},
      {"22 21 21 21", 1, 1.0 / 4096},
      {"21 21 21 41", -8388608, -2048.0},
      {"60 60 60 40", 8388607, 8388607.0 / 4096},
      {"21 22 21 21", 64, 64.0 / 4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string b = from_hex(c.bytes);
    EXPECT_EQ(encoder_count(u8(b)), c.count);
    EXPECT_EQ(encoder_turns(encoder_count(u8(b))), c.turns);
    const std::string frame = from_hex(std::string("70 ") + c.bytes + " 0a");
    BoxValues v;
    v.encoder_counts[0] = c.count;
    // Each count must encode back to the same four bytes.
    EXPECT_EQ(to_hex(encode_report({0, 0, 1}, v)), to_hex(frame));
  }
}

TEST(CerealBoxProtocol, Analog) {
  EXPECT_EQ(analog_value(analog_raw(0x21, 0x21)), -1.0);
  EXPECT_EQ(analog_value(analog_raw(0x60, 0x60)), 1.0);
  // The high byte weighs 64 and the low byte 1.
  EXPECT_EQ(analog_raw(0x22, 0x21), 64);
  EXPECT_EQ(analog_raw(0x21, 0x22), 1);
}

TEST(CerealBoxProtocol, ButtonOrderWithThreeGroups) {
  // The first button byte carries buttons 23..20, the last buttons 3..0.
  const std::string frame = from_hex("70 29 21 21 21 21 22 0a");
  Report r;
  ASSERT_TRUE(decode_report(u8(frame), frame.size(), {24, 0, 0}, &r));
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(r.buttons[i], (i == 23 || i == 0) ? 1 : 0) << "button " << i;
  }
  BoxValues v;
  v.buttons[23] = v.buttons[0] = 1;
  EXPECT_EQ(to_hex(encode_report({24, 0, 0}, v)), to_hex(frame));
}

TEST(CerealBoxProtocol, BadReportsAreRejected) {
  const Counts counts{5, 3, 1};
  const std::string good = from_hex("70 22 26 21 21 60 60 41 21 60 60 60 60 0a");
  struct Case {
    const char *name;
    std::string frame;
    ReportCheck expected;
  } cases[] = {
      {"no sync", "q" + good.substr(1), ReportCheck::kNoSync},
      {"no end", good.substr(0, 13) + "\r", ReportCheck::kNoEnd},
      {"short", good.substr(0, 13), ReportCheck::kWrongLength},
      {"long", good + "p", ReportCheck::kWrongLength},
      {"empty", "", ReportCheck::kWrongLength},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + to_hex(c.frame));
    EXPECT_EQ(check_report(u8(c.frame), c.frame.size(), counts), c.expected);
    Report r;
    EXPECT_FALSE(decode_report(u8(c.frame), c.frame.size(), counts, &r));
  }
}

TEST(CerealBoxProtocol, FullReportRoundTrip) {
  const Counts counts{24, 8, 8};
  BoxValues v;
  for (int i = 0; i < 24; ++i) v.buttons[i] = (i * 7) % 3 == 0;
  // The largest value, 7·585 = 4095, is the top of the 12-bit range, so nothing is clamped.
  for (int i = 0; i < 8; ++i) v.analog_raw[i] = i * 585;
  // The largest magnitude, 700021, fits in 24 signed bits, so the signs survive the round trip.
  for (int j = 0; j < 8; ++j) v.encoder_counts[j] = (j % 2 ? -1 : 1) * (j * 100003);
  const std::string frame = encode_report(counts, v);
  // 2·(3 + 8) + 4·8 + 2 = 56 bytes.
  ASSERT_EQ(frame.size(), 56u);
  Report r;
  ASSERT_TRUE(decode_report(u8(frame), frame.size(), counts, &r)) << to_hex(frame);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(r.buttons[i], v.buttons[i]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.analog_raw[i], v.analog_raw[i]) << i;
  for (int j = 0; j < 8; ++j) EXPECT_EQ(r.encoder_counts[j], v.encoder_counts[j]) << j;
}

}  // namespace
}  // namespace dulo_cerealbox
