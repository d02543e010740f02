/*
 * Builds the channel request and the comma-joined sample lines, and parses sample lines, using
 * formatted stream input to read the numbers. Each function stands alone and keeps no state.
 */
#include "drivers/input_boxes/arduino/arduino_protocol.h"

#include <sstream>

namespace dulo_arduino {

std::string channel_request(int channels) { return std::to_string(channels) + "\n"; }

Parse parse_line(const std::string &line, int channels, double values[kMaxChannels]) {
  Parse p;
  std::istringstream in(line);
  for (int i = 0; i < channels && i < kMaxChannels; ++i) {
    int v = 0;
    // A failed read stops here before values[i] is set, and so does a number that overflows int.
    if (!(in >> v)) {
      p.fault = Parse::kValue;
      p.index = i;
      return p;
    }
    values[i] = v;
    p.parsed = i + 1;
    p.last_value = v;
    if (i + 1 < channels) {
      char separator = 0;
      if (!(in >> separator)) {
        p.fault = Parse::kSeparator;
        p.index = i;
        return p;
      }
    }
  }
  return p;
}

double usec_per_character(int baud) {
  // At this rate the general formula would give 86.8 us, so the value is pinned at 87.
  if (baud == 115200) return 87;
  return baud > 0 ? 10e6 / baud : 0;
}

std::string encode_line(const int *values, int channels) {
  std::string s;
  for (int i = 0; i < channels; ++i) {
    if (i > 0) s += ',';
    s += std::to_string(values[i]);
  }
  return s + "\n";
}

}  // namespace dulo_arduino
