// The text protocol of an Arduino board running the streaming sketch: told
// "<n>\n", it streams one line per sample, n decimal integers separated by
// one character (a comma) and ended by a line feed. Pure functions.
#ifndef DULO_DRIVERS_INPUT_BOXES_ARDUINO_ARDUINO_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_ARDUINO_ARDUINO_PROTOCOL_H

#include <string>

namespace dulo_arduino {

constexpr int kMaxChannels = 8;
constexpr size_t kMaxLine = 1024;  // characters held without a line feed

// "<n>\n".
std::string channel_request(int channels);

struct Parse {
  enum Fault { kNone, kValue, kSeparator } fault = kNone;
  int index = 0;         // channel at which it failed
  int parsed = 0;        // values read (those before the fault)
  long last_value = 0;   // the value read before a missing separator
};

// Reads `channels` integers from `line` the way formatted input reads them
// (blanks skipped), one non-blank separator character after each but the
// last. values[0 .. parsed) are set.
Parse parse_line(const std::string &line, int channels, double values[kMaxChannels]);

// Microseconds one character takes on the line: 87 at 115200 Bd, else
// 10 bits at the rate.
double usec_per_character(int baud);

// A line for the emulator: the values joined by commas, then "\n".
std::string encode_line(const int *values, int channels);

}  // namespace dulo_arduino

#endif
