/*
 * Checks parse_line against a table of faults, fault indexes and parsed values, then checks the
 * request text, the per-character times and the line encoding.
 */
#include "drivers/input_boxes/arduino/arduino_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulo_arduino {
namespace {

TEST(ArduinoProtocol, Lines) {
  const struct {
    std::string line;
    int channels;
    Parse::Fault fault;
    int index;
    std::vector<double> values;
  } table[] = {
      {"12,34,56", 3, Parse::kNone, 0, {12, 34, 56}},
      {"12;34;56", 3, Parse::kNone, 0, {12, 34, 56}},
      // The separator read skips the blank and takes a digit.
      {"12 34 56", 3, Parse::kNone, 0, {12, 4, 6}},
      {"-5", 1, Parse::kNone, 0, {-5}},
      {"  7 ,  8\r", 2, Parse::kNone, 0, {7, 8}},
      {"1,2,3,4,5,6,7,8,9", 8, Parse::kNone, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"12,x4", 2, Parse::kValue, 1, {12}},
      {"", 1, Parse::kValue, 0, {}},
      {"12", 2, Parse::kSeparator, 0, {12}},
      {"99999999999", 1, Parse::kValue, 0, {}},
  };
  // Each row gets a fresh zeroed array, so values left over from an earlier row cannot make a
  // check pass.
  for (const auto &row : table) {
    double v[kMaxChannels] = {};
    const Parse p = parse_line(row.line, row.channels, v);
    EXPECT_EQ(p.fault, row.fault) << row.line;
    EXPECT_EQ(p.index, row.index) << row.line;
    // ASSERT ends the test when the count differs, so the value loop never compares entries past
    // parsed.
    ASSERT_EQ(p.parsed, static_cast<int>(row.values.size())) << row.line;
    for (size_t i = 0; i < row.values.size(); ++i) EXPECT_EQ(v[i], row.values[i]) << row.line;
  }
}

TEST(ArduinoProtocol, RequestCharacterTimeAndEncoding) {
  EXPECT_EQ(channel_request(3), "3\n");
  EXPECT_EQ(usec_per_character(115200), 87);
  // 10e6 / 9600 gives 1041.67 us, and 10e6 / 57600 gives 173.61 us.
  EXPECT_NEAR(usec_per_character(9600), 1041.67, 0.01);
  EXPECT_NEAR(usec_per_character(57600), 173.61, 0.01);
  const int values[3] = {12, -34, 56};
  EXPECT_EQ(encode_line(values, 3), "12,-34,56\n");
}

}  // namespace
}  // namespace dulo_arduino
