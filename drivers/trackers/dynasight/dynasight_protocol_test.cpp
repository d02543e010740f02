/*
 * Tests the protocol functions on hand-built byte records. It covers decoding at each exponent,
 * every result of check_record, the three results of status_result, and encode_record's choice of
 * exponent, confirmed by decoding the record again.
 */
#include "drivers/trackers/dynasight/dynasight_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dulo_dynasight;

// Views a string's bytes as the uint8_t pointer that the protocol functions take.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Builds a byte string from ints so that values above 0x7F and zero bytes can be written inline.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

TEST(DynasightProtocol, DecodesRecordsWithEachExponent) {
  struct Case {
    std::string record;
    double x, y, z;
  };
  // Byte 0 picks the exponent: 0x80 gives 0, 0x81 gives 1, 0x82 gives 4, and both 0x83 and 0x8F
  // give 5, so bits 2 and 3 leave it unchanged. 0xFFFF is -1, 0x7FFF is 32767 and 0x8000 is
  // -32768.
  const Case cases[] = {
      // Exponent 5: a raw 100 is 3200 units, 0.16 m.
      {bytes({0x83, 0x80, 0x00, 100, 0x00, 0x00, 0x00, 0x00}), 0.16, 0, 0},
      {bytes({0x80, 0x80, 0x00, 100, 0xFF, 0xFF, 0x7F, 0xFF}), 100 * 5e-05, -5e-05, 32767 * 5e-05},
      {bytes({0x81, 0x80, 0x00, 100, 0xFF, 0xFF, 0x80, 0x00}), 200 * 5e-05, -2 * 5e-05,
       -32768 * 2 * 5e-05},
      // Exponent 4; negative values scale like positive ones.
      {bytes({0x82, 0x80, 0xFF, 0x9C, 0x00, 0x01, 0x00, 0x00}), -100 * 16 * 5e-05, 16 * 5e-05, 0},
      {bytes({0x8F, 0x8D, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}), -32 * 5e-05, 0, 0},
  };
  for (const Case &c : cases) {
    // Filled with 9 so that a field left unwritten shows up as a mismatch.
    double p[3] = {9, 9, 9};
    ASSERT_TRUE(decode_record(u8(c.record), p));
    EXPECT_DOUBLE_EQ(p[0], c.x);
    EXPECT_DOUBLE_EQ(p[1], c.y);
    EXPECT_DOUBLE_EQ(p[2], c.z);
  }
  double p[3] = {9, 9, 9};
  // 0x03 lacks bit 7, so decode_record fails and leaves p untouched.
  EXPECT_FALSE(decode_record(u8(bytes({0x03, 0x80, 0, 1, 0, 1, 0, 1})), p));
  EXPECT_EQ(p[0], 9);
}

TEST(DynasightProtocol, RecordChecks) {
  struct Case {
    std::string record;
    RecordCheck want;
  };
  // 0x90 has bit 7 set, but its upper four bits are not 1000, so it is not a status byte.
  const Case cases[] = {
      {bytes({0x80, 0x80, 0, 1, 0, 2, 0, 3}), RecordCheck::kOk},
      {bytes({0x80, 0x00, 0, 1, 0, 2, 0, 3}), RecordCheck::kNoStatusBytes},
      {bytes({0x90, 0x80, 0, 1, 0, 2, 0, 3}), RecordCheck::kNoStatusBytes},
      {bytes({0x80, 0x80, 0, 1, 0x80, 0x81, 0, 3}), RecordCheck::kTwoStatusBytes},
      {bytes({0x80, 0x80, 0x8F, 0x8F, 0, 2, 0, 3}), RecordCheck::kTwoStatusBytes},
      {bytes({0x80, 0x80, 0, 1, 0, 2, 0x85, 0x80}), RecordCheck::kTwoStatusBytes},
      // One status-like byte in a pair is a value.
      {bytes({0x80, 0x80, 0x85, 0x00, 0, 2, 0x00, 0x85}), RecordCheck::kOk},
      // Target bits in byte 0 with bit 1 of byte 1: impossible for a passive target.
      {bytes({0x84, 0x82, 0, 1, 0, 2, 0, 3}), RecordCheck::kPassiveTarget},
      {bytes({0x88, 0x83, 0, 1, 0, 2, 0, 3}), RecordCheck::kPassiveTarget},
      {bytes({0x84, 0x80, 0, 1, 0, 2, 0, 3}), RecordCheck::kOk},
      {bytes({0x83, 0x82, 0, 1, 0, 2, 0, 3}), RecordCheck::kOk},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(check_record(u8(cases[i].record)), cases[i].want) << "case " << i;
  }
}

TEST(DynasightProtocol, StatusAnswers) {
  const std::string good = status_answer();
  EXPECT_EQ(status_result(u8(good), 8), 0);
  EXPECT_EQ(status_result(u8(good), 0), -51);
  EXPECT_EQ(status_result(u8(good), 7), -1);
  // Each answer has eight bytes, but the second (0x7F) or the first (0x00) lacks bit 7.
  EXPECT_EQ(status_result(u8(bytes({0x80, 0x7F, 0, 0, 0, 0, 0, 0})), 8), -1);
  EXPECT_EQ(status_result(u8(bytes({0x00, 0x80, 0, 0, 0, 0, 0, 0})), 8), -1);
}

TEST(DynasightProtocol, EncodesWithTheSmallestExponentThatHoldsThePosition) {
  struct Case {
    double position[3];
    int exponent;
  };
  // 1.6 m is 32000 units and fits at exponent 0. 2.0 m (40000) and -3.0 m (60000, halved to 30000)
  // need exponent 1. 10 m is 200000 units, which is 12500 at exponent 4. -30 m is 37500 at
  // exponent 4 and so needs exponent 5.
  const Case cases[] = {
      {{0.16, -0.5, 1.5}, 0},  {{1.6, 0, 0}, 0},     {{2.0, 0, -0.1}, 1},
      {{-3.0, 0.5, 0}, 1},     {{10.0, 0, 0}, 4},    {{-30.0, 1, 1}, 5},
  };
  for (const Case &c : cases) {
    const std::string r = encode_record(c.position);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(exponent_of(static_cast<uint8_t>(r[0])), c.exponent) << c.position[0];
    EXPECT_EQ(check_record(u8(r)), RecordCheck::kOk);
    double p[3];
    ASSERT_TRUE(decode_record(u8(r), p));
    const double unit = (1 << c.exponent) * 5e-05;
    // Rounding to a whole raw step errs by at most half of 2^exponent * 5e-05 m; the extra 1e-12
    // covers floating-point error.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.position[i], unit / 2 + 1e-12);
  }
}

}  // namespace
