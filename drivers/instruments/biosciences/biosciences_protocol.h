// The Biosciences Tools temperature controller's command language, as pure
// functions over text. No descriptor, clock or device object is touched here.
//
// Commands are ASCII ending in one carriage return:
//     "S1 0375\r"   reference temperature 1 to 37.5 degrees (whole degrees
//                   in at least three digits, then the tenths digit)
//     "ON\r"        temperature control on ("OFF\r": off)
//     "T3\r"        read temperature 3 (1-6)
// A reading is a decimal number, possibly signed, followed by a carriage
// return, "C" or "E", and ends with a carriage return:
//     "-12.5C\r"    -12.5 degrees
#ifndef DULO_DRIVERS_INSTRUMENTS_BIOSCIENCES_BIOSCIENCES_PROTOCOL_H
#define DULO_DRIVERS_INSTRUMENTS_BIOSCIENCES_BIOSCIENCES_PROTOCOL_H

#include <cstddef>
#include <string>

namespace dulo_bios {

const int kTemperatures = 6;  // read as analog channels 0-5
const int kSetPoints = 2;     // reference temperatures 1 and 2
// The longest reply the driver waits for, its carriage return included.
const int kMaxReply = 127;
// What a reading that is not one reads as.
const double kInvalidReading = -1000.0;
// The set points a command can carry, in tenths of a degree.
const long kMaxSetPointTenths = 9999;

// A command with its carriage return, or length -1 when it cannot be made.
struct Command {
  char text[16] = {};
  int length = -1;
  bool made() const { return length > 0; }
};

// Tenths of a degree of `degrees`, rounded to the nearest (37.3 gives 373):
// true when that is 0 ... 999.9 and `degrees` is not below 0; false for
// anything else (negative, too high, not a number).
bool set_point_tenths(double degrees, long *tenths);

// "S<channel> <whole><tenth>\r" for reference temperature `channel` (1 or
// 2); not made for another channel or a set point set_point_tenths refuses.
Command set_point_command(int channel, double degrees);
// "ON\r" or "OFF\r".
Command control_command(bool on);
// "T<channel>\r" for temperature `channel` (1-6); not made for another.
Command temperature_command(int channel);

// The reading in `text` (len characters, the reply up to its carriage
// return): an optional minus sign, digits with an optional decimal part (at
// least one digit), then a carriage return, 'C' or 'E'. kInvalidReading for
// any other text.
double parse_reading(const char *text, size_t len);

// ---- For the emulator and tests: the other side.

// The reading reply for `degrees`: "%.1fC\r" ("-12.5C\r").
std::string reading_reply(double degrees);
// The set point a command line (carriage return stripped) carries: true for
// "S<1|2> <digits>" with at least two digits, the last one the tenths.
bool parse_set_point_command(const std::string &line, int *channel, double *degrees);

}  // namespace dulo_bios

#endif
