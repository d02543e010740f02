// Bytes from a Fastrak / IS-900 serial line and text from a configuration:
// the binary record checks and decoding for every combination of a
// station's optional items, the status answer check, the station byte, the
// splitter of the extra reset commands and the output-list command parser.
//
// Input byte 0 picks the station format: bit 0 time stamps, bits 1-2 the
// buttons (1 wand, 2 stylus, else none), bit 3 the joystick, bits 4-5 the
// station count minus 1. The rest goes, as an exact-size heap copy, to every
// parser; the record decoder sees it both whole and cut to the format's
// record length.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/trackers/fastrak/fastrak_protocol.h"

using namespace dulo_fastrak;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Widening quiets a signalling NaN, so any two NaNs count as the same.
bool same_float(double decoded, float sent) {
  if (std::isnan(decoded) && std::isnan(sent)) return true;
  const float back = static_cast<float>(decoded);
  return std::memcmp(&back, &sent, sizeof back) == 0;
}

void record(const uint8_t *p, size_t n, const StationFormat &format) {
  const RecordCheck framing = check_record(p, n);
  Record r;
  if (!decode_record(p, n, format, &r)) return;
  check(framing == RecordCheck::kOk && n == static_cast<size_t>(record_length(format)));
  check(r.station_index == static_cast<int>(p[1]) - '1' && r.status == static_cast<char>(p[2]));
  check(r.has_time == format.timestamps && r.buttons == format.buttons &&
        r.has_joystick == format.joystick);
  if (r.time_ok) {
    // Single precision loses a little; the offset must still be the time stamp.
    const double total = 1e6 * static_cast<double>(r.time_offset.tv_sec) +
                         static_cast<double>(r.time_offset.tv_usec);
    const double want = 1000.0 * static_cast<double>(r.time_ms);
    check(std::fabs(total - want) <= 2.0 + 1e-6 * std::fabs(want));
  }
  // The orientation's four floats carry over exactly (w first on the wire).
  float wire[4];
  std::memcpy(wire, p + 15, sizeof wire);
  check(same_float(r.orientation[3], wire[0]) && same_float(r.orientation[0], wire[1]) &&
        same_float(r.orientation[1], wire[2]) && same_float(r.orientation[2], wire[3]));
}

// A sample built from the input must come back from its own record.
void round_trip(const uint8_t *p, size_t n, const StationFormat &format) {
  DeviceSample s;
  if (n < 24) return;
  s.station_index = p[0] % kMaxStations;
  s.status = (p[1] & 1) ? ' ' : static_cast<char>('A' + p[1] % 26);
  std::memcpy(s.quat_wxyz, p + 2, sizeof s.quat_wxyz);
  std::memcpy(&s.time_ms, p + 18, sizeof s.time_ms);
  s.wand_bits = p[22];
  s.stylus_pressed = (p[23] & 1) != 0;
  s.joystick[0] = p[23];
  s.joystick[1] = p[22];
  const std::string bytes = encode_record(format, s);
  Record r;
  check(decode_record(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), format, &r));
  check(r.station_index == s.station_index && r.status == s.status);
  check(same_float(r.orientation[3], s.quat_wxyz[0]) &&
        same_float(r.orientation[0], s.quat_wxyz[1]));
  if (format.timestamps) check(std::memcmp(&r.time_ms, &s.time_ms, sizeof s.time_ms) == 0);
  if (format.buttons == Buttons::kWand) check(r.wand_bits == s.wand_bits);
  if (format.buttons == Buttons::kStylus) check(r.stylus_button == (s.stylus_pressed ? 1 : 0));
  if (format.joystick)
    check(r.joystick_raw[0] == s.joystick[0] && r.joystick_raw[1] == s.joystick[1]);
}

void status_and_station(const uint8_t *p, size_t n, int stations) {
  if (status_is_good(p, n)) check(n >= 1 && p[0] == '2' && p[n - 1] == '\n');
  if (n == 0) return;
  int index = 0;
  if (station_from_byte(p[0], stations, &index)) check(index >= 0 && index < stations);
}

void reset_commands(std::string_view text) {
  size_t sent = 0;
  for (const ResetStep &step : split_extra_reset_commands(text)) {
    if (step.sleep) {
      check(step.text.empty());
      continue;
    }
    // One piece, then its CR: no other CR, nothing empty.
    check(step.text.size() >= 2 && step.text.back() == '\r' &&
          step.text.find('\r') == step.text.size() - 1);
    sent += step.text.size();
  }
  check(sent <= text.size() + 1);
}

void output_command(std::string_view line, const StationFormat &format, int station) {
  int index = -1;
  std::vector<int> items;
  if (parse_output_format_command(line, &index, &items)) {
    check(index >= 0 && index < kMaxStations && !items.empty());
  }
  // What the driver sends must read back as the list it meant.
  const std::string own = output_format_command(station, format);
  check(parse_output_format_command(own, &index, &items) && index == station &&
        items == output_items(format));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  StationFormat format;
  format.timestamps = (mode & 1) != 0;
  const int buttons = (mode >> 1) & 3;
  format.buttons = buttons == 1 ? Buttons::kWand : buttons == 2 ? Buttons::kStylus : Buttons::kNone;
  format.joystick = (mode & 8) != 0;
  const int stations = 1 + ((mode >> 4) & 3);
  check(record_length(format) >= kBaseRecordLength && record_length(format) <= kMaxRecordLength);

  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
  if (n > 0) std::memcpy(copy.get(), data + 1, n);
  const uint8_t *p = copy.get();

  record(p, n, format);
  const size_t cut = static_cast<size_t>(record_length(format));
  if (n > cut) {
    std::unique_ptr<uint8_t[]> head(new uint8_t[cut]);
    std::memcpy(head.get(), p, cut);
    record(head.get(), cut, format);
  }
  round_trip(p, n, format);
  status_and_station(p, n, stations);
  const std::string_view text(reinterpret_cast<const char *>(p), n);
  reset_commands(text);
  output_command(text, format, stations - 1);
  return 0;
}
