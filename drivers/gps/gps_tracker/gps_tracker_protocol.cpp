/*
 * Builds the text an emulated NMEA receiver writes: the checksum and framing of a sentence,
 * latitude and longitude as degrees-and-minutes fields, RMC, GGA and GSA bodies from a Fix, a
 * straight-line Track, and a recorded file cut into per-RMC groups. rmc_body and gga_body rely on
 * the private degrees_minutes and hhmmss formatters. sentence wraps a body with "$" and the
 * checksum from checksum_hex, and line adds CR LF. No state is kept between calls.
 */
#include "drivers/gps/gps_tracker/gps_tracker_protocol.h"

#include <cmath>
#include <cstdio>

namespace dulo_gps {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Track::at turns north metres into degrees of latitude by dividing by this, and east metres into
// degrees of longitude by dividing by this times cos(latitude).
constexpr double kMetresPerDegreeLat = 111320.0;  // near enough for a local step
constexpr double kSecondsPerDay = 86400.0;

// ddmm.mmmm with `degree_digits` digits of degrees; rounded to the field's
// last digit so that 59.99996 minutes never prints as "60.0000".
std::string degrees_minutes(double value, int degree_digits, char positive, char negative) {
  const char hemisphere = value >= 0 ? positive : negative;
  // Rounding once, on the whole value in ten-thousandths of a minute, lets a carry reach the
  // degrees. For example, 9.9999999° is 5999999.94 ten-thousandths, which rounds to 6000000: that
  // is 10 degrees and 0 minutes, printed "1000.0000".
  long long ten_thousandths = std::llround(std::fabs(value) * 60 * 10000);
  const long long degrees = ten_thousandths / (60 * 10000);
  const long long minutes = ten_thousandths % (60 * 10000);
  char buf[48];
  // minutes holds minutes in ten-thousandths. For 48.1173°, the 28870380 ten-thousandths split
  // into 48 degrees and 70380, printed as 07 and 0380, giving "4807.0380,N".
  std::snprintf(buf, sizeof buf, "%0*lld%02lld.%04lld,%c", degree_digits, degrees, minutes / 10000,
                minutes % 10000, hemisphere);
  return buf;
}

std::string hhmmss(double seconds_of_day) {
  // fmod keeps the sign of its argument, so a negative time is brought into 0 ... 86400 by adding
  // a day: -10 s becomes 86390 s, which is 23:59:50.
  double s = std::fmod(seconds_of_day, kSecondsPerDay);
  if (s < 0) s += kSecondsPerDay;
  long long hundredths = std::llround(s * 100);
  // A time that rounds to 8640000 hundredths (above 86399.995 s) would print as 24:00:00.00, so it
  // wraps to midnight instead.
  if (hundredths >= static_cast<long long>(kSecondsPerDay * 100)) hundredths = 0;
  char buf[64];
  // Hours are hundredths / 360000; minutes and seconds are hundredths / 6000 and / 100, each taken
  // mod 60. For example, 86398.5 s is 8639850 hundredths, giving 23, 59, 58 and 50.
  std::snprintf(buf, sizeof buf, "%02lld%02lld%02lld.%02lld", hundredths / 360000,
                hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
  return buf;
}

}  // namespace

std::string checksum_hex(std::string_view body) {
  unsigned sum = 0;
  // Bytes are taken unsigned, so a byte above 0x7F adds no sign bits; an empty body gives "00".
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", sum & 0xFF);
  return buf;
}

std::string sentence(std::string_view body) {
  std::string s = "$";
  s.append(body);
  s += "*";
  s += checksum_hex(body);
  return s;
}

std::string line(std::string_view body) { return sentence(body) + "\r\n"; }

std::string nmea_latitude(double degrees) { return degrees_minutes(degrees, 2, 'N', 'S'); }

std::string nmea_longitude(double degrees) { return degrees_minutes(degrees, 3, 'E', 'W'); }

std::string rmc_body(const Fix &fix, const char *talker) {
  char tail[96];
  std::snprintf(tail, sizeof tail, ",%.1f,%.1f,%02d%02d%02d,,,A", fix.speed_knots, fix.track,
                fix.day, fix.month, fix.year);
  // A fix with quality 0 goes out as status V with its four position fields empty; the comma count
  // matches a valid RMC, so later fields keep their places.
  const bool valid = fix.quality != 0;
  return std::string(talker) + "RMC," + hhmmss(fix.seconds_of_day) + (valid ? ",A," : ",V,") +
         (valid ? nmea_latitude(fix.lat) + "," + nmea_longitude(fix.lon) : std::string(",,,")) +
         tail;
}

std::string gga_body(const Fix &fix, const char *talker) {
  std::string body = std::string(talker) + "GGA," + hhmmss(fix.seconds_of_day) + ",";
  char tail[96];
  // Without a fix, the two coordinate and two hemisphere fields stay empty and quality is written
  // as 0, keeping GGA's field count.
  if (fix.quality == 0) {
    std::snprintf(tail, sizeof tail, ",,,,0,%02d,,,M,,M,,", fix.satellites);
    return body + tail;
  }
  std::snprintf(tail, sizeof tail, ",%d,%02d,%.1f,%.1f,M,47.0,M,,", fix.quality, fix.satellites,
                fix.hdop, fix.altitude);
  return body + nmea_latitude(fix.lat) + "," + nmea_longitude(fix.lon) + tail;
}

std::string gsa_body(const char *talker) {
  return std::string(talker) + "GSA,A,3,02,05,12,15,18,25,29,,,,,,1.6,0.9,1.3";
}

// A flat-earth step: the distance is split by heading into north and east metres, and all other
// fields of start are carried over. For example, 2 m/s for 50 s at 45° is 100 m, about 70.7 m
// north and 70.7 m east.
Fix Track::at(double elapsed) const {
  Fix f = start;
  const double distance = speed * elapsed;
  const double h = heading * kPi / 180;
  const double north = distance * std::cos(h);
  const double east = distance * std::sin(h);
  f.lat = start.lat + north / kMetresPerDegreeLat;
  f.lon = start.lon + east / (kMetresPerDegreeLat * std::cos(start.lat * kPi / 180));
  // Not wrapped at midnight here; hhmmss takes it modulo a day when printing.
  f.seconds_of_day = start.seconds_of_day + elapsed;
  // Converts m/s to knots (1852 m per nautical mile, 3600 s per hour): 1.5 m/s is about 2.92
  // knots.
  f.speed_knots = speed * 3600 / 1852;
  f.track = heading;
  return f;
}

std::vector<std::string> sentence_groups(std::string_view text) {
  std::vector<std::string> groups;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed is still taken.
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    start = end + 1;
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
    if (l.empty()) continue;
    // Characters 3 to 5 are the type after "$" and a two-letter talker, so "$GPRMC" and "$GNRMC"
    // both open a group.
    const bool rmc = l.size() >= 6 && l[0] == '$' && l.substr(3, 3) == "RMC";
    // Lines before the first RMC form a group of their own.
    if (groups.empty() || rmc) groups.emplace_back();
    groups.back().append(l);
    groups.back() += "\r\n";
  }
  return groups;
}

}  // namespace dulo_gps
