/*
 * Splits one configuration line into a leading word and up to eight numbers, then chooses a kind
 * from the word and the exact count of numbers. A line that is too long or holds a NUL is refused
 * before anything is read. Text from the first '#' onward is dropped, and a line with no word left
 * is kNothing. Any text after the numbers, or any number that is not finite, gives kBad.
 */
#include "core/tracker_config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/tracker_wire.h"

dulo_TrackerConfigLine dulo_parse_tracker_config_line(std::string_view line) {
  using Kind = dulo_TrackerConfigLine::Kind;
  dulo_TrackerConfigLine out;
  if (line.size() > dulo_TRACKER_CONFIG_MAX_LINE || line.find('\0') != std::string_view::npos) {
    out.kind = Kind::kUnreadable;
    return out;
  }
  const std::string text(line.substr(0, line.find('#')));
  char word[32];
  int used = 0;
  if (std::sscanf(text.c_str(), " %31s%n", word, &used) != 1) return out;  // blank
  double v[8];
  int n = 0;
  const char *cursor = text.c_str() + used;
  while (n < 8) {
    char *end;
    // Clearing errno lets an out-of-range number like 1e999 (ERANGE) end the run without advancing
    // cursor, so the check below turns the line into kBad.
    errno = 0;
    const double x = std::strtod(cursor, &end);
    if (end == cursor || errno != 0) break;
    v[n++] = x;
    cursor = end;
  }
  bool ok = std::strspn(cursor, " \t\r\n") == std::strlen(cursor);  // nothing after the numbers
  for (int i = 0; i < n; ++i) ok = ok && std::isfinite(v[i]);
  out.kind = Kind::kBad;
  if (!ok) return out;
  if (std::strcmp(word, "tracker2room") == 0 && n == 7) {
    out.kind = Kind::kTracker2Room;
    std::memcpy(out.values, v, 7 * sizeof v[0]);
  } else if (std::strcmp(word, "workspace") == 0 && n == 6) {
    out.kind = Kind::kWorkspace;
    std::memcpy(out.values, v, 6 * sizeof v[0]);
  } else if (std::strcmp(word, "unit2sensor") == 0 && n == 8 && v[0] >= 0 &&
             v[0] < dulo_TRACKER_MAX_SENSORS && v[0] == std::floor(v[0])) {
    out.kind = Kind::kUnit2Sensor;
    out.sensor = static_cast<dulo_int32>(v[0]);
    std::memcpy(out.values, v + 1, 7 * sizeof v[0]);
  }
  return out;
}
