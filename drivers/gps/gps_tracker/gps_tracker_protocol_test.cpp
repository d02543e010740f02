/*
 * Checks the sentence builders against fixed NMEA texts and against the NMEA parser, the
 * straight-line track against a WGS84 distance and bearing, and the cutting of text into groups,
 * including the recorded sample kept in the source tree. The read-back test reuses one parser: its
 * data is reset between the with-fix half and the without-fix half.
 */
#include "drivers/gps/gps_tracker/gps_tracker_protocol.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "drivers/gps/geo/geo_coord.h"
#include "drivers/gps/nmea/nmea_parser.h"
#include "emulators/test_support.h"

namespace dulo_gps {
namespace {

TEST(GpsProtocol, SentencesCarryTheirChecksum) {
  EXPECT_EQ(sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
            "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_EQ(line("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"),
            "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n");
  // An empty body XORs to zero. The single byte 0xFF must give "FF", which shows bytes are summed
  // unsigned and not sign-extended.
  EXPECT_EQ(checksum_hex(""), "00");
  EXPECT_EQ(checksum_hex("\xff"), "FF");
}

TEST(GpsProtocol, DegreesAndMinutesFields) {
  struct Row {
    double value;
    bool latitude;
    const char *text;
  } rows[] = {
      {48.1173, true, "4807.0380,N"},
      {-48.1173, true, "4807.0380,S"},
      {11.5166667, false, "01131.0000,E"},
      {-179.5, false, "17930.0000,W"},
      {0, true, "0000.0000,N"},
      {9.9999999, true, "1000.0000,N"},  // rounds up into the next degree
      {89.999999, true, "8959.9999,N"},
  };
  // Each row goes to the latitude or longitude formatter according to its flag; on failure the
  // value is printed to name the row.
  for (const Row &r : rows) {
    EXPECT_EQ(r.latitude ? nmea_latitude(r.value) : nmea_longitude(r.value), r.text) << r.value;
  }
}

// What the emulator sends reads back through the parser as the fix it was.
TEST(GpsProtocol, FixesReadBackThroughTheParser) {
  Fix fix;
  fix.lat = -33.8568;
  fix.lon = 151.2153;
  fix.altitude = 12.5;
  // 86398.5 s is 23:59:58.50; the parser keeps whole seconds, so 58 is expected below.
  fix.seconds_of_day = 23 * 3600 + 59 * 60 + 58.5;
  fix.day = 31;
  fix.month = 12;
  fix.year = 26;
  fix.speed_knots = 3.2;
  fix.track = 271.5;
  fix.quality = 2;
  NMEAParser parser;
  // RMC goes out with the default talker GP and GGA with GN; the parser goes by the three letters
  // after the talker, so both are read.
  ASSERT_EQ(parser.parseSentence(sentence(rmc_body(fix)).c_str()), NMEA_OK);
  ASSERT_EQ(parser.parseSentence(sentence(gga_body(fix, "GN")).c_str()), NMEA_OK);
  const NMEAData &d = parser.getData();
  EXPECT_TRUE(d.lat_valid && d.lon_valid && d.altitude_valid && d.date_valid && d.time_valid);
  EXPECT_NEAR(d.lat, fix.lat, 1e-6);  // 0.0001 minute
  EXPECT_NEAR(d.lon, fix.lon, 1e-6);
  EXPECT_DOUBLE_EQ(d.altitude, 12.5);
  EXPECT_EQ(d.hour, 23);
  EXPECT_EQ(d.minute, 59);
  EXPECT_EQ(d.second, 58);
  EXPECT_EQ(d.day, 31);
  EXPECT_DOUBLE_EQ(d.speed, 3.2);
  EXPECT_DOUBLE_EQ(d.track, 271.5);
  EXPECT_EQ(d.fix_quality, 2);

  // Without a fix the position fields are empty; GSA is a type the parser
  // does not know.
  fix.quality = 0;
  // d refers to the parser's own record, so it sees this reset. The reset also makes the parser
  // wait again for a start sentence, which the RMC below supplies.
  parser.getData().reset();
  ASSERT_EQ(parser.parseSentence(sentence(rmc_body(fix)).c_str()), NMEA_OK);
  ASSERT_EQ(parser.parseSentence(sentence(gga_body(fix)).c_str()), NMEA_OK);
  // With quality 0, the position fields and the altitude field are empty, so their flags stay
  // false.
  EXPECT_FALSE(d.lat_valid);
  EXPECT_FALSE(d.altitude_valid);
  // gsa_body carries a good checksum, so the result is the unknown-type code rather than the
  // checksum one.
  EXPECT_EQ(parser.parseSentence(sentence(gsa_body()).c_str()), NMEA_UNKNOWN_TYPE);
}

TEST(GpsProtocol, TrackMovesAtItsSpeedAndHeading) {
  Track t;
  t.start.lat = 48.1173;
  t.start.lon = 11.5167;
  t.start.seconds_of_day = 100;
  t.speed = 2.0;
  t.heading = 45;
  // 50 s at 2 m/s is 100 m along 45°; the WGS84 distance and bearing check the flat-earth step to
  // within half a metre and half a degree.
  const Fix f = t.at(50);
  double s, az, baz;
  TypedCoord::distAndBearingWGS84(t.start.lat, t.start.lon, f.lat, f.lon, s, az, baz);
  EXPECT_NEAR(s, 100, 0.5);
  EXPECT_NEAR(az, 45, 0.5);
  // 100 s at the start plus 50 s elapsed.
  EXPECT_EQ(f.seconds_of_day, 150);
  EXPECT_NEAR(f.speed_knots, 2.0 * 3600 / 1852, 1e-12);
}

TEST(GpsProtocol, SentenceGroups) {
  // The leading GSV forms a group of its own, the empty line is dropped, both GPRMC and GNRMC open
  // groups, and the final line without a line feed is kept; every line comes back ending in CR LF.
  const auto groups = sentence_groups(
      "$GPGSV,1,1,00*79\n"
      "$GPRMC,1*00\r\n"
      "\n"
      "$GPGGA,2*00\r\n"
      "$GNRMC,3*00\n"
      "$GNGGA,4*00");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], "$GPGSV,1,1,00*79\r\n");
  EXPECT_EQ(groups[1], "$GPRMC,1*00\r\n$GPGGA,2*00\r\n");
  EXPECT_EQ(groups[2], "$GNRMC,3*00\r\n$GNGGA,4*00\r\n");
  // Empty text, or text of line ends only, gives no group at all.
  EXPECT_TRUE(sentence_groups("").empty());
  EXPECT_TRUE(sentence_groups("\r\n\n").empty());

  // The recorded sample in the tree: twelve one-second groups of a receiver
  // with two constellations, every sentence with a good checksum.
  const std::string sample = dulo_test::read_file(
      dulo_test::source_path("drivers/gps/gps_tracker/testdata/two_constellations.nmea"));
  ASSERT_FALSE(sample.empty());
  const auto recorded = sentence_groups(sample);
  ASSERT_EQ(recorded.size(), 12u);
  NMEAParser parser;
  for (const std::string &g : recorded) {
    // Every group starts at an RMC, so the sample has nothing before its first RMC.
    EXPECT_EQ(g.compare(0, 7, "$GNRMC,"), 0);
    size_t start = 0;
    while (start < g.size()) {
      // Lines are cut at CR and the step skips the CR LF pair; the checksum check starts from the
      // "$".
      const size_t end = g.find('\r', start);
      const std::string one = g.substr(start, end - start);
      EXPECT_TRUE(parser.isCorrectChecksum(one.c_str())) << one;
      start = end + 2;
    }
  }
}

}  // namespace
}  // namespace dulo_gps
