/*
 * Builds the controller's commands as text and reads its replies, with the emulator's side of
 * both. Each command is written by snprintf into a Command's fixed buffer and passed through
 * formatted, so one that does not fit comes back unmade. Set points are checked and rounded by
 * set_point_tenths first. parse_reading checks the reply's shape by hand and hands only the
 * checked number to strtod.
 */
#include "drivers/instruments/biosciences/biosciences_protocol.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dulo_bios {

namespace {

// snprintf returns the length it wanted, so 16 or more means the text was cut and a negative value
// means it failed; both leave length -1 and made() false.
Command formatted(Command c, int length) {
  c.length = length > 0 && static_cast<size_t>(length) < sizeof c.text ? length : -1;
  return c;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool set_point_tenths(double degrees, long *tenths) {
  if (!std::isfinite(degrees) || degrees < 0) return false;
  // Rounding comes before the range check, so 999.96 becomes 10000 tenths and is refused.
  const double t = std::round(degrees * 10.0);
  if (t > static_cast<double>(kMaxSetPointTenths)) return false;
  *tenths = static_cast<long>(t);
  return true;
}

Command set_point_command(int channel, double degrees) {
  Command c;
  long tenths = 0;
  if ((channel != 1 && channel != 2) || !set_point_tenths(degrees, &tenths)) return c;
  return formatted(c, std::snprintf(c.text, sizeof c.text, "S%d %03ld%ld\r", channel, tenths / 10,
                                    tenths % 10));
}

Command control_command(bool on) {
  Command c;
  return formatted(c, std::snprintf(c.text, sizeof c.text, "%s\r", on ? "ON" : "OFF"));
}

Command temperature_command(int channel) {
  Command c;
  if (channel < 1 || channel > kTemperatures) return c;
  return formatted(c, std::snprintf(c.text, sizeof c.text, "T%d\r", channel));
}

double parse_reading(const char *text, size_t len) {
  size_t i = 0;
  if (i < len && text[i] == '-') ++i;
  size_t digits = 0;
  for (; i < len && is_digit(text[i]); ++i) ++digits;
  if (i < len && text[i] == '.') {
    for (++i; i < len && is_digit(text[i]); ++i) ++digits;
  }
  // digits counts both parts, so "25." and ".5" pass while "-" or "." alone fail; i reaching len
  // means no end character lay within the length.
  if (digits == 0 || i >= len) return kInvalidReading;
  if (text[i] != '\r' && text[i] != 'C' && text[i] != 'E') return kInvalidReading;
  // The number alone, for strtod (which would also take forms the
  // controller does not send).
  char number[kMaxReply + 1];
  // A 200-digit reply leaves i at 200, past the 128-byte buffer, and is refused before any copy.
  if (i >= sizeof number) return kInvalidReading;
  std::memcpy(number, text, i);
  number[i] = '\0';
  return std::strtod(number, nullptr);
}

std::string reading_reply(double degrees) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1fC\r", degrees);
  return text;
}

bool parse_set_point_command(const std::string &line, int *channel, double *degrees) {
  if (line.size() < 5 || line[0] != 'S' || (line[1] != '1' && line[1] != '2') || line[2] != ' ') {
    return false;
  }
  long tenths = 0;
  for (size_t i = 3; i < line.size(); ++i) {
    // A size of 5 or more already requires two digits; the bound refuses a long digit run before
    // the sum can grow past a long.
    if (!is_digit(line[i]) || tenths > 1000000) return false;
    tenths = tenths * 10 + (line[i] - '0');
  }
  *channel = line[1] - '0';
  *degrees = tenths / 10.0;
  return true;
}

}  // namespace dulo_bios
