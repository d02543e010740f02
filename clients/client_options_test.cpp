/*
 * Checks three client helpers: which argument texts parse as whole decimal ints, that the sensor
 * guard refuses negative and too-large numbers and warns once, and that growing a vector keeps its
 * existing entries.
 */
#include "clients/client_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ParseIntArgument, AcceptsWholeDecimalNumbersOnly) {
  struct Case {
    const char *text;
    int result;
    int value;
  };
  // Refused cases include a leading space, a doubled sign, a lone '-', a decimal point and a
  // number beyond int range.
  const Case cases[] = {
      {"3", 0, 3},       {"-1", 0, -1},   {"+7", 0, 7},     {"0", 0, 0},   {"", -1, 0},
      {"x", -1, 0},      {"3x", -1, 0},   {" 3", -1, 0},    {"1.5", -1, 0}, {"+-1", -1, 0},
      {"99999999999", -1, 0}, {"-", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int value = 0;
    EXPECT_EQ(dulo_parse_int_argument(c.text, &value), c.result);
    // Checks the value only when parsing succeeds.
    if (c.result == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
  int value = 0;
  EXPECT_EQ(dulo_parse_int_argument(nullptr, &value), -1);
}

TEST(SensorGuard, RefusesNegativeAndTooLargeSensorsWarningOnce) {
  dulo_SensorGuard guard("tool", "Tracker0@host");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(guard.accept(0));
  EXPECT_TRUE(guard.accept(dulo_CLIENT_MAX_SENSOR));
  EXPECT_FALSE(guard.accept(-1));
  // This first sensor above the bound prints the one warning; the larger one after it is refused
  // silently because the guard has already warned.
  EXPECT_FALSE(guard.accept(dulo_CLIENT_MAX_SENSOR + 1));
  EXPECT_FALSE(guard.accept(2000000000));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tool: device Tracker0@host sent sensor " + std::to_string(dulo_CLIENT_MAX_SENSOR + 1) +
                     ", above " + std::to_string(dulo_CLIENT_MAX_SENSOR) + "; reports of such sensors are ignored\n");
}

TEST(GrowToHold, FillsNewEntriesOnly) {
  std::vector<unsigned> v = {5};
  dulo_grow_to_hold(&v, 3, 0u);
  EXPECT_EQ(v, (std::vector<unsigned>{5, 0, 0, 0}));
  // Index 1 already fits in the four entries, so nothing changes and the fill value 9 is never
  // used.
  dulo_grow_to_hold(&v, 1, 9u);
  EXPECT_EQ(v.size(), 4u);
}

}  // namespace
