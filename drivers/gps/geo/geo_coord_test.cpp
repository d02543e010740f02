/*
 * Checks the coordinate conversions against fixed examples. It covers zone and band choice at
 * their boundaries, points at the dateline, southern northings, the lazy UTMCoord forms and copies
 * between kinds, the latitude/longitude text formats, and the geodesic between two known points,
 * between equal points and along a meridian.
 */
#include "drivers/gps/geo/geo_coord.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(UTMZone, ZonesAndBands) {
  // The boundary rows show that longitude 0 and negative multiples of 6 fall in the western zone
  // and ±180 wraps to zones 1 and 60. Latitude 84, latitudes below -80 and NaN get band '*'.
  struct Row {
    double lat, lon;
    int zone;
    char letter;
  } rows[] = {
      {10, 3, 31, 'P'},     {10, -3, 30, 'P'},    {10, 0, 30, 'P'},     {10, -6, 29, 'P'},
      {10, 6, 32, 'P'},     {10, 179.5, 60, 'P'}, {10, -179.5, 1, 'P'}, {10, 180, 1, 'P'},
      {10, -180, 60, 'P'},  {75, 10, 32, 'X'},    {72, 10, 32, 'X'},    {71.99, 10, 32, 'W'},
      {83.99, 10, 32, 'X'}, {84, 10, 32, '*'},    {-80, 10, 32, 'C'},   {-80.01, 10, 32, '*'},
      {0, 10, 32, 'N'},     {-0.01, 10, 32, 'M'}, {NAN, 10, 32, '*'},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.lat << ", " << r.lon);
    int zone = 0;
    char letter = 0;
    double e, n;
    UTMCoord::latLonToUTMWGS84(zone, letter, e, n, r.lat, r.lon);
    EXPECT_EQ(zone, r.zone);
    EXPECT_EQ(letter, r.letter);
  }
}

TEST(UTMZone, TheDatelineComesOutOnTheShortSide) {
  // ±180° sits 3° from the central meridian of zone 1 or 60, not 357°.
  struct Row {
    double lon;
    int zone;
    double easting_sign;
  } rows[] = {{180, 1, -1}, {-180, 60, +1}};
  for (const Row &r : rows) {
    int zone;
    char letter;
    double e, n;
    // At latitude 0.5, 3° of longitude is about 334 km. Zone 1's point lies west of the false
    // easting and zone 60's lies east. The round trip returns the longitude modulo 360.
    UTMCoord::latLonToUTMWGS84(zone, letter, e, n, 0.5, r.lon);
    EXPECT_EQ(zone, r.zone);
    EXPECT_NEAR((e - 500000) * r.easting_sign, 334000, 2000) << r.lon;
    double lat, lon;
    UTMCoord::utmToLatLonWGS84(zone, letter, e, n, lat, lon);
    EXPECT_NEAR(std::remainder(lon - r.lon, 360.0), 0, 1e-5);
    EXPECT_NEAR(lat, 0.5, 1e-5);
  }
}

TEST(UTMCoord, SouthernHemisphere) {
  int zone;
  char letter;
  double e, n;
  UTMCoord::latLonToUTMWGS84(zone, letter, e, n, -33.9, 153.2);
  EXPECT_EQ(zone, 56);
  EXPECT_EQ(letter, 'H');
  // A southern northing includes the 10 000 000 m false northing, so a latitude of -33.9 lands
  // between 6 and 10 million.
  EXPECT_GT(n, 6000000);
  EXPECT_LT(n, 10000000);
  // The same northing under "m" (lower case) is southern, under "N" northern.
  double lat, lon;
  UTMCoord::utmToLatLonWGS84(zone, 'm', e, n, lat, lon);
  EXPECT_NEAR(lat, -33.9, 1e-8);
  EXPECT_NEAR(lon, 153.2, 1e-8);
  UTMCoord::utmToLatLonWGS84(zone, 'N', e, n, lat, lon);
  EXPECT_GT(lat, 0);
  // Just south of the equator the northing is held below 10 000 000 m.
  UTMCoord::latLonToUTMWGS84(zone, letter, e, n, -1e-9, 3);
  EXPECT_EQ(n, 9999999.0);
}

TEST(UTMCoord, LazyFormsAndCopies) {
  UTMCoord c;
  c.setLatLonCoord(48.1173, 9.2);
  // The latitude/longitude form is current here, so the latitude decides the result.
  EXPECT_FALSE(c.isOutsideUTMGrid());
  int zone;
  char letter;
  double e, n;
  c.getUTMCoord(zone, letter, e, n);
  EXPECT_EQ(zone, 32);
  EXPECT_EQ(letter, 'U');
  double x, y;
  c.getXYCoord(x, y);
  // For UTMCoord, the plane coordinates are easting and northing, computed on the first read.
  EXPECT_EQ(x, e);
  EXPECT_EQ(y, n);
  EXPECT_EQ(c.getCoordType(), 1);

  // Built from the UTM form: the latitude/longitude come on first read (the
  // point is 0.2° from the central meridian, where the series agree to well
  // below a millimetre).
  UTMCoord u(zone, letter, e, n);
  double lat, lon;
  u.getLatLonCoord(lat, lon);
  EXPECT_NEAR(lat, 48.1173, 1e-8);
  EXPECT_NEAR(lon, 9.2, 1e-8);
  std::string text;
  u.createCoordString(text);
  char expected[96];
  std::snprintf(expected, sizeof expected, "32U %.3fmE %.3fmN", e, n);
  EXPECT_EQ(text, expected);

  // A copy carries both forms; assignment from another kind takes lat/lon.
  UTMCoord copy(u);
  double e2, n2;
  copy.getXYCoord(e2, n2);
  EXPECT_EQ(e2, e);
  // Converting to LatLonCoord calls the UTM object's getLatLonCoord, which converts the stale form
  // first.
  LatLonCoord ll(u);
  EXPECT_EQ(ll.getCoordType(), 0);
  ll.getXYCoord(x, y);
  EXPECT_NEAR(x, 9.2, 1e-8);
  EXPECT_NEAR(y, 48.1173, 1e-8);
  UTMCoord back;
  back = static_cast<const TypedCoord &>(ll);
  back.getXYCoord(e2, n2);
  // Converting UTM to latitude/longitude and back agrees within a micrometre.
  EXPECT_NEAR(e2, e, 1e-6);
  EXPECT_NEAR(n2, n, 1e-6);

  // Outside the grid, by latitude or by band letter.
  c.setLatLonCoord(85, 10);
  EXPECT_TRUE(c.isOutsideUTMGrid());
  c.setLatLonCoord(-80, 10);
  // -80 itself counts as outside, because the check is strict.
  EXPECT_TRUE(c.isOutsideUTMGrid());
  UTMCoord star(32, '*', 500000, 0);
  // Only the UTM form is known here, so the band letter '*' decides.
  EXPECT_TRUE(star.isOutsideUTMGrid());
  UTMCoord inside(32, 'U', 500000, 5000000);
  EXPECT_FALSE(inside.isOutsideUTMGrid());
}

TEST(LatLonCoord, TextForms) {
  struct Row {
    int format;
    double lat, lon;
    const char *text;
  } rows[] = {
      {LatLonCoord::DEGREES, 48.1173, -11.5, "N 48.11730\u00b0, W 011.50000\u00b0"},
      {LatLonCoord::DEGREES_MINUTES, 48.1173, 11.5, "N 48\u00b007.038', E 011\u00b030.000'"},
      {LatLonCoord::DEGREES_MINUTES_SECONDS, 48.1173, 11.5,
       "N 48\u00b007'02.3\", E 011\u00b030'00.0\""},
      {LatLonCoord::DEGREES_MINUTES_SECONDS, -0.5, -179.99999,
       "S 00\u00b030'00.0\", W 180\u00b000'00.0\""},
      {LatLonCoord::DEGREES, 0, 0, "N 00.00000\u00b0, E 000.00000\u00b0"},
  };
  for (const Row &r : rows) {
    LatLonCoord c(r.lat, r.lon);
    c.display_format = r.format;
    std::string text;
    c.createCoordString(text);
    EXPECT_EQ(text, r.text);
  }
  LatLonCoord c(48.1173, 11.5);
  c.display_format = 7;  // unknown: the texts are left as they were
  std::string x = "x", y = "y";
  c.createXYCoordStrings(x, y);
  EXPECT_EQ(x, "x");
  EXPECT_EQ(y, "y");
  c.display_format = LatLonCoord::DEGREES;
  c.createXYCoordStrings(x, y);
  EXPECT_EQ(x, "E 011.50000\u00b0");
  EXPECT_EQ(y, "N 48.11730\u00b0");
  // Absurd values neither overflow nor crash.
  std::string t;
  // scaled caps 1e300 at 1e15 and turns NaN into 0, so neither conversion overflows.
  LatLonCoord::degreeToDMS(t, HEMISPHERE_LATITUDE, 1e300);
  LatLonCoord::degreeToD(t, HEMISPHERE_LONGITUDE, NAN);
}

// Degrees, minutes and seconds to decimal degrees.
double dms(int d, int m, double s) { return d + m / 60.0 + s / 3600; }

TEST(Geodesic, FlindersPeakToBuninyong) {
  const double lat1 = -dms(37, 57, 3.72030), lon1 = dms(144, 25, 29.52440);
  const double lat2 = -dms(37, 39, 10.15610), lon2 = dms(143, 55, 35.38390);
  double s, az, baz;
  TypedCoord::distAndBearingWGS84(lat1, lon1, lat2, lon2, s, az, baz);
  // A line of about 55 km, checked to half a millimetre in distance and to a hundredth of a second
  // in each azimuth.
  EXPECT_NEAR(s, 54972.271, 0.0005);
  EXPECT_NEAR(az, dms(306, 52, 5.37), 0.01 / 3600);
  EXPECT_NEAR(baz, dms(127, 10, 25.07), 0.01 / 3600);

  LatLonCoord a(lat1, lon1);
  UTMCoord b;
  b.setLatLonCoord(lat2, lon2);
  double s2, az2, baz2;
  // Mixed kinds go through the virtual latitude/longitude getters and give the same result as the
  // static call.
  a.calculateDistAndBearing(b, s2, az2, baz2);
  EXPECT_DOUBLE_EQ(s2, s);
  EXPECT_DOUBLE_EQ(az2, az);
}

TEST(Geodesic, EqualPointsAreZeroApart) {
  // The points include one near a pole and one on the 180° meridian.
  const double points[][2] = {{48.1173, 11.5}, {0, 0}, {-89.5, -170}, {60, 180}};
  for (const auto &p : points) {
    double s = -1, az = -1, baz = -1;
    TypedCoord::distAndBearingWGS84(p[0], p[1], p[0], p[1], s, az, baz);
    EXPECT_NEAR(s, 0, 1e-9) << p[0] << ", " << p[1];
    EXPECT_TRUE(az >= 0 && az < 360) << az;
    EXPECT_TRUE(baz >= 0 && baz < 360) << baz;
  }
  // Along a meridian the azimuths are exactly north and south.
  double s, az, baz;
  TypedCoord::distAndBearingWGS84(10, 20, 11, 20, s, az, baz);
  // Along a meridian, sx is 0, so both atan2 calls give exact values.
  EXPECT_EQ(az, 0);
  EXPECT_EQ(baz, 180);
}

}  // namespace
