// Text from a GPS receiver through the NMEA parser, and every accepted fix
// through the UTM conversion. The input is split at line ends; each line
// goes to the parser as an exact-size heap copy (so a read past its end is
// caught), the first with the record waiting for its start sentence and the
// rest after it, so multi-sentence state (GSV series) is exercised too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drivers/gps/geo/geo_coord.h"
#include "drivers/gps/nmea/nmea_parser.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_record(const NMEAData &d) {
  check(d.satellite_count >= 0 && d.satellite_count <= NMEA_MAX_SATELLITES);
  if (d.lat_valid) check(d.lat >= -90 && d.lat <= 90);
  if (d.lon_valid) check(d.lon >= -180 && d.lon <= 180);
  if (d.time_valid) check(d.hour <= 23 && d.minute <= 59 && d.second <= 61 && d.second >= 0);
  if (d.date_valid) check(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31);
  if (d.track_valid) check(d.track >= 0 && d.track <= 360);
  if (d.altitude_valid) check(std::isfinite(d.altitude));
}

void convert(const NMEAData &d) {
  if (!d.lat_valid || !d.lon_valid) return;
  UTMCoord c;
  c.setLatLonCoord(d.lat, d.lon);
  if (c.isOutsideUTMGrid()) return;
  double e, n;
  c.getXYCoord(e, n);
  check(std::isfinite(e) && std::isfinite(n));
  int zone;
  char letter;
  c.getUTMZone(zone, letter);
  check(zone >= 1 && zone <= 60 && letter >= 'C' && letter <= 'X');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  NMEAParser parser;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\n') continue;
    const size_t n = i - start;
    std::unique_ptr<char[]> line(new char[n + 1]);
    std::memcpy(line.get(), data + start, n);
    line[n] = '\0';
    const int result = parser.parseSentence(line.get());
    check(result >= NMEA_OK && result <= NMEA_UNKNOWN_TYPE);
    if (start == 0) parser.getData().waiting_for_start = false;
    check_record(parser.getData());
    convert(parser.getData());
    start = i + 1;
  }
  return 0;
}
