// The byte side of a GPS receiver on a serial line: NMEA sentences as the
// receiver writes them ("$", body, "*", two hex digits, CR LF), the fields a
// position takes in them, a moving track for an emulated receiver, and the
// groups of a recorded sentence file. Pure functions: no descriptors,
// clocks or logging. Reading sentences is the NMEA parser's job
// (drivers/gps/nmea/nmea_parser.h).
#ifndef DULO_DRIVERS_GPS_GPS_TRACKER_GPS_TRACKER_PROTOCOL_H
#define DULO_DRIVERS_GPS_GPS_TRACKER_GPS_TRACKER_PROTOCOL_H

#include <string>
#include <string_view>
#include <vector>

namespace dulo_gps {

// Characters the driver holds of one sentence, "$" to the line feed. A
// sentence whose line feed does not come within them is dropped.
constexpr int kMaxSentence = 1000;

// The checksum of a body (the text between "$" and "*"): two upper-case
// hex digits of the XOR of its characters.
std::string checksum_hex(std::string_view body);
// "$" + body + "*" + checksum.
std::string sentence(std::string_view body);
// sentence(body) + CR LF, as a receiver writes it.
std::string line(std::string_view body);

// A value in the NMEA form of its field pair: "4807.0380,N" (ddmm.mmmm) for
// a latitude, "01131.0000,E" (dddmm.mmmm) for a longitude.
std::string nmea_latitude(double degrees);
std::string nmea_longitude(double degrees);

// What a receiver reports at one moment.
struct Fix {
  double lat = 0, lon = 0;  // degrees
  double altitude = 0;      // metres above the geoid
  double seconds_of_day = 0;
  int day = 1, month = 1, year = 26;  // two-digit year
  double speed_knots = 0;
  double track = 0;  // degrees true
  int quality = 1;   // GGA fix quality (0: no fix: position fields empty)
  int satellites = 8;
  double hdop = 0.9;
};

// Sentence bodies ("GPRMC,..."), with `talker` ("GP", "GN") in front.
std::string rmc_body(const Fix &fix, const char *talker = "GP");
std::string gga_body(const Fix &fix, const char *talker = "GP");
// A GSA body (a type the driver skips): the satellites in use and DOPs.
std::string gsa_body(const char *talker = "GN");

// A receiver moving on a straight line at constant speed from `start`,
// `speed` m/s towards `heading` (degrees true), from `start.seconds_of_day`.
struct Track {
  Fix start;
  double speed = 1.5;     // m/s
  double heading = 45.0;  // degrees
  // The fix `elapsed` seconds after the start (short distances: a local
  // flat-earth step, good to centimetres over kilometres).
  Fix at(double elapsed) const;
};

// A recorded sentence file cut into the groups a receiver sends each second:
// a group begins at every RMC sentence (and at the first line). Lines keep
// their text; each ends with CR LF whatever line end the file had. Empty
// lines are dropped.
std::vector<std::string> sentence_groups(std::string_view file_text);

}  // namespace dulo_gps

#endif
