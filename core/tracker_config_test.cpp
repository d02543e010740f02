// One line of a tracker's configuration file.
#include "core/tracker_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = dulo_TrackerConfigLine::Kind;

TEST(TrackerConfigLine, ReadsEachForm) {
  struct Case {
    const char *what;
    std::string line;
    Kind kind;
    dulo_int32 sensor;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"tracker2room", "tracker2room 1 2 3 0 0 0 1\n", Kind::kTracker2Room, 0,
       {1, 2, 3, 0, 0, 0, 1}},
      {"workspace", "workspace -2 -2 0 2 2 2.5", Kind::kWorkspace, 0, {-2, -2, 0, 2, 2, 2.5}},
      {"unit2sensor", "unit2sensor 7 0 0 0.1 0 0 0.5 1\n", Kind::kUnit2Sensor, 7,
       {0, 0, 0.1, 0, 0, 0.5, 1}},
      {"last sensor", "unit2sensor 1023 1 2 3 4 5 6 7", Kind::kUnit2Sensor, 1023,
       {1, 2, 3, 4, 5, 6, 7}},
      {"blanks, tabs, CR, comment", "\t workspace\t1 2 3  4 5 6 # room\r\n", Kind::kWorkspace, 0,
       {1, 2, 3, 4, 5, 6}},
      {"exponent and sign", "tracker2room 1e3 -2E-1 +3 0 0 0 1", Kind::kTracker2Room, 0,
       {1000, -0.2, 3, 0, 0, 0, 1}},
      {"blank", "   \n", Kind::kNothing, 0, {}},
      {"empty", "", Kind::kNothing, 0, {}},
      {"comment only", "# tracker2room 1 2 3 0 0 0 1\n", Kind::kNothing, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const dulo_TrackerConfigLine got = dulo_parse_tracker_config_line(c.line);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.sensor, c.sensor);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(got.values[i], c.values[i]) << i;
  }
}

TEST(TrackerConfigLine, RefusesWhatIsNotAForm) {
  const char *bad[] = {
      "bogus 1 2",
      "tracker2room 1 2 3 0 0 0",        // one short
      "tracker2room 1 2 3 0 0 0 1 9",    // one over
      "workspace 1 2 3 4 5 6 7 8 9",     // past the eight numbers read
      "workspace 1 2 3 4 5 x",           // a word among the numbers
      "workspace 1 2 3 4 5 6 extra",     // a word after them
      "workspace 1,2 3 4 5 6",           // not a blank between them
      "unit2sensor x 0 0 0.1 0 0 0 1",   // sensor not a number
      "unit2sensor -1 0 0 0 0 0 0 1",    // below the first sensor
      "unit2sensor 1024 0 0 0 0 0 0 1",  // past the last
      "unit2sensor 1.5 0 0 0 0 0 0 1",   // not a whole number
      "unit2sensor nan 0 0 0 0 0 0 1",
      "tracker2room nan 0 0 0 0 0 1",    // a pose must be finite
      "workspace -inf -1 -1 1 1 inf",
      "tracker2room 1e999 0 0 0 0 0 1",  // out of range
      "Tracker2room 1 2 3 0 0 0 1",      // names are exact
      "tracker2roomx 1 2 3 0 0 0 1",
  };
  for (const char *line : bad) {
    EXPECT_EQ(dulo_parse_tracker_config_line(line).kind, Kind::kBad) << line;
  }
}

TEST(TrackerConfigLine, AnOverlongOrNulLineIsUnreadableWhole) {
  // The longest line read, then one byte more whose tail looks like a setting.
  const std::string longest =
      "#" + std::string(dulo_TRACKER_CONFIG_MAX_LINE - 2, 'x') + "\n";
  ASSERT_EQ(longest.size(), dulo_TRACKER_CONFIG_MAX_LINE);
  EXPECT_EQ(dulo_parse_tracker_config_line(longest).kind, Kind::kNothing);
  const std::string tail = "workspace -9 -9 -9 9 9 9\n";
  const std::string overlong =
      "#" + std::string(dulo_TRACKER_CONFIG_MAX_LINE + 1 - tail.size() - 1, 'x') + tail;
  ASSERT_EQ(overlong.size(), dulo_TRACKER_CONFIG_MAX_LINE + 1);
  EXPECT_EQ(dulo_parse_tracker_config_line(overlong).kind, Kind::kUnreadable);
  const std::string with_nul = std::string("workspace 0 0 0 5 5 5") + '\0' + " 7\n";
  EXPECT_EQ(dulo_parse_tracker_config_line(with_nul).kind, Kind::kUnreadable);
}

}  // namespace
