/*
 * Converts points between latitude/longitude and UTM on an ellipsoid, writes latitude/longitude as
 * text, and computes the geodesic distance and azimuths between two points. A file-local Ellipsoid
 * derives the eccentricities and the meridian-arc series coefficients from the axis and
 * flattening. The forward projection evaluates that arc directly, and the inverse projection
 * iterates on it to find the footpoint latitude. UTMCoord keeps both forms in mutable members with
 * two stale flags: each setter makes its own form current and the other stale, and each getter
 * first recomputes a stale form from the current one. Copies between coordinate kinds go through
 * the virtual latitude/longitude getter and setter, so the target's flags stay consistent.
 */
#include "drivers/gps/geo/geo_coord.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = kPi / 180;

// Transverse Mercator scale on the central meridian, and its powers as the
// inverse series uses them.
constexpr double kK0 = 0.9996;
constexpr double kK0Sq = 0.9992001600000001;
constexpr double kK0Cube = 0.9988004799360002;
constexpr double kK0Fourth = 0.9984009597440259;
constexpr double kFalseNorthingSouth = 10000000.0;  // m
constexpr double kFalseEasting = 500000.0;          // m
// Largest northing written. latLonToUTM clamps to it so that a point just south of the equator,
// whose false northing brings it to nearly 10 000 000 m, stays below the southern false northing.
constexpr double kMaxNorthing = 9999999.0;          // m

constexpr char kBands[] = "CDEFGHJKLMNPQRSTUVWX";

// The ellipsoid's derived constants.
struct Ellipsoid {
  // n is the third flattening. A0 ... E0 are the coefficients of the meridian-arc series in n,
  // which arc() sums with sines of even multiples of the latitude. e2 and ep2 are the first and
  // second eccentricity squared, and rho() and both projections use them.
  Ellipsoid(double a_in, double f) : a(a_in) {
    const double b = a * (1 - f);
    e2 = (a * a - b * b) / (a * a);
    ep2 = (a * a - b * b) / (b * b);
    const double n = (a - b) / (a + b);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
    A0 = a * (1 - n + 5.0 / 4 * (n2 - n3) + 81.0 / 64 * (n4 - n5));
    B0 = 3 * a / 2 * (n - n2 + 7.0 / 8 * (n3 - n4) + 55.0 / 64 * n5);
    C0 = 15 * a / 16 * (n2 - n3 + 3.0 / 4 * (n4 - n5));
    D0 = 35 * a / 48 * (n3 - n4 + 11.0 / 16 * n5);
    E0 = 315 * a / 512 * (n4 - n5);
  }
  // Length of the meridian arc from the equator to latitude `phi` (rad).
  double arc(double phi) const {
    return A0 * phi - B0 * std::sin(2 * phi) + C0 * std::sin(4 * phi) - D0 * std::sin(6 * phi) +
           E0 * std::sin(8 * phi);
  }
  // Radius of curvature in the meridian.
  double rho(double phi) const {
    const double s = std::sin(phi);
    // This is also the derivative of arc(), which is why utmToLatLon divides the arc error by it
    // when it refines the footpoint latitude.
    return a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
  }
  double a, e2, ep2, A0, B0, C0, D0, E0;
};

// Central meridian of `zone`, degrees.
double central_meridian(int zone) { return 6.0 * zone - 183; }

// Degrees to integer units after v * scale + 0.5, kept within range so that
// an absurd value cannot overflow the conversion.
long long scaled(double v, double scale) {
  // The sign is dropped because the hemisphere letter carries it. Example: 48.1173 * 36000 + 0.5 =
  // 1732223.3, which truncates to 1732223 tenths of a second.
  double u = std::fabs(v) * scale + 0.5;
  // NaN fails the first comparison and is not >= 1e15, so it becomes 0. A value of 1e300 becomes
  // 1e15.
  if (!(u < 1e15)) u = u >= 1e15 ? 1e15 : 0;  // also NaN -> 0
  return static_cast<long long>(u);
}

// Azimuth in radians to degrees in [0, 360).
double to_compass(double rad) {
  // The inputs are atan2 results, within -180° ... 180°, and those plus 180° for the back azimuth.
  // Example: -90° gets trunc(1.25) = 1 turn added and becomes 270°; 450° loses one turn and
  // becomes 90°.
  double v = rad * kDegPerRad;
  if (v >= 0) return v - std::trunc(v / 360) * 360;
  return v + std::trunc(1 - v / 360) * 360;
}

}  // namespace

// --- TypedCoord -------------------------------------------------------------

void TypedCoord::getLatLonCoord(double &lat, double &lon) const {
  lat = latitude_;
  lon = longitude_;
}

void TypedCoord::setLatLonCoord(double lat, double lon) {
  latitude_ = lat;
  longitude_ = lon;
}

// The copy goes through the virtual getter and setter. A UTMCoord source converts its stale
// latitude/longitude first, and a UTMCoord target marks its UTM form stale. Fix quality is not
// copied.
TypedCoord &TypedCoord::operator=(const TypedCoord &other) {
  if (this != &other) {
    double lat, lon;
    other.getLatLonCoord(lat, lon);
    setLatLonCoord(lat, lon);
  }
  return *this;
}

void TypedCoord::calculateDistAndBearing(const TypedCoord &other, double &distance,
                                         double &azimuth, double &back_azimuth) const {
  double lat1, lon1, lat2, lon2;
  getLatLonCoord(lat1, lon1);
  other.getLatLonCoord(lat2, lon2);
  distAndBearingWGS84(lat1, lon1, lat2, lon2, distance, azimuth, back_azimuth);
}

void TypedCoord::distAndBearingWGS84(double lat1, double lon1, double lat2, double lon2,
                                     double &distance, double &azimuth, double &back_azimuth) {
  distAndBearing(WGS84_A, WGS84_F, lat1, lon1, lat2, lon2, distance, azimuth, back_azimuth);
}

void TypedCoord::distAndBearing(double a, double f, double lat1, double lon1, double lat2,
                                double lon2, double &distance, double &azimuth,
                                double &back_azimuth) {
  // R is 1 - f, the ratio of the polar axis to the equatorial axis. tu1 and tu2 are the tangents
  // of the reduced latitudes, and cu/su hold their cosines and sines. L is the longitude
  // difference, and it is also the first value of the longitude x on the auxiliary sphere.
  const double R = 1 - f;
  const double L = (lon2 - lon1) * kRadPerDeg;
  const double tu1 = R * std::tan(lat1 * kRadPerDeg);
  const double tu2 = R * std::tan(lat2 * kRadPerDeg);
  const double cu1 = 1 / std::sqrt(tu1 * tu1 + 1);
  const double su1 = cu1 * tu1;
  const double cu2 = 1 / std::sqrt(tu2 * tu2 + 1);
  const double s = cu1 * cu2;
  // baz starts as cu1 * su2 and faz as su1 * su2. Neither changes afterwards, and evaluate() reads
  // both.
  double baz = s * tu2;
  double faz = baz * tu1;
  double x = L;
  double sx = 0, cx = 1, t1 = 0, t2 = 0, sy = 0, cy = 0, y = 0, sa = 0, c2a = 0, cz = 0, e = 0;
  // The terms of the line on the auxiliary sphere for the current x.
  auto evaluate = [&] {
    sx = std::sin(x);
    cx = std::cos(x);
    t1 = cu2 * sx;
    t2 = baz - su1 * cu2 * cx;
    sy = std::sqrt(t1 * t1 + t2 * t2);
    cy = s * cx + faz;
    y = std::atan2(sy, cy);
    // sy is 0 for equal points: the line has no direction and length 0.
    sa = sy == 0 ? 0 : s * sx / sy;
    c2a = 1 - sa * sa;
    cz = 2 * faz;
    // c2a is 0 only for a line along the equator. There the division is skipped and cz keeps 2 *
    // faz, which is 0 because su1 is 0.
    if (c2a > 0) cz = cy - cz / c2a;
    e = 2 * cz * cz - 1;
  };
  // Each round recomputes x from the terms of the previous x and stops once x moves by at most
  // 5e-11 rad. Six rounds cap the cost, and the last x is used whether or not it has settled.
  for (int round = 0; round < 6; ++round) {
    evaluate();
    const double c = ((4 - 3 * c2a) * f + 4) * c2a * f / 16;
    const double previous = x;
    x = (1 - c) * sa * ((e * cy * c + cz) * sy * c + y) * f + L;
    if (std::fabs(x - previous) <= 5e-11) break;
  }
  // Once more at the x the iteration ended with: the terms of the round
  // before it are off by up to the last change (5e-11 rad, a third of a
  // millimetre on the ground, which turns a short line's azimuth by 1e-4°).
  evaluate();

  // atan2(t1, t2) is the azimuth at the first point. The second atan2 gives the direction at the
  // second point, and adding π turns it back along the line. Example: from 10°N to 11°N on one
  // meridian, sx = 0 makes t1 = 0, so the azimuth is 0; the second atan2 is also 0, so the back
  // azimuth is exactly 180.
  azimuth = to_compass(std::atan2(t1, t2));
  back_azimuth = to_compass(std::atan2(cu1 * sx, baz * cx - su1 * cu2) + kPi);

  // X, C, D and S are series terms in the second eccentricity along the line, weighted by c2a. For
  // equal points sy and y are both 0, so the distance is 0 whatever these terms are.
  double X = std::sqrt((1 / (R * R) - 1) * c2a + 1) + 1;
  X = (X - 2) / X;
  const double C = (X * X / 4 + 1) / (1 - X);
  const double D = (0.375 * X * X - 1) * X;
  const double S = 1 - 2 * e;
  distance = ((((4 * sy * sy - 3) * S * cz * D / 6 - e * cy) * D / 4 + cz) * sy * D + y) * C * a * R;
}

// --- LatLonCoord ------------------------------------------------------------

LatLonCoord::LatLonCoord(double lat, double lon) { setLatLonCoord(lat, lon); }

// Only latitude and longitude are taken from another kind; fix quality and display_format keep
// this object's own values.
LatLonCoord::LatLonCoord(const TypedCoord &other) { copyOtherCoord(other); }

LatLonCoord &LatLonCoord::operator=(const LatLonCoord &other) {
  copyLatLonCoord(other);
  return *this;
}

LatLonCoord &LatLonCoord::operator=(const TypedCoord &other) {
  copyOtherCoord(other);
  return *this;
}

// Unlike copyOtherCoord, this also takes fix quality and display format.
void LatLonCoord::copyLatLonCoord(const LatLonCoord &other) {
  latitude_ = other.latitude_;
  longitude_ = other.longitude_;
  fix_quality_ = other.fix_quality_;
  display_format = other.display_format;
}

void LatLonCoord::copyOtherCoord(const TypedCoord &other) {
  double lat, lon;
  other.getLatLonCoord(lat, lon);
  setLatLonCoord(lat, lon);
}

// Both values use display_format. An unknown format leaves both parts empty, so text becomes ", ".
void LatLonCoord::createCoordString(std::string &text) const {
  std::string lat_text, lon_text;
  degreeToString(lat_text, HEMISPHERE_LATITUDE, latitude_);
  degreeToString(lon_text, HEMISPHERE_LONGITUDE, longitude_);
  text = lat_text + ", " + lon_text;
}

void LatLonCoord::getXYCoord(double &x, double &y) const {
  x = longitude_;
  y = latitude_;
}

void LatLonCoord::createXYCoordStrings(std::string &x_text, std::string &y_text) const {
  degreeToString(x_text, HEMISPHERE_LONGITUDE, longitude_);
  degreeToString(y_text, HEMISPHERE_LATITUDE, latitude_);
}

void LatLonCoord::degreeToString(std::string &text, HEMISPHERE_DIRECTION direction,
                                 double value) const {
  switch (display_format) {
    case DEGREES: degreeToD(text, direction, value); break;
    case DEGREES_MINUTES: degreeToDM(text, direction, value); break;
    case DEGREES_MINUTES_SECONDS: degreeToDMS(text, direction, value); break;
    default: break;
  }
}

// The degree sign is written in UTF-8.
void LatLonCoord::degreeToD(std::string &text, HEMISPHERE_DIRECTION direction, double value) {
  // Works in hundred-thousandths of a degree: -11.5 becomes 1150000 and prints as W 011.50000°.
  // Latitudes get two integer digits and longitudes three.
  const long long c = scaled(value, 100000);
  const char h = getHemisphereChar(value, direction);
  char buf[64];
  if (direction == HEMISPHERE_LATITUDE) {
    std::snprintf(buf, sizeof buf, "%c %02lld.%05lld\u00b0", h, c / 100000, c % 100000);
  } else {
    std::snprintf(buf, sizeof buf, "%c %03lld.%05lld\u00b0", h, c / 100000, c % 100000);
  }
  text = buf;
}

void LatLonCoord::degreeToDM(std::string &text, HEMISPHERE_DIRECTION direction, double value) {
  // Works in thousandths of a minute: 48.1173 * 60000 + 0.5 truncates to 2887038, which splits
  // into 48 degrees and a rest of 7038, printed as 07.038'.
  const long long d = scaled(value, 60000);
  const long long rest = d % 60000;
  const char h = getHemisphereChar(value, direction);
  char buf[64];
  if (direction == HEMISPHERE_LATITUDE) {
    std::snprintf(buf, sizeof buf, "%c %02lld\u00b0%02lld.%03lld'", h, d / 60000, rest / 1000,
                  rest % 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%c %03lld\u00b0%02lld.%03lld'", h, d / 60000, rest / 1000,
                  rest % 1000);
  }
  text = buf;
}

void LatLonCoord::degreeToDMS(std::string &text, HEMISPHERE_DIRECTION direction, double value) {
  // Works in tenths of a second, 36000 per degree and 600 per minute. 48.1173 gives 1732223: 48
  // degrees, a rest of 4223 gives 7 minutes, and r = 23 gives 02.3 seconds. Rounding carries
  // upward: 179.99999 becomes 6480000, printed as 180°00'00.0".
  const long long d = scaled(value, 36000);
  const long long rest = d % 36000;
  const long long r = rest % 600;
  const char h = getHemisphereChar(value, direction);
  char buf[64];
  if (direction == HEMISPHERE_LATITUDE) {
    std::snprintf(buf, sizeof buf, "%c %02lld\u00b0%02lld'%02lld.%01lld\"", h, d / 36000,
                  rest / 600, r / 10, r % 10);
  } else {
    std::snprintf(buf, sizeof buf, "%c %03lld\u00b0%02lld'%02lld.%01lld\"", h, d / 36000,
                  rest / 600, r / 10, r % 10);
  }
  text = buf;
}

char LatLonCoord::getHemisphereChar(double value, HEMISPHERE_DIRECTION direction) {
  if (direction == HEMISPHERE_LATITUDE) return value >= 0 ? 'N' : 'S';
  return value >= 0 ? 'E' : 'W';
}

// --- UTMCoord ---------------------------------------------------------------

UTMCoord::UTMCoord() = default;

UTMCoord::UTMCoord(int zone, char letter, double easting, double northing) {
  setUTMCoord(zone, letter, easting, northing);
}

UTMCoord::UTMCoord(const TypedCoord &other) { copyOtherCoord(other); }

UTMCoord &UTMCoord::operator=(const UTMCoord &other) {
  copyUTMCoord(other);
  return *this;
}

UTMCoord &UTMCoord::operator=(const TypedCoord &other) {
  copyOtherCoord(other);
  return *this;
}

void UTMCoord::copyUTMCoord(const UTMCoord &other) {
  latitude_ = other.latitude_;
  longitude_ = other.longitude_;
  fix_quality_ = other.fix_quality_;
  latlon_stale_ = other.latlon_stale_;
  utm_stale_ = other.utm_stale_;
  zone_ = other.zone_;
  zone_letter_ = other.zone_letter_;
  easting_ = other.easting_;
  northing_ = other.northing_;
}

void UTMCoord::copyOtherCoord(const TypedCoord &other) {
  double lat, lon;
  other.getLatLonCoord(lat, lon);
  setLatLonCoord(lat, lon);
}

void UTMCoord::createCoordString(std::string &text) const {
  // The UTM form is recomputed first if only latitude/longitude is current.
  refreshUTM();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d%c %.3fmE %.3fmN", zone_, zone_letter_, easting_, northing_);
  text = buf;
}

// Converts from the UTM form first when only that form is current; the members are mutable, so
// this const method can store the result.
void UTMCoord::getLatLonCoord(double &lat, double &lon) const {
  refreshLatLon();
  lat = latitude_;
  lon = longitude_;
}

void UTMCoord::getXYCoord(double &x, double &y) const {
  int zone;
  char letter;
  getUTMCoord(zone, letter, x, y);
}

void UTMCoord::setLatLonCoord(double lat, double lon) {
  latitude_ = lat;
  longitude_ = lon;
  latlon_stale_ = false;
  utm_stale_ = true;
}

void UTMCoord::getUTMCoord(int &zone, char &letter, double &easting, double &northing) const {
  refreshUTM();
  zone = zone_;
  letter = zone_letter_;
  easting = easting_;
  northing = northing_;
}

void UTMCoord::setUTMCoord(int zone, char letter, double easting, double northing) {
  zone_ = zone;
  zone_letter_ = letter;
  easting_ = easting;
  northing_ = northing;
  utm_stale_ = false;
  latlon_stale_ = true;
}

void UTMCoord::getUTMZone(int &zone, char &letter) const {
  refreshUTM();
  zone = zone_;
  letter = zone_letter_;
}

bool UTMCoord::isOutsideUTMGrid() const {
  // When latitude/longitude is current, the latitude decides, and the bounds are strict. Otherwise
  // the stored band letter decides; latLonToUTM sets it to '*' outside -80 ... 84.
  if (!latlon_stale_) return !(latitude_ > -80 && latitude_ < 84);
  return zone_letter_ == '*';
}

void UTMCoord::refreshLatLon() const {
  if (!latlon_stale_) return;
  utmToLatLonWGS84(zone_, zone_letter_, easting_, northing_, latitude_, longitude_);
  latlon_stale_ = false;
}

void UTMCoord::refreshUTM() const {
  if (!utm_stale_) return;
  // Reads latitude_ and longitude_ directly. They are always current when the UTM form is stale,
  // because each setter clears one flag and sets the other, and the defaults follow the same rule.
  latLonToUTMWGS84(zone_, zone_letter_, easting_, northing_, latitude_, longitude_);
  utm_stale_ = false;
}

void UTMCoord::latLonToUTMWGS84(int &zone, char &letter, double &easting, double &northing,
                                double lat, double lon) {
  latLonToUTM(WGS84_A, WGS84_F, zone, letter, easting, northing, lat, lon);
}

void UTMCoord::utmToLatLonWGS84(int zone, char letter, double easting, double northing,
                                double &lat, double &lon) {
  utmToLatLon(WGS84_A, WGS84_F, zone, letter, easting, northing, lat, lon);
}

void UTMCoord::latLonToUTM(double a, double f, int &zone, char &letter, double &easting,
                           double &northing, double lat, double lon) {
  // Zone: positive multiples of 6° open the eastern zone, 0° and negative
  // ones close the western zone. ±180° (and beyond) wrap into 1 ... 60.
  double z = std::isfinite(lon) ? std::trunc(std::fmod(lon, 360.0) / 6) : 0;
  // Example: lon 3 gives trunc(0.5) = 0, plus 1 and 30, which is zone 31. lon -3 and lon 0 give
  // 30, and lon -6 gives 29. lon 180 gives 30 + 1 + 30 = 61, which the next line wraps to 1; lon
  // -180 gives 0, which wraps to 60. A non-finite longitude lands in zone 30.
  zone = static_cast<int>(z) + (lon > 0 ? 1 : 0) + 30;
  zone = ((zone - 1) % 60 + 60) % 60 + 1;

  // From 80° the band index would reach 20, past 'X', so the whole 72 ... 84 range is given 'X'
  // directly. Example: latitude 10 gives index 90 * 0.125 = 11.25, which is band 'P'.
  if (lat >= 72 && lat < 84) {
    letter = 'X';
  } else if (lat >= -80 && lat < 72) {
    letter = kBands[static_cast<int>((lat + 80) * 0.125)];
  } else {
    letter = '*';  // also NaN
  }

  const Ellipsoid el(a, f);
  const double phi = lat * kRadPerDeg;
  // Example: lon 180 in zone 1, whose central meridian is -177, differs by 357°. remainder brings
  // that to -3°, so the point lies west of the false easting.
  double dlon = lon - central_meridian(zone);
  dlon = std::remainder(dlon, 360.0);  // the short way round, within ±180
  const double p = dlon * kRadPerDeg;
  const double sinp = std::sin(phi), cosp = std::cos(phi);
  const double N = a / std::sqrt(1 - el.e2 * sinp * sinp);
  const double T = std::tan(phi) * std::tan(phi);
  const double eta2 = el.ep2 * cosp * cosp;
  const double cos3 = cosp * cosp * cosp;

  // A series in the longitude offset p, scaled by kK0. Northing is the meridian arc plus terms in
  // p² and p⁴; easting is the false easting plus terms in p and p³.
  northing = kK0 * (el.arc(phi) + N * sinp * cosp * p * p / 2 +
                    N * sinp * cos3 * (5 - T + 9 * eta2 + 4 * eta2 * eta2) * p * p * p * p / 24);
  // phi < 0 is false for -0.0, so that value counts as northern. -1e-9° gives a northing just
  // below 10 000 000 m, which the next line holds at 9 999 999.
  if (phi < 0) northing += kFalseNorthingSouth;
  if (northing >= kMaxNorthing) northing = kMaxNorthing;
  easting = kFalseEasting + kK0 * (N * cosp * p + N * cos3 * (1 - T + eta2) * p * p * p / 6);
}

void UTMCoord::utmToLatLon(double a, double f, int zone, char letter, double easting,
                           double northing, double &lat, double &lon) {
  const Ellipsoid el(a, f);
  // Any other letter, including '*', is taken as northern.
  const bool south = (letter >= 'C' && letter <= 'M') || (letter >= 'c' && letter <= 'm');
  const double M = (northing - (south ? kFalseNorthingSouth : 0)) / kK0;

  // Footpoint latitude: the latitude whose meridian arc is M.
  double phi = M / (a * (1 - el.e2));
  for (int round = 0; round < 5; ++round) phi += (M - el.arc(phi)) / el.rho(phi);

  const double sinp = std::sin(phi), cosp = std::cos(phi);
  const double N = a / std::sqrt(1 - el.e2 * sinp * sinp);
  const double rho = el.rho(phi);
  const double t = std::tan(phi);
  const double T = t * t;
  const double C = el.ep2 * cosp * cosp;
  const double x = easting - kFalseEasting;
  const double x2 = x * x;

  // An inverse series in the distance x from the central meridian, divided by powers of the scale
  // factor. Terms in x² and x⁴ correct the footpoint latitude, and terms in x and x³ give the
  // longitude offset from the zone's central meridian.
  lat = (phi - t * x2 / (2 * rho * N * kK0Sq) +
         t * (5 + 3 * T + C - 4 * C * C - 9 * T * C) * x2 * x2 / (24 * rho * N * N * N * kK0Fourth)) *
        kDegPerRad;
  lon = central_meridian(zone) +
        (x / (N * cosp * kK0) - (1 + 2 * T + C) * x2 * x / (6 * N * N * N * cosp * kK0Cube)) *
            kDegPerRad;
}
