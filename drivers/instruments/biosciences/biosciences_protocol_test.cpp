// Golden tables of the Biosciences controller's commands and readings.
#include "drivers/instruments/biosciences/biosciences_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace dulo_bios;

std::string text_of(const Command &c) { return c.made() ? std::string(c.text, c.length) : "<none>"; }

TEST(BiosciencesProtocol, SetPointsRoundToTheNearestTenth) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int channel;
    double degrees;
    const char *command;
  };
  // The cases sit on the edges: 5.04 and 5.05 on either side of a rounding step, 999.9 as the
  // largest, 999.96 rounding past it, and negatives, NaN, infinity and channels 0 and 3 all
  // refused.
  const Case cases[] = {
      {1, 37.5, "S1 0375\r"},
      {1, 37.3, "S1 0373\r"},  // 373 tenths, though 37.3 x 10 is just below it
      {2, 99.9, "S2 0999\r"},
      {2, 20.0, "S2 0200\r"},
      {1, 0.0, "S1 0000\r"},
      {1, 5.04, "S1 0050\r"},
      {1, 5.05, "S1 0051\r"},
      {1, 999.9, "S1 9999\r"},
      {1, static_cast<double>(37.3f), "S1 0373\r"},  // a set point from a float
      {1, -0.1, "<none>"},
      {1, -12.5, "<none>"},
      {1, 999.96, "<none>"},  // 1000.0 does not fit
      {1, 1000.0, "<none>"},
      {1, 1e300, "<none>"},
      {1, std::nan(""), "<none>"},
      {1, inf, "<none>"},
      {0, 37.5, "<none>"},
      {3, 37.5, "<none>"},
  };
  for (const Case &c : cases) {
    // The trace names the channel and degrees of a failing case.
    SCOPED_TRACE(std::to_string(c.channel) + " " + std::to_string(c.degrees));
    EXPECT_EQ(text_of(set_point_command(c.channel, c.degrees)), c.command);
  }
}

TEST(BiosciencesProtocol, ControlAndReadingRequests) {
  EXPECT_EQ(text_of(control_command(true)), "ON\r");
  EXPECT_EQ(text_of(control_command(false)), "OFF\r");
  EXPECT_EQ(text_of(temperature_command(1)), "T1\r");
  EXPECT_EQ(text_of(temperature_command(6)), "T6\r");
  // Temperatures run 1 to 6, so 0 and 7 are both out of range.
  EXPECT_EQ(text_of(temperature_command(0)), "<none>");
  EXPECT_EQ(text_of(temperature_command(7)), "<none>");
}

TEST(BiosciencesProtocol, ReadingsKeepTheirSign) {
  struct Case {
    const char *reply;
    double value;
  };
  // Accepted endings are a return, C or E; a leading plus, a space before C, two points or a
  // missing return all give kInvalidReading.
  const Case cases[] = {
      {"12.5\r", 12.5},
      {"-12.5C\r", -12.5},  // the sign is kept
      {"37.3C\r", 37.3},
      {"0.0E\r", 0.0},
      {"25\r", 25.0},
      {"25.\r", 25.0},
      {".5\r", 0.5},
      {"-0.4C\r", -0.4},
      {"ABC\r", kInvalidReading},  // letters only
      {"\r", kInvalidReading},
      {"-\r", kInvalidReading},
      {"-C\r", kInvalidReading},
      {"12.5X\r", kInvalidReading},
      {"12.5 C\r", kInvalidReading},
      {"+12.5\r", kInvalidReading},
      {"1.2.3\r", kInvalidReading},
      {"12.5", kInvalidReading},  // not ended
      {"-1000.0C\r", kInvalidReading},  // what an invalid reading reads as
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_reading(c.reply, std::strlen(c.reply)), c.value);
  }
  // A number longer than any reply: no overflow, not a reading.
  const std::string digits(200, '9');
  // Two hundred nines exceed the kMaxReply + 1 buffer that parse_reading copies the number into.
  EXPECT_EQ(parse_reading((digits + "\r").data(), digits.size() + 1), kInvalidReading);
  // Nothing is read past the length given.
  EXPECT_EQ(parse_reading("12.5\r", 4), kInvalidReading);
}

// Checks the emulator's pair against the driver's formats: reading_reply writes what parse_reading
// reads, and parse_set_point_command recovers channel and degrees from set point text.
TEST(BiosciencesProtocol, TheEmulatorSideReadsWhatTheDriverWrites) {
  EXPECT_EQ(reading_reply(-12.5), "-12.5C\r");
  EXPECT_EQ(reading_reply(37.0), "37.0C\r");
  int channel = 0;
  double degrees = 0;
  ASSERT_TRUE(parse_set_point_command("S1 0375", &channel, &degrees));
  EXPECT_EQ(channel, 1);
  EXPECT_DOUBLE_EQ(degrees, 37.5);
  ASSERT_TRUE(parse_set_point_command("S2 9999", &channel, &degrees));
  EXPECT_DOUBLE_EQ(degrees, 999.9);
  // Refused in turn for channel 3, a letter among the digits, no space, no digits at all, and a
  // command that is not a set point.
  for (const char *bad : {"S3 0375", "S1 03x5", "S10375", "S1 ", "T1"}) {
    EXPECT_FALSE(parse_set_point_command(bad, &channel, &degrees)) << bad;
  }
}

}  // namespace
