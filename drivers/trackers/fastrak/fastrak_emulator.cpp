/*
 * Emulates the tracker's end of the serial line. handle_input splits incoming bytes into
 * single-character commands and CR-terminated lines; command and line then switch continuous
 * output, replace a station's output list or zero the time stamp clock. send_records builds one
 * binary record per station from that station's DeviceSample and output list. on_tick sends a
 * round when the ContinuousOutput period is due and returns how long to wait. The set_* methods
 * lock mu_ and mark a value fixed, so the motion that send_records generates stops overwriting it.
 * The bottom half registers the "fastrak" and "is900" emulators and their end-to-end rows.
 */
#include "drivers/trackers/fastrak/fastrak_emulator.h"

#include "emulators/registry.h"

#include <cmath>
#include <utility>

namespace dulo_emu {

namespace {

using namespace dulo_fastrak;

// handle_input stops appending at this length, but the line still ends at the next CR or LF, so an
// overlong command is cut rather than split.
constexpr size_t kMaxLine = 256;         // longest command line kept
// on_tick skips a whole round of records while the driver has this many or more unread bytes.
constexpr size_t kMaxBacklog = 2048;     // unread bytes at which records are skipped
constexpr char kCtrlY = 0x19;
constexpr double kPi = 3.14159265358979323846;

// Used before a station is programmed and again after Ctrl-Y: a 3-byte header, 12 position bytes,
// 16 quaternion bytes and a blank, 32 bytes in all.
const std::vector<int> kDefaultItems{kItemPosition, kItemQuaternion, kItemBlank};

}  // namespace

// The station count is clamped, so 0 becomes 1 and anything above kMaxStations becomes
// kMaxStations. time_zero_ starts at start_, so time stamps count from construction until an "MZ"
// line.
FastrakEmulator::FastrakEmulator(const FastrakConfig &config, std::unique_ptr<Transport> transport)
    : Emulator(config.is900 ? "is900" : "fastrak", '0', std::move(transport)),
      is900_(config.is900),
      stations_(config.stations < 1 ? 1 : config.stations > kMaxStations ? kMaxStations
                                                                          : config.stations),
      start_(Clock::now()),
      output_(config.rate_hz),
      time_zero_(start_) {
  // Every slot is initialised, including those at or beyond stations_. station_index is what
  // encode_record turns into the header byte '1' + s.
  for (int s = 0; s < kMaxStations; ++s) {
    station_[s].items = kDefaultItems;
    station_[s].sample.station_index = s;
  }
}

// Positions are in inches. A station outside 0 ... stations_ - 1 is ignored, and pose_fixed stops
// send_records from moving the station around its circle.
void FastrakEmulator::set_pose(int station, const float position_in[3], const float quat_wxyz[4]) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  Station &st = station_[station];
  for (int i = 0; i < 3; ++i) st.sample.position_in[i] = position_in[i];
  for (int i = 0; i < 4; ++i) st.sample.quat_wxyz[i] = quat_wxyz[i];
  st.pose_fixed = true;
}

void FastrakEmulator::set_wand_buttons(int station, uint8_t bits) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  station_[station].sample.wand_bits = bits;
  station_[station].buttons_fixed = true;
}

void FastrakEmulator::set_stylus(int station, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  station_[station].sample.stylus_pressed = pressed;
  station_[station].stylus_fixed = true;
}

void FastrakEmulator::set_joystick(int station, uint8_t axis0, uint8_t axis1) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  station_[station].sample.joystick[0] = axis0;
  station_[station].sample.joystick[1] = axis1;
  station_[station].joystick_fixed = true;
}

// There is no fixed flag here because send_records never changes the status byte.
void FastrakEmulator::set_status_code(int station, char code) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  station_[station].sample.status = code;
}

void FastrakEmulator::set_rate(double hz) {
  std::lock_guard<std::mutex> lock(mu_);
  output_.set_rate(hz);
}

bool FastrakEmulator::continuous() const {
  std::lock_guard<std::mutex> lock(mu_);
  return output_.on();
}

std::vector<int> FastrakEmulator::output_items(int station) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return {};
  return station_[station].items;
}

// While line_ holds a partial line, each byte extends it until CR or LF hands it to line().
// Otherwise the byte is a command. For "O1,2,11\rP", 'O' opens the line, the rest of the line
// accumulates until '\r', and 'P' then runs as a command.
void FastrakEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (!line_.empty()) {
      if (c == '\r' || c == '\n') {
        line(line_);
        line_.clear();
      } else if (line_.size() < kMaxLine) {
        line_ += c;
      }
      continue;
    }
    command(c);
  }
}

// 'C' restarts the period from now. Any letter not listed here, such as 'O', 'M', 'e', 'x' or 'v',
// opens a line that runs to the next CR.
void FastrakEmulator::command(char c) {
  switch (c) {
    case 'c':
      output_.stop();
      break;
    case 'C':
      output_.start(Clock::now());
      break;
    case 'P':
      send_records(Clock::now());
      break;
    case 'S':
      queue(FrameKind::kAnswer, status_answer(is900_));
      break;
    case kCtrlY:
      reinitialise();
      break;
    case 'f':  // binary output (the only kind sent)
    case 'F':  // ASCII output (not emulated)
    case 't':
    case 'Y':
    case '\r':
    case '\n':
      break;
    default:
      line_ += c;  // a command that runs to the next CR
      break;
  }
}

// Only a well-formed "O" line for a station below stations_ changes anything.
// parse_output_format_command has already made the index zero-based. Every other line except "MZ"
// is ignored.
void FastrakEmulator::line(const std::string &text) {
  int station = 0;
  std::vector<int> items;
  if (parse_output_format_command(text, &station, &items)) {
    if (station < stations_) station_[station].items = std::move(items);
  } else if (text == "MZ") {
    time_zero_ = Clock::now();
  }
}

// Fixed values and the time zero survive a Ctrl-Y; only output and the output lists are reset.
void FastrakEmulator::reinitialise() {
  output_.stop();
  for (Station &st : station_) st.items = kDefaultItems;
}

// t, the seconds since construction, drives the motion. ms, the milliseconds since the last
// zeroing, is the same for every station in one call. For example, at t = 7.3 the whole second is
// 7, so the wand bits are 1 << (7 % 6) = 0x02 and the stylus is pressed because 7 is odd. The
// joystick axes run from 0 to 254: at t = 0, axis 0 is 127 and axis 1 is 254.
void FastrakEmulator::send_records(Clock::time_point now) {
  const double t = std::chrono::duration<double>(now - start_).count();
  const float ms = static_cast<float>(
      std::chrono::duration<double, std::milli>(now - time_zero_).count());
  for (int s = 0; s < stations_; ++s) {
    Station &st = station_[s];
    DeviceSample &d = st.sample;
    if (!st.pose_fixed) {
      const CirclePose p = circle_pose(t, s, kPi / 2, 1);  // inches
      for (int i = 0; i < 3; ++i) d.position_in[i] = static_cast<float>(p.position[i]);
      for (int i = 0; i < 4; ++i) d.quat_wxyz[i] = static_cast<float>(p.quat_wxyz[i]);
    }
    const long whole = static_cast<long>(t);
    if (!st.buttons_fixed) d.wand_bits = static_cast<uint8_t>(1u << (whole % 6));
    if (!st.stylus_fixed) d.stylus_pressed = whole % 2 == 1;
    if (!st.joystick_fixed) {
      d.joystick[0] = static_cast<uint8_t>(std::lround(127 + 127 * std::sin(t)));
      d.joystick[1] = static_cast<uint8_t>(std::lround(127 + 127 * std::cos(t)));
    }
    d.time_ms = ms;
    queue(FrameKind::kData, encode_record(st.items, d));
  }
}

// Records are due at the configured rate for every station together. The returned wait_ms tells
// the runner when to call again.
double FastrakEmulator::on_tick(Clock::time_point now) {
  // A driver that does not read loses records, as on a real line.
  if (output_.due(now) && driver_backlog() < kMaxBacklog) send_records(now);
  return output_.wait_ms(now);
}

// ---- Registrations: dulo_emulate's "fastrak" and "is900", their
// end-to-end rows.

namespace {

// The station count and rate come straight from the parsed options. No transport is passed, so the
// emulator opens a pseudo-terminal.
std::unique_ptr<Emulator> make_tracker(const dulo_ConfigArgs &o, bool is900) {
  FastrakConfig config;
  config.is900 = is900;
  config.stations = o.integer("stations");
  config.rate_hz = o.real("rate");
  return std::make_unique<FastrakEmulator>(config);
}

// Builds the driver's configuration line: 115200 baud, filtering off, the emulator's station
// count, no extra reset commands, and time stamps on only for the IS-900. For example, with 2
// stations and the IS-900 the line ends "115200 0 2 \"\" 1".
std::string tracker_line(const dulo_ConfigArgs &o, const std::string &name,
                         const std::string &port, bool is900) {
  return "dulo_Tracker_Fastrak " + name + " " + port + " 115200 0 " +
         std::to_string(o.integer("stations")) + " \"\" " + (is900 ? "1" : "0") + "\n";
}

// The two models share these options. Stations is limited to 1 ... kMaxStations with a default of
// 2, and the rate defaults to 60.
const std::initializer_list<EmulatorOption> kTrackerOptions = {
    {dulo_arg_int("stations", 1, kMaxStations).or_default("2"), "tracker stations"},
    {dulo_arg_double("rate").or_default("60"),
     "continuous records per second and station, 0.1-10000"},
};

EmulatorRegistration fastrak_emulator(
    "fastrak", "Polhemus Fastrak: stations circling, a stylus switch", "dulo_Tracker_Fastrak",
    kTrackerOptions, [](const dulo_ConfigArgs &o) { return make_tracker(o, false); },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      return tracker_line(o, name, port, false);
    });

EmulatorRegistration is900_emulator(
    "is900", "InterSense IS-900: stations circling, time stamps, wand buttons and joystick",
    "dulo_Tracker_Fastrak", kTrackerOptions,
    [](const dulo_ConfigArgs &o) { return make_tracker(o, true); },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      return tracker_line(o, name, port, true);
    });

// Station s circles at a height of 4 + 2s inches, 6 inches around (12, 0).
std::string poses_circle(ClientRecorder &records) {
  // A non-empty string is a failure message and an empty one is a pass. The positions are compared
  // in metres (0.0254 per inch). The range test is written negated so that a NaN joystick value
  // also fails. The button limit matches the six buttons that is900_row configures.
  const std::string circles = poses_on_circles(records, 0.0254, 1e-5);
  if (!circles.empty()) return circles;
  for (const _dulo_BUTTONCB &b : records["Tracker0Wand"].buttons) {
    if (b.button_index >= 6) return "a wand button beyond the six configured";
  }
  for (const _dulo_ANALOGCB &a : records["Tracker0Joystick"].analogs) {
    if (a.channel_count != 2) return "a joystick report without two channels";
    for (int i = 0; i < 2; ++i) {
      if (!(a.values[i] >= -1 && a.values[i] <= 1)) return "a joystick value out of range";
    }
  }
  return "";
}

// Two stations at 100 Hz, with a six-button wand and a joystick, both on station 0.
EndToEndRegistration is900_row({
    "Is900PosesWandAndJoystick",
    "is900",
    {"--stations", "2", "--rate", "100"},
    "Tracker0",
    "  add_is900_button Tracker0Wand 0 6\n"
    "  add_is900_analog Tracker0Joystick 0 -1 0 0 1 -1 0 0 1\n",
    {{"Tracker0", kTrackerRecords, 10},
     {"Tracker0Wand", kButtonRecords, 2},
     {"Tracker0Joystick", kAnalogRecords, 2}},
    poses_circle,
    "",
});

// One station, whose stylus switch is published as a one-button device.
EndToEndRegistration fastrak_row({
    "FastrakPosesAndStylus",
    "fastrak",
    {"--stations", "1", "--rate", "100"},
    "Tracker0",
    "  add_fastrak_stylus_button Tracker0Wand 0 1\n",
    {{"Tracker0", kTrackerRecords, 10}, {"Tracker0Wand", kButtonRecords, 1}},
    poses_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
