// One line of a tracker's configuration file, read without any I/O:
//   tracker2room x y z qx qy qz qw
//   unit2sensor <sensor> x y z qx qy qz qw
//   workspace minx miny minz maxx maxy maxz
// '#' starts a comment that runs to the end of the line; blanks separate the
// words. Numbers are read as strtod reads them and must be finite; the
// sensor is a whole number from 0 to dulo_TRACKER_MAX_SENSORS - 1. The
// tracker base (core/tracker.h) reads the file and applies the lines.
#ifndef DULO_CORE_TRACKER_CONFIG_H
#define DULO_CORE_TRACKER_CONFIG_H

#include <cstddef>
#include <string_view>

#include "core/types.h"

// Longest line read, with its line end (bytes). A longer line is refused
// whole: its tail is no line of its own (the end of a long comment must not
// be read as a setting).
const size_t dulo_TRACKER_CONFIG_MAX_LINE = 511;

struct dulo_TrackerConfigLine {
  enum class Kind {
    kNothing,       // blank or comment only
    kTracker2Room,  // values: position[3], orientation[4]
    kUnit2Sensor,   // sensor; values: position[3], orientation[4]
    kWorkspace,     // values: minimum[3], maximum[3] (the last one unused)
    kBad,           // not one of the forms above
    kUnreadable,    // longer than dulo_TRACKER_CONFIG_MAX_LINE, or holds a NUL
  };
  Kind kind = Kind::kNothing;
  dulo_int32 sensor = 0;
  dulo_float64 values[7] = {0, 0, 0, 0, 0, 0, 0};
};

// Reads one physical line (its line end may be included).
dulo_TrackerConfigLine dulo_parse_tracker_config_line(std::string_view line);

#endif
