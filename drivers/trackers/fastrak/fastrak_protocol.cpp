/*
 * Holds the byte-level protocol shared by the driver, its emulator and the tests: command strings,
 * status answers, binary records and the splitting of extra reset commands. record_length,
 * output_items and output_format_command all derive from one StationFormat, so the length, the
 * item list and the command agree. decode_record reads at offsets that follow the order
 * output_items puts items in: time stamp, then stylus or wand, then joystick, then the trailing
 * blank. Floats travel as 4 bytes, least significant first.
 */
#include "drivers/trackers/fastrak/fastrak_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dulo_fastrak {

namespace {

constexpr char kCtrlY = 0x19;

// The bytes are assembled low byte first whatever the host byte order, then the bits are copied
// into a float.
float get_float(const uint8_t *p) {
  const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The inverse of get_float: the float written here reads back bit for bit.
void put_float(std::string *out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// parse_output_format_command rejects a line naming any item not listed here.
bool known_item(int item) {
  switch (item) {
    case kItemBlank:
    case kItemCrLf:
    case kItemPosition:
    case kItemQuaternion:
    case kItemStylus:
    case kItemTimestamp:
    case kItemWand:
    case kItemJoystick:
      return true;
    default:
      return false;
  }
}

}  // namespace

// For example, time stamps with a wand and a joystick give 32 + 4 + 1 + 2 = 39 bytes. A stylus
// adds 2 bytes: a blank and '0' or '1'.
int record_length(const StationFormat &format) {
  int length = kBaseRecordLength;
  if (format.timestamps) length += 4;
  if (format.buttons == Buttons::kWand) length += 1;
  if (format.buttons == Buttons::kStylus) length += 2;
  if (format.joystick) length += 2;
  return length;
}

// The sequence grows with the attempt number. Attempt 0 (or a negative one) is "c"; 1 adds a
// leading CR; 2 and 3 add Ctrl-Y; 4 adds 't'; 5 and above add 'Y' as well.
std::string reset_bytes(int attempt) {
  if (attempt <= 0) return "c";
  if (attempt == 1) return "\rc";
  if (attempt <= 3) return std::string("\r") + kCtrlY + "c";
  if (attempt == 4) return std::string("\rt") + kCtrlY + "c";
  return std::string("\rYt") + kCtrlY + "c";
}

std::vector<int> output_items(const StationFormat &format) {
  std::vector<int> items{kItemPosition, kItemQuaternion};
  if (format.timestamps) items.push_back(kItemTimestamp);
  if (format.buttons == Buttons::kStylus) items.push_back(kItemStylus);
  if (format.buttons == Buttons::kWand) items.push_back(kItemWand);
  if (format.joystick) items.push_back(kItemJoystick);
  items.push_back(kItemBlank);
  return items;
}

// The station index is zero-based here but one-based on the wire. A stylus and a wand are never
// both listed.
std::string output_format_command(int station_index, const StationFormat &format) {
  char command[64];
  std::snprintf(command, sizeof command, "O%d,2,11%s%s%s,0\r", station_index + 1,
                format.timestamps ? ",21" : "",
                format.buttons == Buttons::kStylus  ? ",16"
                : format.buttons == Buttons::kWand ? ",22"
                                                    : "",
                format.joystick ? ",23" : "");
  return command;
}

// One trailing CR is allowed. The station must be a number from 1 to kMaxStations, followed by at
// least one ",<item>" with a known item and nothing else. On any failure both outputs are left
// untouched. For example, "O1" with no items is rejected.
bool parse_output_format_command(std::string_view line, int *out_station_index,
                                 std::vector<int> *out_items) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 2 || line[0] != 'O') return false;
  const char *p = line.data() + 1;
  const char *end = line.data() + line.size();
  int station = 0;
  auto r = std::from_chars(p, end, station);
  if (r.ec != std::errc() || station < 1 || station > kMaxStations) return false;
  p = r.ptr;
  std::vector<int> items;
  while (p < end) {
    if (*p != ',') return false;
    ++p;
    int item = 0;
    r = std::from_chars(p, end, item);
    if (r.ec != std::errc() || !known_item(item)) return false;
    items.push_back(item);
    p = r.ptr;
  }
  if (items.empty()) return false;
  *out_station_index = station - 1;
  *out_items = std::move(items);
  return true;
}

// Only the first and last bytes are checked, not the length; an empty buffer fails.
bool status_is_good(const uint8_t *buf, size_t len) {
  return len >= 1 && buf[0] == '2' && buf[len - 1] == '\n';
}

// The answer is padded with blanks to two bytes short of the model's length, then CR LF closes it.
// Its leading '2' and final LF satisfy status_is_good.
std::string status_answer(bool is900) {
  const size_t length = is900 ? kStatusLengthIs900 : kStatusLengthFastrak;
  // Station 1, 'S' (status), then the configuration fields, CR LF.
  std::string answer = "21S";
  answer += " 3F   0  0  0  0  0  0 3.02 0.00";
  answer.resize(length - 2, ' ');
  answer += "\r\n";
  return answer;
}

// '1' maps to index 0. *out_index is written even on failure: byte '3' with two stations sets 2
// and returns false.
bool station_from_byte(uint8_t byte, int station_count, int *out_index) {
  *out_index = static_cast<int>(byte) - '1';
  return byte >= '1' && *out_index < station_count;
}

// The checks run in order and the first failure is reported. Only the minimum length is checked
// here; decode_record demands the exact length.
RecordCheck check_record(const uint8_t *buf, size_t len) {
  if (len < static_cast<size_t>(kBaseRecordLength)) return RecordCheck::kShort;
  if (buf[0] != '0') return RecordCheck::kNotZero;
  if (buf[2] != ' ' && !is_letter(buf[2])) return RecordCheck::kBadThirdByte;
  if (buf[len - 1] != ' ') return RecordCheck::kNoTrailingBlank;
  return RecordCheck::kOk;
}

// Truncates toward zero, so 1234.5 ms gives 1 s and about 234500 µs, and -1500 ms gives -1 s and
// -500000 µs. Non-finite values, and seconds of magnitude 2^31 or more, return false and leave
// *out unchanged.
bool timestamp_offset(float ms, timeval *out) {
  if (!std::isfinite(ms)) return false;
  const float seconds_f = ms / 1000.0f;
  if (!(std::fabs(seconds_f) < 2147483648.0f)) return false;
  const long seconds = static_cast<long>(seconds_f);
  const float usec_f = (ms - static_cast<float>(seconds) * 1000.0f) * 1000.0f;
  out->tv_sec = seconds;
  out->tv_usec = static_cast<long>(usec_f);
  return true;
}

// 127 maps to 0, 255 to 1.0 and 0 to -0.9921875, so -1 is never reached.
double joystick_value(uint8_t byte) { return (static_cast<double>(byte) - 127.0) / 128.0; }

// An index outside 0 ... 7 yields 0 rather than shifting out of range.
int wand_button(uint8_t bits, int index) {
  if (index < 0 || index > 7) return 0;
  return (bits >> index) & 1;
}

// The 3-byte header, position at 3 to 14 and quaternion at 15 to 30 are fixed. The station index
// is not checked against a station count here.
bool decode_record(const uint8_t *buf, size_t len, const StationFormat &format, Record *out) {
  if (len != static_cast<size_t>(record_length(format))) return false;
  if (check_record(buf, len) != RecordCheck::kOk) return false;
  Record r;
  r.station_index = static_cast<int>(buf[1]) - '1';
  r.status = static_cast<char>(buf[2]);
  for (int i = 0; i < 3; ++i) r.position[i] = get_float(buf + 3 + 4 * i) * kMetresPerInch;
  // The device sends w first; the record keeps x, y, z, w.
  r.orientation[0] = get_float(buf + 19);
  r.orientation[1] = get_float(buf + 23);
  r.orientation[2] = get_float(buf + 27);
  r.orientation[3] = get_float(buf + 15);
  // Optional items start where the base record's trailing blank would be; the blank moves to the
  // end.
  size_t at = kBaseRecordLength - 1;
  if (format.timestamps) {
    r.has_time = true;
    r.time_ms = get_float(buf + at);
    r.time_ok = timestamp_offset(r.time_ms, &r.time_offset);
    at += 4;
  }
  r.buttons = format.buttons;
  if (format.buttons == Buttons::kWand) {
    r.wand_bits = buf[at];
    at += 1;
  } else if (format.buttons == Buttons::kStylus) {
    // The second of the two stylus bytes carries '0' or '1'; any other byte gives a value other
    // than 0 or 1.
    r.stylus_button = static_cast<int>(buf[at + 1]) - '0';
    at += 2;
  }
  if (format.joystick) {
    r.has_joystick = true;
    for (int i = 0; i < 2; ++i) {
      r.joystick_raw[i] = buf[at + i];
      r.joystick[i] = joystick_value(buf[at + i]);
    }
  }
  *out = r;
  return true;
}

// Items are written in list order, after the header '0', '1' + station index and the status byte.
// Unknown items add nothing.
std::string encode_record(const std::vector<int> &items, const DeviceSample &sample) {
  std::string out;
  out.push_back('0');
  out.push_back(static_cast<char>('1' + sample.station_index));
  out.push_back(sample.status);
  for (int item : items) {
    switch (item) {
      case kItemBlank:
        out.push_back(' ');
        break;
      case kItemCrLf:
        out += "\r\n";
        break;
      case kItemPosition:
        for (float v : sample.position_in) put_float(&out, v);
        break;
      case kItemQuaternion:
        for (float v : sample.quat_wxyz) put_float(&out, v);
        break;
      case kItemStylus:
        out.push_back(' ');
        out.push_back(sample.stylus_pressed ? '1' : '0');
        break;
      case kItemTimestamp:
        put_float(&out, sample.time_ms);
        break;
      case kItemWand:
        out.push_back(static_cast<char>(sample.wand_bits));
        break;
      case kItemJoystick:
        out.push_back(static_cast<char>(sample.joystick[0]));
        out.push_back(static_cast<char>(sample.joystick[1]));
        break;
      default:
        break;
    }
  }
  return out;
}

std::string encode_record(const StationFormat &format, const DeviceSample &sample) {
  return encode_record(output_items(format), sample);
}

// Splits on CR and skips empty pieces. "*N" becomes a sleep, with blanks and a '+' allowed before
// N; if N does not parse, the seconds keep their default. Every other piece gets its CR back. For
// example, "X1\r*2\rY" gives "X1\r", a 2-second sleep, then "Y\r".
std::vector<ResetStep> split_extra_reset_commands(std::string_view commands) {
  std::vector<ResetStep> steps;
  while (!commands.empty()) {
    const size_t cr = commands.find('\r');
    const std::string_view piece = commands.substr(0, cr);
    commands.remove_prefix(cr == std::string_view::npos ? commands.size() : cr + 1);
    if (piece.empty()) continue;
    ResetStep step;
    if (piece[0] == '*') {
      step.sleep = true;
      const char *p = piece.data() + 1;
      const char *end = piece.data() + piece.size();
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      if (p < end && *p == '+') ++p;
      int seconds = 0;
      if (std::from_chars(p, end, seconds).ec == std::errc()) step.seconds = seconds;
    } else {
      step.text = std::string(piece) + "\r";
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace dulo_fastrak
