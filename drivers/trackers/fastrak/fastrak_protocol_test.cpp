/*
 * Checks the pure byte-protocol functions against fixed records and command strings. A table of
 * golden records, built from hex pieces around one shared pose, drives both directions: each row
 * is decoded and its fields compared, then a device sample with the same content must encode to
 * the very same bytes. The other tests pin the faults check_record names, the station byte, record
 * lengths, the escalating reset bytes, the "O" command both ways, status answers, joystick and
 * button decoding, time-stamp conversion and the splitting of extra reset commands.
 */
#include "drivers/trackers/fastrak/fastrak_protocol.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulators/test_support.h"

namespace dulo_fastrak {
namespace {

using dulo_test::from_hex;
using dulo_test::to_hex;

// Views a string's bytes as the unsigned buffer the protocol functions take; the pointer stays
// valid only while the string lives unchanged.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Position (1, 2, -1) inches, then the quaternion w 0.5, x -1, y 2, z 10.
const char kPose[] =
    "00 00 80 3f 00 00 00 40 00 00 80 bf "
    "00 00 00 3f 00 00 80 bf 00 00 00 40 00 00 20 41 ";
const char kTime1500_5[] = "00 90 bb 44 ";  // 1500.5f

constexpr Buttons kNo = Buttons::kNone;
constexpr Buttons kWand = Buttons::kWand;
constexpr Buttons kStylus = Buttons::kStylus;

// One row of the table: head and tail are joined around kPose to form the frame, and the other
// fields are what decoding must yield and what the encoder is fed. stylus is the expected
// stylus_button (0 or 1), and joystick holds decoded values, turned back into bytes in the encoder
// test.
struct GoldenRecord {
  const char *name;
  const char *head;  // bytes 0 ... 2
  std::string tail;  // the optional items and the trailing blank
  StationFormat format;
  int station_index;
  char status;
  uint8_t wand_bits;
  int stylus;
  double joystick[2];
};

// A std::string so that kT + "20" concatenates; two character arrays cannot be added.
const std::string kT = kTime1500_5;

// The rows cover all twelve combinations of time stamps (on, off), buttons (none, wand, stylus)
// and joystick, plus a second plain row with a status letter and station index 1. Each tail holds
// the optional items in record order and ends with the trailing blank.
const std::vector<GoldenRecord> kGolden = {
    {"plain", "30 31 20", "20", {false, kNo, false}, 0, ' ', 0, 0, {0, 0}},
    {"status letter", "30 32 45", "20", {false, kNo, false}, 1, 'E', 0, 0, {0, 0}},
    {"wand", "30 31 20", "05 20", {false, kWand, false}, 0, ' ', 0x05, 0, {0, 0}},
    {"stylus", "30 31 20", "20 31 20", {false, kStylus, false}, 0, ' ', 0, 1, {0, 0}},
    {"joystick", "30 31 20", "ff 00 20", {false, kNo, true}, 0, ' ', 0, 0, {1.0, -0.9921875}},
    {"wand joystick", "30 31 20", "80 7f 80 20", {false, kWand, true}, 0, ' ', 0x80, 0,
     {0.0, 1.0 / 128}},
    {"time", "30 31 20", kT + "20", {true, kNo, false}, 0, ' ', 0, 0, {0, 0}},
    {"stylus joystick", "30 31 20", "20 30 00 ff 20", {false, kStylus, true}, 0, ' ', 0, 0,
     {-0.9921875, 1.0}},
    {"time wand", "30 31 20", kT + "03 20", {true, kWand, false}, 0, ' ', 0x03, 0, {0, 0}},
    {"time stylus", "30 31 20", kT + "20 31 20", {true, kStylus, false}, 0, ' ', 0, 1, {0, 0}},
    {"time joystick", "30 31 20", kT + "7f ff 20", {true, kNo, true}, 0, ' ', 0, 0, {0.0, 1.0}},
    {"time wand joystick", "30 31 20", kT + "01 ff 7f 20", {true, kWand, true}, 0, ' ', 0x01, 0,
     {1.0, 0.0}},
    {"time stylus joystick", "30 34 20", kT + "20 31 00 7f 20", {true, kStylus, true}, 3, ' ', 0,
     1, {-0.9921875, 0.0}},
};

// The frame's length is asserted first, so a malformed table row fails there and not inside
// decoding. The shared pose of 1, 2, -1 inches decodes to 0.0254, 0.0508 and -0.0254 m, and the
// quaternion sent w first comes back with w last.
TEST(FastrakProtocol, GoldenRecordsDecode) {
  for (const GoldenRecord &row : kGolden) {
    const std::string frame = from_hex(std::string(row.head) + " " + kPose + row.tail);
    SCOPED_TRACE(std::string(row.name) + ": " + to_hex(frame));
    ASSERT_EQ(frame.size(), static_cast<size_t>(record_length(row.format)));
    EXPECT_EQ(check_record(u8(frame), frame.size()), RecordCheck::kOk);
    Record r;
    ASSERT_TRUE(decode_record(u8(frame), frame.size(), row.format, &r));
    EXPECT_EQ(r.station_index, row.station_index);
    EXPECT_EQ(r.status, row.status);
    EXPECT_DOUBLE_EQ(r.position[0], 0.0254);
    EXPECT_DOUBLE_EQ(r.position[1], 0.0508);
    EXPECT_DOUBLE_EQ(r.position[2], -0.0254);
    EXPECT_EQ(r.orientation[0], -1.0);  // x
    EXPECT_EQ(r.orientation[1], 2.0);   // y
    EXPECT_EQ(r.orientation[2], 10.0);  // z
    EXPECT_EQ(r.orientation[3], 0.5);   // w, sent first
    EXPECT_EQ(r.has_time, row.format.timestamps);
    // Every row with time stamps carries 1500.5 ms, which splits into 1 s and 500500 us.
    if (row.format.timestamps) {
      EXPECT_TRUE(r.time_ok);
      EXPECT_EQ(r.time_ms, 1500.5f);
      EXPECT_EQ(r.time_offset.tv_sec, 1);
      EXPECT_EQ(r.time_offset.tv_usec, 500500);
    }
    EXPECT_EQ(r.buttons, row.format.buttons);
    EXPECT_EQ(r.wand_bits, row.wand_bits);
    EXPECT_EQ(r.stylus_button, row.stylus);
    EXPECT_EQ(r.has_joystick, row.format.joystick);
    EXPECT_EQ(r.joystick[0], row.joystick[0]);
    EXPECT_EQ(r.joystick[1], row.joystick[1]);
  }
}

// The inverse of the decode test: a sample with the row's content must rebuild the identical
// bytes, compared as hex so a failure shows where they differ.
TEST(FastrakProtocol, EncoderBuildsTheGoldenRecords) {
  for (const GoldenRecord &row : kGolden) {
    SCOPED_TRACE(row.name);
    DeviceSample s;
    s.station_index = row.station_index;
    s.status = row.status;
    s.position_in[0] = 1;
    s.position_in[1] = 2;
    s.position_in[2] = -1;
    s.quat_wxyz[0] = 0.5f;
    s.quat_wxyz[1] = -1;
    s.quat_wxyz[2] = 2;
    s.quat_wxyz[3] = 10;
    s.time_ms = 1500.5f;
    s.wand_bits = row.wand_bits;
    s.stylus_pressed = row.stylus == 1;
    for (int i = 0; i < 2; ++i) {
      // Inverts joystick_value as value * 128 + 127, rounded: 1.0 -> 255, -0.9921875 -> 0, 1/128
      // -> 128, 0.0 -> 127.
      s.joystick[i] = static_cast<uint8_t>(std::lround(row.joystick[i] * 128 + 127));
    }
    const std::string expected = from_hex(std::string(row.head) + " " + kPose + row.tail);
    EXPECT_EQ(to_hex(encode_record(row.format, s)), to_hex(expected));
  }
}

// Changes one byte of a good plain 32-byte record per case; decode_record must succeed exactly
// when check_record returns kOk. A digit in byte 2 is rejected while a lower-case letter passes,
// and offset 31 is the trailing blank.
TEST(FastrakProtocol, FramingFaultsAreNamed) {
  const std::string good = from_hex(std::string("30 31 20 ") + kPose + "20");
  struct Case {
    const char *name;
    size_t offset;
    char byte;
    RecordCheck expected;
  } cases[] = {
      {"not zero", 0, 'X', RecordCheck::kNotZero},
      {"bad third byte", 2, '#', RecordCheck::kBadThirdByte},
      {"third byte digit", 2, '7', RecordCheck::kBadThirdByte},
      {"lower-case letter", 2, 'e', RecordCheck::kOk},
      {"no trailing blank", 31, '\r', RecordCheck::kNoTrailingBlank},
  };
  for (const Case &c : cases) {
    std::string frame = good;
    frame[c.offset] = c.byte;
    SCOPED_TRACE(std::string(c.name) + ": " + to_hex(frame));
    EXPECT_EQ(check_record(u8(frame), frame.size()), c.expected);
    Record r;
    EXPECT_EQ(decode_record(u8(frame), frame.size(), StationFormat{}, &r),
              c.expected == RecordCheck::kOk);
  }
  // 31 bytes is one below kBaseRecordLength, so the result is kShort although the bytes are those
  // of a good record.
  EXPECT_EQ(check_record(u8(good), 31), RecordCheck::kShort);
  Record r;
  EXPECT_FALSE(decode_record(u8(good), 0, StationFormat{}, &r));
  // A good 32-byte record is too short for a station with time stamps.
  EXPECT_FALSE(decode_record(u8(good), good.size(), StationFormat{true, kNo, false}, &r));
}

TEST(FastrakProtocol, StationByte) {
  int index = 0;
  // '5' - '1' is 4, written to index even though the call fails because 4 is not below the count.
  EXPECT_FALSE(station_from_byte('5', 4, &index));
  EXPECT_EQ(index, 4);
  EXPECT_TRUE(station_from_byte('4', 4, &index));
  EXPECT_EQ(index, 3);
  // '2' gives index 1, which is not below a count of 1.
  EXPECT_FALSE(station_from_byte('2', 1, &index));
  // '0' is below '1', so the call fails and index is left at -1.
  EXPECT_FALSE(station_from_byte('0', 4, &index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(station_from_byte(0xFF, 4, &index));
}

// 32 base bytes, plus 4 for time, 1 for a wand or 2 for a stylus, and 2 for a joystick: 32 + 4 + 1
// + 2 = 39 and 32 + 4 + 2 + 2 = 40.
TEST(FastrakProtocol, RecordLengths) {
  EXPECT_EQ(record_length({false, kNo, false}), 32);
  EXPECT_EQ(record_length({false, kWand, false}), 33);
  EXPECT_EQ(record_length({false, kStylus, false}), 34);
  EXPECT_EQ(record_length({true, kNo, false}), 36);
  EXPECT_EQ(record_length({true, kWand, true}), 39);
  EXPECT_EQ(record_length({true, kStylus, true}), 40);
}

// Attempts 2 and 3 share one sequence and every attempt from 5 on repeats the last; a negative
// attempt acts as the first and a large one as the last.
TEST(FastrakProtocol, ResetBytesEscalate) {
  const std::string expected[] = {"c", "\rc", "\r\x19" "c", "\r\x19" "c", "\rt\x19" "c",
                                  "\rYt\x19" "c", "\rYt\x19" "c"};
  for (int n = 0; n < 7; ++n) EXPECT_EQ(to_hex(reset_bytes(n)), to_hex(expected[n])) << n;
  EXPECT_EQ(reset_bytes(-1), "c");
  EXPECT_EQ(to_hex(reset_bytes(100)), to_hex("\rYt\x19" "c"));
}

// Station indexes count from 0 while the command's station number counts from 1; optional items
// appear as time stamp, buttons, joystick, before the closing 0.
TEST(FastrakProtocol, OutputFormatCommands) {
  EXPECT_EQ(output_format_command(0, {false, kNo, false}), "O1,2,11,0\r");
  EXPECT_EQ(output_format_command(1, {true, kWand, true}), "O2,2,11,21,22,23,0\r");
  EXPECT_EQ(output_format_command(3, {false, kStylus, false}), "O4,2,11,16,0\r");
  EXPECT_EQ(output_format_command(2, {true, kNo, false}), "O3,2,11,21,0\r");

  int station = -1;
  std::vector<int> items;
  // Parsing the driver's own command must give back its station index and the list output_items
  // yields.
  ASSERT_TRUE(parse_output_format_command("O2,2,11,21,22,23,0\r", &station, &items));
  EXPECT_EQ(station, 1);
  EXPECT_EQ(items, output_items({true, kWand, true}));
  // Rejected: stations 5 and 0, unknown item 99, no list, an empty item, another command, a wrong
  // separator and a station that is not a number.
  for (const char *bad : {"O5,2,11,0", "O0,2,11,0", "O1,2,99,0", "O1", "O1,", "O1,,2", "S",
                          "O1;2,11", "Ox,2"}) {
    EXPECT_FALSE(parse_output_format_command(bad, &station, &items)) << bad;
  }
}

TEST(FastrakProtocol, StatusAnswers) {
  const std::string fastrak = status_answer(false);
  const std::string is900 = status_answer(true);
  EXPECT_EQ(fastrak.size(), 55u);
  EXPECT_EQ(is900.size(), 54u);
  EXPECT_TRUE(status_is_good(u8(fastrak), fastrak.size()));
  EXPECT_TRUE(status_is_good(u8(is900), is900.size()));
  // Judged by first and last byte only, whatever the count.
  EXPECT_TRUE(status_is_good(u8(fastrak), 0) == false);
  // 53 bytes matches neither status length, yet passes because only the first and last byte are
  // judged.
  const std::string short53 = "2" + std::string(51, 'x') + "\n";
  EXPECT_TRUE(status_is_good(u8(short53), short53.size()));
  const std::string bad_first = "3" + fastrak.substr(1);
  EXPECT_FALSE(status_is_good(u8(bad_first), bad_first.size()));
  EXPECT_FALSE(status_is_good(u8(fastrak), fastrak.size() - 1));  // ends in CR
}

// (byte - 127) / 128: 255 -> 1.0, 127 -> 0.0, 0 -> -127/128. 0x05 has bits 0 and 2 set, and
// indexes outside 0 ... 7 give 0.
TEST(FastrakProtocol, JoystickAndButtons) {
  EXPECT_EQ(joystick_value(255), 1.0);
  EXPECT_EQ(joystick_value(127), 0.0);
  EXPECT_EQ(joystick_value(0), -0.9921875);
  EXPECT_EQ(wand_button(0x05, 0), 1);
  EXPECT_EQ(wand_button(0x05, 1), 0);
  EXPECT_EQ(wand_button(0x05, 2), 1);
  EXPECT_EQ(wand_button(0x80, 7), 1);
  EXPECT_EQ(wand_button(0xFF, 8), 0);
  EXPECT_EQ(wand_button(0xFF, -1), 0);
}

// 61000.25 ms is 61 s and 0.25 ms, i.e. 250 us. For 3e12 ms the 3e9 seconds do not fit in 31 bits;
// each failing input must leave t at its -7 sentinel.
TEST(FastrakProtocol, TimeStamps) {
  struct Case {
    float ms;
    long sec;
    long usec;
  } cases[] = {{1500.5f, 1, 500500}, {0.0f, 0, 0}, {999.0f, 0, 999000}, {61000.25f, 61, 250}};
  for (const Case &c : cases) {
    timeval t{-7, -7};
    ASSERT_TRUE(timestamp_offset(c.ms, &t)) << c.ms;
    EXPECT_EQ(t.tv_sec, c.sec) << c.ms;
    EXPECT_EQ(t.tv_usec, c.usec) << c.ms;
  }
  timeval t{-7, -7};
  EXPECT_FALSE(timestamp_offset(NAN, &t));
  EXPECT_FALSE(timestamp_offset(INFINITY, &t));
  EXPECT_FALSE(timestamp_offset(3e12f, &t));
  EXPECT_EQ(t.tv_sec, -7);
}

// The first piece is a 2 s pause and the second a command with its CR restored. In the second text
// empty pieces vanish, "*x" and an overlong number both pause 0 s, and the last piece gets a CR
// although none follows it in the text.
TEST(FastrakProtocol, ExtraResetCommands) {
  auto steps = split_extra_reset_commands("*2\rP\r");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(steps[0].sleep);
  EXPECT_EQ(steps[0].seconds, 2);
  EXPECT_FALSE(steps[1].sleep);
  EXPECT_EQ(steps[1].text, "P\r");

  steps = split_extra_reset_commands("\r\rMT\r\r*x\r*99999999999999\rO1,2,11,0");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].text, "MT\r");
  EXPECT_TRUE(steps[1].sleep);
  EXPECT_EQ(steps[1].seconds, 0);
  EXPECT_EQ(steps[2].seconds, 0);  // not a number that fits
  EXPECT_EQ(steps[3].text, "O1,2,11,0\r");
  EXPECT_TRUE(split_extra_reset_commands("").empty());
  EXPECT_TRUE(split_extra_reset_commands("\r\r").empty());
}

// An item list without the blank item gives a record without a trailing blank: 3 header bytes, 12
// of position and CR LF, 17 in all. Station index 2 is written as station byte '3'.
TEST(FastrakProtocol, EncodedRecordsFollowTheItemList) {
  DeviceSample s;
  s.station_index = 2;
  const std::string with_crlf = encode_record(std::vector<int>{kItemPosition, kItemCrLf}, s);
  EXPECT_EQ(with_crlf.size(), 3u + 12u + 2u);
  EXPECT_EQ(with_crlf.substr(0, 3), "03 ");
  EXPECT_EQ(with_crlf.substr(15), "\r\n");
}

}  // namespace
}  // namespace dulo_fastrak
