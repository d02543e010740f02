// The byte protocol of the Polhemus Fastrak and InterSense IS-900 trackers:
// reset and command strings, the binary output record the driver programs,
// its checks and decoding, and the encoders a device emulator builds records
// with. Pure functions over bytes: no descriptors, clocks or logging.
//
// Binary record, as programmed with "O<station>,2,11[,21][,16|,22][,23],0":
//   0      '0'
//   1      station number, '1' ... '4'
//   2      blank, or a letter (the device's status or error code)
//   3..14  position x, y, z: little-endian floats, inches
//   15..30 orientation quaternion w, x, y, z: little-endian floats
//   31     (time stamps) float, milliseconds since the clock was zeroed
//   next   (buttons) IS-900 wand: 1 byte, bit i is button i;
//          Fastrak stylus: 2 bytes, the second '0' or '1'
//   next   (joystick) axis 0, axis 1: one unsigned byte each
//   last   a blank
#ifndef DULO_DRIVERS_TRACKERS_FASTRAK_FASTRAK_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_FASTRAK_FASTRAK_PROTOCOL_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dulo_fastrak {

constexpr int kMaxStations = 4;
constexpr int kBaseRecordLength = 32;     // bytes without optional items
constexpr int kMaxRecordLength = 40;      // bytes with every optional item
constexpr int kStatusLengthFastrak = 55;  // bytes of the answer to "S"
constexpr int kStatusLengthIs900 = 54;
constexpr double kMetresPerInch = 0.0254;

// Output-list item numbers of the "O" command.
enum Item : int {
  kItemBlank = 0,        // one blank
  kItemCrLf = 1,         // CR, LF
  kItemPosition = 2,     // 3 floats, inches
  kItemQuaternion = 11,  // 4 floats, w first
  kItemStylus = 16,      // 2 bytes, the second '0' or '1'
  kItemTimestamp = 21,   // 1 float, ms
  kItemWand = 22,        // 1 byte of button bits
  kItemJoystick = 23,    // 2 bytes
};

enum class Buttons { kNone, kWand, kStylus };

// The optional items of one station's record.
struct StationFormat {
  bool timestamps = false;
  Buttons buttons = Buttons::kNone;
  bool joystick = false;
};

// Record length of a station: 32, plus 4 with time stamps, 1 for a wand or
// 2 for a stylus, 2 for a joystick (32 ... 40).
int record_length(const StationFormat &format);

// The reset bytes of attempt `attempt` (0 for the first; negative counts as
// 0): "c"; CR "c"; CR ^Y "c" (2 and 3); CR "t" ^Y "c"; then CR "Y" "t" ^Y "c".
std::string reset_bytes(int attempt);

// The items of a station's output list in the order the driver asks for them.
std::vector<int> output_items(const StationFormat &format);

// "O%d,2,11%s%s%s,0\r" for station `station_index` (from 0).
std::string output_format_command(int station_index, const StationFormat &format);

// Parses an "O" command ("O1,2,11,21,0", a trailing CR allowed). On success
// fills the station index (from 0) and the item list and returns true; false
// for another command, a station outside 1 ... kMaxStations, an empty list
// or an item this protocol does not know.
bool parse_output_format_command(std::string_view line, int *out_station_index,
                                 std::vector<int> *out_items);

// The answer to "S" is good when at least one byte came, the first is '2'
// and the last is a line feed.
bool status_is_good(const uint8_t *buf, size_t len);

// A status answer that passes status_is_good: 55 bytes, or 54 for an IS-900.
std::string status_answer(bool is900);

// Station byte (offset 1) to index: *out_index = byte - '1' always; true when
// the byte is at least '1' and the index is below `station_count`.
bool station_from_byte(uint8_t byte, int station_count, int *out_index);

enum class RecordCheck {
  kOk,
  kShort,             // fewer than kBaseRecordLength bytes
  kNotZero,           // byte 0 is not '0'
  kBadThirdByte,      // byte 2 is neither a blank nor a letter
  kNoTrailingBlank,   // the last byte is not a blank
};

// Framing checks of a complete record of `len` bytes, in the driver's order.
RecordCheck check_record(const uint8_t *buf, size_t len);

// Milliseconds of an IS-900 time stamp to whole seconds and microseconds,
// truncated in single precision as the device's clock counts them
// (1500.5 -> {1, 500500}). False, leaving *out alone, when the value is not
// finite or its seconds do not fit in 31 bits.
bool timestamp_offset(float ms, timeval *out);

// One joystick byte to -0.9921875 ... 1.0: (byte - 127) / 128.
double joystick_value(uint8_t byte);

// State of wand button `index`: bit `index` of the byte; 0 outside 0 ... 7.
int wand_button(uint8_t bits, int index);

// A decoded record.
struct Record {
  int station_index = 0;  // byte 1 - '1' (not checked against a count)
  char status = ' ';      // byte 2
  double position[3] = {0, 0, 0};         // metres
  double orientation[4] = {0, 0, 0, 1};   // x, y, z, w
  bool has_time = false;  // the format has a time stamp ...
  bool time_ok = false;   // ... and it converted (see timestamp_offset)
  float time_ms = 0;
  timeval time_offset = {0, 0};
  Buttons buttons = Buttons::kNone;
  uint8_t wand_bits = 0;  // kWand
  int stylus_button = 0;  // kStylus: second stylus byte - '0'
  bool has_joystick = false;
  uint8_t joystick_raw[2] = {0, 0};
  double joystick[2] = {0, 0};
};

// Decodes a record of `format`. False when `len` is not the format's record
// length or check_record fails; *out is then left alone.
bool decode_record(const uint8_t *buf, size_t len, const StationFormat &format, Record *out);

// A record's content in the device's own units, for encoding.
struct DeviceSample {
  int station_index = 0;  // 0 ... 8
  char status = ' ';
  float position_in[3] = {0, 0, 0};
  float quat_wxyz[4] = {1, 0, 0, 0};
  float time_ms = 0;
  uint8_t wand_bits = 0;
  bool stylus_pressed = false;
  uint8_t joystick[2] = {127, 127};
};

// Builds the record "0", station, status, then each item in list order.
// Items must be ones parse_output_format_command accepts (others add nothing).
std::string encode_record(const std::vector<int> &items, const DeviceSample &sample);
std::string encode_record(const StationFormat &format, const DeviceSample &sample);

// Commands sent at the end of a reset, split from the user's text.
struct ResetStep {
  bool sleep = false;  // true: pause `seconds`; false: send `text`
  int seconds = 0;
  std::string text;    // the piece followed by CR
};

// Splits the text at CRs, skipping empty pieces. A piece beginning with '*'
// is a pause for the whole number of seconds after it (0 when none can be
// read); any other piece is a command to send followed by CR.
std::vector<ResetStep> split_extra_reset_commands(std::string_view commands);

}  // namespace dulo_fastrak

#endif
