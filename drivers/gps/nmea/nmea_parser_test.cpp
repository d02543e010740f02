/*
 * Exercises NMEAParser and NMEAData through gtest: the checksum rule, the order in which result
 * codes are chosen, the wait for a start sentence, the values each sentence type stores, the
 * static field helpers and validators, and the bounds kept on long or hostile lines. Fixture tests
 * start from a parser that has already taken kRmc, so they see its values until a sentence
 * overwrites them. Tests that need a fresh record build their own parser and feed the same RMC
 * first. The helper sentence() builds correctly checksummed lines, and several tests write to the
 * record through getData() to set up a state before parsing.
 */
#include "drivers/gps/nmea/nmea_parser.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// "$" + body + "*" + the body's checksum in upper-case hex.
std::string sentence(const std::string &body) {
  // The cast keeps a byte above 0x7F from sign-extending into the unsigned sum. Without it, %02X
  // could print more than two digits and overflow the short tail. With it, the sum stays below
  // 256.
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  // Upper-case hex is required, because the parser rejects lower-case checksum digits (see the
  // "*6a" row below).
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

// The fixture's start sentence, and the source of every value checked in RmcValues.
const char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
const char kGga[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// A parser past its wait for the first RMC.
class NMEAParserTest : public ::testing::Test {
 protected:
  // A new record waits for the default start type "RMC", so feeding kRmc here ends the wait; every
  // fixture test then begins with RMC values already stored.
  NMEAParserTest() { EXPECT_EQ(parser.parseSentence(kRmc), NMEA_OK); }
  int parse(const std::string &s) { return parser.parseSentence(s.c_str()); }
  const NMEAData &data() const { return parser.getData(); }

  NMEAParser parser;
};

// Rows without "*" or with nothing after it pass. With "*2", the NUL stands where the second digit
// should be and does not decode, so that row fails.
TEST(NMEAChecksum, Rule) {
  NMEAParser p;
  struct Row {
    const char *s;
    bool ok;
  } rows[] = {
      {kGga, true},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", false},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a", false},
      {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r", true},
      {"$GPGGA,123519,4807.038,N", true},  // no "*": no test
      {"$GPGGA,123519*", true},            // nothing after "*": no test
      {"$GPGGA,123519*2", false},          // one digit: the NUL is the second
      {"$", true},
      {"", true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.s);
    EXPECT_EQ(p.isCorrectChecksum(r.s), r.ok);
  }
  // Ties the helper to the parser's rule: it must rebuild kGga, checksum included.
  EXPECT_EQ(sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), kGga);
}

// A row that is one field short of a known type's minimum is malformed. kGga has 14 commas and the
// 13-comma GGA row fails, and the RMC and GSV rows likewise drop their last field. "$GPGG\r" is
// six characters long, so it gets past the length check and fails on its type ("GG\r"). "$GPGG" is
// only five characters and is malformed.
TEST(NMEAParser, ResultCodes) {
  struct Row {
    std::string s;
    int result;
  } rows[] = {
      {"", NMEA_MALFORMED},
      {"$", NMEA_MALFORMED},
      {"$\r", NMEA_MALFORMED},
      {"$GP", NMEA_MALFORMED},
      {"$GPGG", NMEA_MALFORMED},
      {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", NMEA_MALFORMED},
      {"$GPGGA", NMEA_MALFORMED},        // type not followed by ","
      {"$GPGGA*56", NMEA_MALFORMED},
      {"$GPGGAX,1,2,3,4,5,6,7,8,9,10,11,12,13,14", NMEA_MALFORMED},
      {sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,"),  // 13 commas
       NMEA_MALFORMED},
      {sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1"),
       NMEA_MALFORMED},
      {sentence("GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228"),
       NMEA_MALFORMED},
      {"$GPXYZ,1,2,3", NMEA_UNKNOWN_TYPE},
      {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39", NMEA_UNKNOWN_TYPE},
      {"$GPGG\r", NMEA_UNKNOWN_TYPE},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", NMEA_BAD_CHECKSUM},
      {"$GPXYZ,1*00", NMEA_BAD_CHECKSUM},  // the checksum is tested first
      {kGga, NMEA_OK},
      {sentence("GPRRE,0"), NMEA_OK},
      {sentence("GPZDA,201530.00,04,07,2002,00,00"), NMEA_OK},
  };
  // A fresh parser per row keeps one row's state, such as a half-gathered GSV series, from
  // touching the next row's result.
  for (const Row &r : rows) {
    NMEAParser p;
    ASSERT_EQ(p.parseSentence(kRmc), NMEA_OK);
    SCOPED_TRACE(r.s);
    EXPECT_EQ(p.parseSentence(r.s.c_str()), r.result);
  }
  NMEAParser p;
  // The null check comes before anything else reads the pointer.
  EXPECT_EQ(p.parseSentence(nullptr), NMEA_MALFORMED);
  EXPECT_TRUE(p.isValidSentenceType(kGga));
  EXPECT_FALSE(p.isValidSentenceType("$GP"));
  EXPECT_FALSE(p.isKnownSentenceType("$GP"));
}

TEST(NMEAParser, WaitsForTheStartSentence) {
  NMEAParser p;
  EXPECT_TRUE(p.getData().waiting_for_start);
  // kGga is known and its checksum passes, yet it is ignored with NMEA_OK, so no flag or value is
  // set.
  EXPECT_EQ(p.parseSentence(kGga), NMEA_OK);
  EXPECT_FALSE(p.getData().gga_seen);
  EXPECT_FALSE(p.getData().lat_valid);
  EXPECT_FALSE(p.getData().time_valid);

  EXPECT_EQ(p.parseSentence(kRmc), NMEA_OK);
  EXPECT_FALSE(p.getData().waiting_for_start);
  EXPECT_EQ(p.parseSentence(kGga), NMEA_OK);
  EXPECT_TRUE(p.getData().gga_seen);
  EXPECT_TRUE(p.getData().altitude_valid);

  // The parser reads the waiting flag from the record itself, so resetting through getData()
  // restarts the wait.
  p.getData().reset();
  EXPECT_EQ(p.parseSentence(kGga), NMEA_OK);
  EXPECT_FALSE(p.getData().gga_seen);
  EXPECT_FALSE(p.getData().lat_valid);

  // Another start type: GGA ends the wait, RMC is then ignored until it comes.
  p.setStartSentenceType("GGA");
  // reset cleared rmc_seen, so it staying false shows that RMC is now the ignored type.
  EXPECT_EQ(p.parseSentence(kRmc), NMEA_OK);
  EXPECT_FALSE(p.getData().rmc_seen);
  EXPECT_EQ(p.parseSentence(kGga), NMEA_OK);
  EXPECT_TRUE(p.getData().gga_seen);
  // Twenty-six letters are cut to kMaxStartType, which is 15.
  p.setStartSentenceType("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_STREQ(p.getStartSentenceType(), "ABCDEFGHIJKLMNO");
}

TEST_F(NMEAParserTest, RmcValues) {
  const NMEAData &d = data();
  EXPECT_TRUE(d.rmc_seen);
  EXPECT_TRUE(d.time_valid);
  EXPECT_EQ(d.hour, 12);
  EXPECT_EQ(d.minute, 35);
  EXPECT_EQ(d.second, 19);
  ASSERT_TRUE(d.lat_valid);
  // 4807.038 is 48 degrees plus 7.038 minutes, and 7.038 / 60 = 0.1173.
  EXPECT_NEAR(d.lat, 48.1173, 1e-12);
  ASSERT_TRUE(d.lon_valid);
  EXPECT_NEAR(d.lon, 11.0 + 31.0 / 60, 1e-12);
  EXPECT_TRUE(d.speed_valid);
  EXPECT_DOUBLE_EQ(d.speed, 22.4);
  EXPECT_TRUE(d.track_valid);
  EXPECT_DOUBLE_EQ(d.track, 84.4);
  EXPECT_TRUE(d.date_valid);
  EXPECT_EQ(d.day, 23);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.year, 94);
  EXPECT_TRUE(d.mag_variation_valid);
  // "W" makes the variation negative, since east is positive.
  EXPECT_DOUBLE_EQ(d.mag_variation, -3.1);
  // RMC has no quality field; the 1 follows from its non-empty position fields, as the GLL rows
  // and the empty RMC below also show.
  EXPECT_EQ(d.fix_quality, 1);
  EXPECT_TRUE(d.position_seen);
  // RMC carries no altitude, so the flag stays clear.
  EXPECT_FALSE(d.altitude_valid);
}

TEST_F(NMEAParserTest, GgaValues) {
  // "W" turns 121 degrees 18.85961 minutes into a negative longitude, and quality 2 is DGPS.
  ASSERT_EQ(parse("$GNGGA,001043.00,4404.14036,N,12118.85961,W,2,12,0.98,1113.0,M,-21.3,M,,*44"),
            NMEA_OK);
  const NMEAData &d = data();
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.minute, 10);
  EXPECT_EQ(d.second, 43);
  EXPECT_NEAR(d.lat, 44 + 4.14036 / 60, 1e-12);
  EXPECT_NEAR(d.lon, -(121 + 18.85961 / 60), 1e-12);
  EXPECT_TRUE(d.fix_quality_valid);
  EXPECT_EQ(d.fix_quality, 2);
  EXPECT_TRUE(d.hdop_valid);
  EXPECT_DOUBLE_EQ(d.hdop, 0.98);
  EXPECT_TRUE(d.altitude_valid);
  EXPECT_DOUBLE_EQ(d.altitude, 1113.0);

  // Feet, a fix quality outside the known set, and an unknown unit.
  ASSERT_EQ(parse(sentence("GPGGA,123519,4807.038,S,01131.000,W,4,08,,100,F,,,,")), NMEA_OK);
  EXPECT_DOUBLE_EQ(d.altitude, 30.480000000001145);
  EXPECT_NEAR(d.lat, -48.1173, 1e-12);
  EXPECT_LT(d.lon, 0);
  EXPECT_EQ(d.fix_quality, 0);
  EXPECT_TRUE(d.fix_quality_valid);
  EXPECT_FALSE(d.hdop_valid);
  // An altitude unit other than metres or feet clears altitude_valid.
  ASSERT_EQ(parse(sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,Y,,,,")), NMEA_OK);
  EXPECT_FALSE(d.altitude_valid);
}

TEST_F(NMEAParserTest, OtherSentenceTypes) {
  const NMEAData &d = data();
  // GLL carries a time field (225444) as well as the position.
  ASSERT_EQ(parse("$GPGLL,4916.45,N,12311.12,W,225444,A,*1D"), NMEA_OK);
  EXPECT_TRUE(d.gll_seen);
  EXPECT_NEAR(d.lat, 49 + 16.45 / 60, 1e-12);
  EXPECT_NEAR(d.lon, -(123 + 11.12 / 60), 1e-12);
  EXPECT_EQ(d.hour, 22);
  EXPECT_EQ(d.minute, 54);
  EXPECT_EQ(d.second, 44);

  ASSERT_EQ(parse("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48"), NMEA_OK);
  EXPECT_TRUE(d.vtg_seen);
  EXPECT_DOUBLE_EQ(d.track, 54.7);
  // VTG stores the km/h value (010.2), not the knots value (005.5).
  EXPECT_DOUBLE_EQ(d.speed, 10.2);  // km/h

  // Only the last three values after the time are checked; they become the north, east and
  // vertical deviations.
  ASSERT_EQ(parse("$GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A"), NMEA_OK);
  EXPECT_TRUE(d.gst_seen);
  EXPECT_EQ(d.hour, 17);
  EXPECT_TRUE(d.north_std_valid && d.east_std_valid && d.vertical_std_valid);
  EXPECT_DOUBLE_EQ(d.north_std, 0.023);
  EXPECT_DOUBLE_EQ(d.east_std, 0.020);
  EXPECT_DOUBLE_EQ(d.vertical_std, 0.031);

  ASSERT_EQ(parse("$GPZDA,201530.00,04,07,2002,00,00*60"), NMEA_OK);
  EXPECT_TRUE(d.zda_seen);
  EXPECT_EQ(d.hour, 20);
  EXPECT_EQ(d.minute, 15);
  EXPECT_EQ(d.second, 30);

  // RRE gives a count, then that many PRN and residual pairs, then the horizontal error and a
  // vertical deviation. That last value lands in vertical_std, the field GST also writes.
  ASSERT_EQ(parse("$GPRRE,3,08,-0.5,15,1.2,27,0.3,2.5,3.1*47"), NMEA_OK);
  EXPECT_TRUE(d.rre_seen);
  EXPECT_EQ(d.satellite_count, 3);
  EXPECT_TRUE(d.residuals_valid);
  EXPECT_EQ(d.residuals[1].prn, 15);
  EXPECT_DOUBLE_EQ(d.residuals[0].residual, -0.5);
  EXPECT_DOUBLE_EQ(d.residuals[2].residual, 0.3);
  EXPECT_TRUE(d.horizontal_error_valid);
  EXPECT_DOUBLE_EQ(d.horizontal_error, 2.5);
  EXPECT_DOUBLE_EQ(d.vertical_std, 3.1);
}

// Track needs only its "T" letter. Speed needs all three of the M, N and K letters, so a wrong
// letter in any of them blocks the speed alone.
TEST_F(NMEAParserTest, VtgNeedsItsUnitLetters) {
  const NMEAData &d = data();
  const double track = d.track, speed = d.speed;
  struct Row {
    const char *body;
    bool track_set, speed_set;
  } rows[] = {
      {"GPVTG,054.7,M,034.4,M,005.5,N,010.2,K", false, false},  // second field "M"
      {"GPVTG,054.7,T,034.4,X,005.5,N,010.2,K", true, false},
      {"GPVTG,054.7,T,034.4,M,005.5,X,010.2,K", true, false},
      {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,X", true, false},
      {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", true, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.body);
    // Each row starts again from the RMC values (84.4 and 22.4), so the == checks cannot see a
    // previous row's 54.7 or 10.2.
    parser.getData().track = track;
    parser.getData().speed = speed;
    ASSERT_EQ(parse(sentence(r.body)), NMEA_OK);
    EXPECT_EQ(d.track == 54.7, r.track_set);
    EXPECT_EQ(d.speed == 10.2, r.speed_set);
  }
}

// Seconds up to 61 are accepted and a fraction is dropped (60.99 gives 60). Minutes above 59 and
// hours above 23 fail, and so does a value too long to fit.
TEST(NMEAFields, Validators) {
  struct Row {
    const char *field;
    bool ok;
    int h, m, s;
  } times[] = {
      {"235961", true, 23, 59, 61},  {"235960.99", true, 23, 59, 60}, {"236000", false, 0, 0, 0},
      {"240000", false, 0, 0, 0},    {"", false, 0, 0, 0},            {"-00001", false, 0, 0, 0},
      {"abc", false, 0, 0, 0},       {"000000", true, 0, 0, 0},
      {"99999999999999999999999", false, 0, 0, 0},
  };
  for (const Row &r : times) {
    SCOPED_TRACE(r.field);
    int h = -1, m = -1, s = -1;
    EXPECT_EQ(NMEAParser::parseTime(&h, &m, &s, r.field), r.ok);
    if (r.ok) {
      EXPECT_EQ(h, r.h);
      EXPECT_EQ(m, r.m);
      EXPECT_EQ(s, r.s);
    }
  }
  struct DateRow {
    const char *field;
    bool ok;
  } dates[] = {{"230394", true}, {"310199", true}, {"010100", true}, {"320394", false},
               {"001394", false}, {"230094", false}, {"23039", false}, {"", false}};
  for (const DateRow &r : dates) {
    SCOPED_TRACE(r.field);
    int y, m, d;
    EXPECT_EQ(NMEAParser::parseDate(&y, &m, &d, r.field), r.ok);
  }
  double v = 0;
  ASSERT_TRUE(NMEAParser::parseDegrees(&v, "4807.038"));
  EXPECT_NEAR(v, 48.1173, 1e-12);
  // The five-digit form holds three degree digits: 179 degrees plus 59.999 minutes.
  ASSERT_TRUE(NMEAParser::parseDegrees(&v, "17959.999"));
  EXPECT_NEAR(v, 179 + 59.999 / 60, 1e-12);
  EXPECT_FALSE(NMEAParser::parseDegrees(&v, ""));
  // Text a floating-point reader might take as a number, such as nan or inf, is still rejected.
  EXPECT_FALSE(NMEAParser::parseDegrees(&v, "nan"));
  EXPECT_FALSE(NMEAParser::parseDegrees(&v, "inf"));

  EXPECT_EQ(NMEAParser::countChars("a,b,c", ',', 2), 0);
  EXPECT_EQ(NMEAParser::countChars("a,b,c", ',', 1), 1);
  EXPECT_EQ(NMEAParser::countChars("a,b,c", ',', 3), -1);
}

TEST(NMEAFields, GetNextField) {
  // Reading starts at index 0, so the first field is "$GPGGA" including the "$".
  const char *s = "$GPGGA,12,,ab*7F";
  char buf[8];
  size_t i = 0;
  EXPECT_TRUE(NMEAParser::getNextField(buf, sizeof buf, s, &i));
  EXPECT_STREQ(buf, "$GPGGA");
  EXPECT_TRUE(NMEAParser::getNextField(buf, sizeof buf, s, &i));
  EXPECT_STREQ(buf, "12");
  EXPECT_TRUE(NMEAParser::getNextField(buf, sizeof buf, s, &i));
  EXPECT_STREQ(buf, "");
  // "ab" ends at "*", not at a comma, so the call returns false and the index stays on the "*".
  EXPECT_FALSE(NMEAParser::getNextField(buf, sizeof buf, s, &i));
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(s[i], '*');
  // At a terminator it stays there.
  EXPECT_FALSE(NMEAParser::getNextField(buf, sizeof buf, s, &i));
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(s[i], '*');
  // A field longer than the buffer is cut.
  i = 0;
  // Only three characters fit beside the NUL, yet the index still moves past the whole field and
  // its comma, to 9.
  EXPECT_TRUE(NMEAParser::getNextField(buf, 4, "abcdefgh,x", &i));
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(i, 9u);
}

TEST_F(NMEAParserTest, LatitudeAndLongitudeRules) {
  struct Row {
    const char *lat, *ns, *lon, *ew;
    bool lat_ok, lon_ok;
    double lat_v, lon_v;
  } rows[] = {
      {"4807.038", "N", "01131.000", "E", true, true, 48.1173, 11 + 31.0 / 60},
      {"4807.038", "X", "01131.000", "E", false, true, 0, 11 + 31.0 / 60},
      {"9000.000", "S", "18000.000", "W", true, true, -90, -180},
      {"9000.001", "N", "18000.001", "E", false, false, 0, 0},  // beyond 90 and 180
      {"9100.000", "N", "09100.000", "E", false, true, 0, 91},
      {"-100.000", "N", "abc", "E", false, false, 0, 0},
  };
  for (const Row &r : rows) {
    std::string body = std::string("GPGLL,") + r.lat + "," + r.ns + "," + r.lon + "," + r.ew +
                       ",225444,A";
    SCOPED_TRACE(body);
    NMEAParser p;
    ASSERT_EQ(p.parseSentence(kRmc), NMEA_OK);
    // reset drops kRmc's values so only this GLL's results show. Clearing the wait by hand lets
    // the GLL be parsed without another RMC.
    p.getData().reset();
    p.getData().waiting_for_start = false;
    ASSERT_EQ(p.parseSentence(sentence(body).c_str()), NMEA_OK);
    const NMEAData &d = p.getData();
    EXPECT_EQ(d.lat_valid, r.lat_ok);
    EXPECT_EQ(d.lon_valid, r.lon_ok);
    if (r.lat_ok) {
      EXPECT_NEAR(d.lat, r.lat_v, 1e-12);
    }
    if (r.lon_ok) {
      EXPECT_NEAR(d.lon, r.lon_v, 1e-12);
    }
    EXPECT_EQ(d.fix_quality, 1);  // a non-empty position field means a fix
    // position_seen survives reset, so kRmc alone would already satisfy this check.
    EXPECT_TRUE(d.position_seen);
  }
}

TEST_F(NMEAParserTest, EmptyFields) {
  const NMEAData &d = data();
  ASSERT_EQ(parse(sentence("GPRMC,,V,,,,,,,,,")), NMEA_OK);
  EXPECT_FALSE(d.time_valid);
  EXPECT_FALSE(d.lat_valid);
  EXPECT_FALSE(d.lon_valid);
  EXPECT_FALSE(d.speed_valid);
  EXPECT_FALSE(d.track_valid);
  EXPECT_FALSE(d.date_valid);
  EXPECT_FALSE(d.mag_variation_valid);
  // With every position field empty, the quality falls back to 0.
  EXPECT_EQ(d.fix_quality, 0);
  ASSERT_EQ(parse(sentence("GPGGA,,,,,,0,00,,,,,,,")), NMEA_OK);
  EXPECT_FALSE(d.altitude_valid);
  EXPECT_FALSE(d.hdop_valid);
  // An explicit "0" is a valid quality, unlike an empty field.
  EXPECT_TRUE(d.fix_quality_valid);
  EXPECT_EQ(d.fix_quality, 0);
  ASSERT_EQ(parse(sentence("GPGST,,,,,,,,")), NMEA_OK);
  EXPECT_FALSE(d.north_std_valid || d.east_std_valid || d.vertical_std_valid);
  // A value whose companion field is cut off is not parsed (commas after the
  // checksum still count towards the type's minimum).
  ASSERT_EQ(parse(sentence("GPGLL,4916.45,N,12311.12") + ",,,"), NMEA_OK);
  EXPECT_TRUE(d.lat_valid);
  EXPECT_NEAR(d.lat, 49 + 16.45 / 60, 1e-12);
  EXPECT_FALSE(d.lon_valid);
}

TEST_F(NMEAParserTest, GsvSeries) {
  const NMEAData &d = data();
  ASSERT_EQ(parse("$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75"),
            NMEA_OK);
  EXPECT_TRUE(d.gsv_seen);
  // Only the last message of a series publishes the gathered satellites.
  EXPECT_FALSE(d.satellites_valid);
  ASSERT_EQ(parse("$GPGSV,2,2,08,15,30,050,47,19,19,150,,24,10,101,40,32,66,023,44*77"),
            NMEA_OK);
  ASSERT_TRUE(d.satellites_valid);
  EXPECT_EQ(d.satellite_count, 8);
  EXPECT_EQ(d.satellites[0].prn, 1);
  EXPECT_EQ(d.satellites[0].elevation, 40);
  EXPECT_EQ(d.satellites[0].azimuth, 83);
  EXPECT_EQ(d.satellites[0].snr, 46);
  EXPECT_EQ(d.satellites[5].prn, 19);
  // An empty SNR field is stored as 0.
  EXPECT_EQ(d.satellites[5].snr, 0);  // not tracked
  EXPECT_EQ(d.satellites[7].prn, 32);

  // Message 2 missing: message 3 is dropped and the last series stays.
  parser.getData().satellites_valid = false;
  ASSERT_EQ(parse(sentence("GPGSV,3,1,09,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00")),
            NMEA_OK);
  ASSERT_EQ(parse(sentence("GPGSV,3,3,09,22,42,067,42,,,,,,,,,,,,")), NMEA_OK);
  EXPECT_FALSE(d.satellites_valid);
  // The count still comes from the last complete series of eight.
  EXPECT_EQ(d.satellite_count, 8);

  // A slot taken by a satellite that is not tracked does not keep the values
  // of the satellite that had it before.
  ASSERT_EQ(parse(sentence("GPGSV,1,1,01,07,,,,,,,,,,,,,,,")), NMEA_OK);
  ASSERT_TRUE(d.satellites_valid);
  EXPECT_EQ(d.satellite_count, 1);
  EXPECT_EQ(d.satellites[0].prn, 7);
  EXPECT_EQ(d.satellites[0].elevation, 0);
  EXPECT_EQ(d.satellites[0].snr, 0);
}

TEST_F(NMEAParserTest, GsvOfMoreThanTwelveSatellites) {
  const NMEAData &d = data();
  for (int in_view : {13, 20, 24}) {
    SCOPED_TRACE(in_view);
    // The number of messages is in_view / 4 rounded up: 4, 5 and 6 for these counts. Empty groups
    // pad the last message to four.
    const int messages = (in_view + 3) / 4;
    int prn = 1;
    for (int m = 1; m <= messages; ++m) {
      std::string body = "GNGSV," + std::to_string(messages) + "," + std::to_string(m) + "," +
                         std::to_string(in_view);
      for (int g = 0; g < 4; ++g) {
        if (prn <= in_view) {
          body += "," + std::to_string(prn) + ",45,180,40";
          ++prn;
        } else {
          body += ",,,,";
        }
      }
      ASSERT_EQ(parse(sentence(body)), NMEA_OK);
    }
    ASSERT_TRUE(d.satellites_valid);
    // The count is capped at twelve even though more satellites are in view.
    EXPECT_EQ(d.satellite_count, NMEA_MAX_SATELLITES);
    for (int k = 0; k < NMEA_MAX_SATELLITES; ++k) EXPECT_EQ(d.satellites[k].prn, k + 1);
    // Cleared so the next round's check proves that round's series alone.
    parser.getData().satellites_valid = false;
  }
}

TEST_F(NMEAParserTest, RreKeepsTwelveResiduals) {
  std::string body = "GPRRE,14";
  // Pair k holds PRN k and residual "0.k", so the twelfth pair is PRN 12 with 0.12.
  for (int k = 1; k <= 14; ++k) body += "," + std::to_string(k) + ",0." + std::to_string(k);
  body += ",4.5,6.5";
  ASSERT_EQ(parse(sentence(body)), NMEA_OK);
  const NMEAData &d = data();
  EXPECT_EQ(d.satellite_count, NMEA_MAX_SATELLITES);
  EXPECT_EQ(d.residuals[11].prn, 12);
  EXPECT_DOUBLE_EQ(d.residuals[11].residual, 0.12);
  // The two pairs past the twelfth are skipped, yet the trailing values still come from the right
  // fields.
  EXPECT_DOUBLE_EQ(d.horizontal_error, 4.5);
  EXPECT_DOUBLE_EQ(d.vertical_std, 6.5);

  // A count the fields do not hold stops at the end of the sentence.
  parser.getData().residuals_valid = false;
  // The loop stops at the sentence's end rather than running on for the huge count, and the
  // residuals stay invalid.
  ASSERT_EQ(parse(sentence("GPRRE,2000000000,1,0.5")), NMEA_OK);
  EXPECT_FALSE(d.residuals_valid);
}

TEST(NMEAData, ResetKeepsSatellitesAndResiduals) {
  NMEAData d;
  // The defaults checked here are year 94, month 6, day 1, HDOP 1.0 and a record waiting for its
  // start sentence.
  EXPECT_EQ(d.year, 94);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hdop, 1.0);
  EXPECT_TRUE(d.waiting_for_start);
  d.lat = 5;
  d.lat_valid = true;
  d.gga_seen = true;
  d.waiting_for_start = false;
  d.satellites[3].prn = 9;
  d.residuals[2].residual = 1.5;
  d.position_seen = true;
  d.reset();
  EXPECT_EQ(d.lat, 0);
  EXPECT_FALSE(d.lat_valid);
  EXPECT_FALSE(d.gga_seen);
  EXPECT_TRUE(d.waiting_for_start);
  EXPECT_EQ(d.satellites[3].prn, 9);
  EXPECT_EQ(d.residuals[2].residual, 1.5);
  EXPECT_TRUE(d.position_seen);

  NMEAData copy;
  // Copy assignment carries the arrays and position_seen along with everything else.
  copy = d;
  EXPECT_EQ(copy.satellites[3].prn, 9);
  EXPECT_TRUE(copy.position_seen);
}

TEST_F(NMEAParserTest, LongAndHostileLinesStayInside) {
  // Fields far longer than any value, and a line of nothing but commas.
  std::string big(5000, '9');
  // Each 5000-digit field is cut to kMaxField, so the latitude is read as 1000 nines and is
  // rejected.
  EXPECT_EQ(parse(sentence("GPGGA," + big + "," + big + ",N,1,E,1,08,0.9,545.4,M,,,,")), NMEA_OK);
  EXPECT_FALSE(data().lat_valid);
  // A line of nothing but commas meets any field minimum, and every one of its fields is empty.
  EXPECT_EQ(parse(sentence("GPGSV" + std::string(3000, ','))), NMEA_OK);
  EXPECT_EQ(parse(sentence("GPRRE" + std::string(3000, ','))), NMEA_OK);
  // The type "RMC" is known but is followed by a byte other than ",", so the result is malformed.
  // The "*" with nothing after it passes the checksum.
  EXPECT_EQ(parse("$GPRMC\xff\xfe,1*"), NMEA_MALFORMED);
}

}  // namespace
