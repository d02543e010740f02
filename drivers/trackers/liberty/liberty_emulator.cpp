/*
 * Emulates a Liberty for tests. handle_input parses the driver's bytes, answers who-am-I, and
 * tracks from each "O" line whether a station's records carry the stylus word. send_records builds
 * one record per station, either at once for "P" or from on_tick whenever continuous output is
 * due. Poses circle and the stylus toggles until set_pose or set_stylus fixes them. The public
 * setters and queries lock mu_.
 */
#include "drivers/trackers/liberty/liberty_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

namespace {

using namespace dulo_liberty;

// Characters past this length are dropped from the current line.
constexpr size_t kMaxLine = 256;
// on_tick skips a due period while the driver has this many unread bytes, so the backlog stays
// bounded.
constexpr size_t kMaxBacklog = 4096;
constexpr double kPi = 3.14159265358979323846;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Stations are clamped into 1 ... 8 and the answer length into 1 ... 1024; the rate goes to
// ContinuousOutput.
LibertyEmulator::LibertyEmulator(const LibertyConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("liberty", 'L', std::move(transport)),
      stations_(clamp(config.stations, 1, kMaxStations)),
      whoami_length_(clamp(config.whoami_length, 1, kMaxWhoamiLength)),
      start_(Clock::now()),
      output_(config.rate_hz),
      time_zero_(start_) {
  // A header of any other length falls back to "LY"; two characters are used as given.
  const std::string header = config.header.size() == 2 ? config.header : "LY";
  // All eight stations are numbered 1 ... 8, even those beyond stations_, so the layout never
  // depends on the count.
  for (int s = 0; s < kMaxStations; ++s) {
    station_[s].sample.station = s + 1;
    station_[s].sample.header[0] = header[0];
    station_[s].sample.header[1] = header[1];
  }
}

// The text is padded with blanks or cut to the length, and its last two bytes become CR LF. A
// length of 1 gives just "0", which still passes the driver's check.
std::string LibertyEmulator::whoami_answer(int length) {
  std::string s = "0  Polhemus Liberty emulated, 8 stations, firmware 1.0";
  s.resize(static_cast<size_t>(clamp(length, 1, kMaxWhoamiLength)), ' ');
  if (s.size() >= 2) {
    s[s.size() - 2] = '\r';
    s[s.size() - 1] = '\n';
  }
  return s;
}

// Once a pose is fixed, send_records no longer overwrites it with the circle.
void LibertyEmulator::set_pose(int station, const float position_in[3], const float quat_wxyz[4]) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  Station &st = station_[station];
  for (int i = 0; i < 3; ++i) st.sample.position[i] = position_in[i];
  for (int i = 0; i < 4; ++i) st.sample.quat_wxyz[i] = quat_wxyz[i];
  st.pose_fixed = true;
}

void LibertyEmulator::set_stylus(int station, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  station_[station].sample.word = pressed ? 1 : 0;
  station_[station].stylus_fixed = true;
}

bool LibertyEmulator::continuous() const {
  std::lock_guard<std::mutex> lock(mu_);
  return output_.on();
}

bool LibertyEmulator::stylus_format(int station) const {
  std::lock_guard<std::mutex> lock(mu_);
  return station >= 0 && station < stations_ && station_[station].stylus_word;
}

// Ctrl-V only sets a flag, and the answer goes out at the next CR or LF. A "P" counts only at the
// start of a line, so the reset bytes' final P sends records, while a P inside a line is kept as
// text.
void LibertyEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (c == 0x16) {  // Ctrl-V: who am I, answered at the CR
      whoami_ = true;
      line_.clear();
    } else if (c == 0x19) {  // Ctrl-Y: reinitialise
      output_.stop();
      for (Station &st : station_) st.stylus_word = false;
      line_.clear();
    } else if (c == 'P' && line_.empty()) {
      send_records(Clock::now());
    } else if (c == '\r' || c == '\n') {
      // A pending who-am-I takes the place of the line; Ctrl-V already emptied the line.
      if (whoami_) {
        queue(FrameKind::kAnswer, whoami_answer(whoami_length_));
        whoami_ = false;
      } else if (!line_.empty()) {
        line(line_);
      }
      line_.clear();
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    }
  }
}

// "O2,2,7,8,10,0" gives station index 1 with the stylus word. ",10" is looked for anywhere in the
// line, and only one station digit is read, so "O9..." is ignored.
void LibertyEmulator::line(const std::string &text) {
  if (text == "C") {
    output_.start(Clock::now());
  } else if (text == "Q1") {
    time_zero_ = Clock::now();
  } else if (text.size() > 2 && text[0] == 'O' && text[2] == ',') {
    const int s = text[1] - '1';
    if (s >= 0 && s < stations_) {
      station_[s].stylus_word = text.find(",10") != std::string::npos;
    }
  }
}

void LibertyEmulator::send_records(Clock::time_point now) {
  // t, from construction, drives the motion; ms, from the last Q1, is the device time stamp,
  // clamped at 0.
  const double t = std::chrono::duration<double>(now - start_).count();
  const double ms = std::chrono::duration<double, std::milli>(now - time_zero_).count();
  for (int s = 0; s < stations_; ++s) {
    Station &st = station_[s];
    DeviceSample &d = st.sample;
    if (!st.pose_fixed) {
      const CirclePose p = circle_pose(t, s, kPi / 4, 1);  // inches
      for (int i = 0; i < 3; ++i) d.position[i] = static_cast<float>(p.position[i]);
      for (int i = 0; i < 4; ++i) d.quat_wxyz[i] = static_cast<float>(p.quat_wxyz[i]);
    }
    // With t = 0.3 s the word is 1 and with t = 0.6 s it is 0: a switch every quarter second.
    if (!st.stylus_fixed) d.word = static_cast<long>(4 * t) % 2;
    d.time_ms = static_cast<uint32_t>(ms < 0 ? 0 : ms);
    queue(FrameKind::kData, encode_record(d, st.stylus_word));
  }
}

double LibertyEmulator::on_tick(Clock::time_point now) {
  // A period is sent only while continuous output is on and due; the returned wait paces the next
  // tick.
  if (output_.due(now) && driver_backlog() < kMaxBacklog) send_records(now);
  return output_.wait_ms(now);
}

// ---- Registrations: dulo_emulate's "liberty", its end-to-end row.

namespace {

// Station s circles at a height of 4 + 2s inches, 6 inches around (12, 0).
std::string poses_circle(ClientRecorder &records) {
  // 0.0254 is the same factor as kMetresPerInch, since the emulator moves in inches and the driver
  // reports metres.
  return poses_on_circles(records, 0.0254, 1e-5);
}

EmulatorRegistration liberty_emulator(
    "liberty", "Polhemus Liberty: stations circling, a stylus", "dulo_Tracker_Liberty",
    {{dulo_arg_int("stations", 1, kMaxStations).or_default("2"), "tracker stations"},
     {dulo_arg_double("rate").or_default("60"),
      "continuous records per second and station, 0.1-10000"},
     {dulo_arg_int("whoami", 1, kMaxWhoamiLength).or_default("192"),
      "bytes of the who-am-I answer"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      LibertyConfig config;
      config.stations = o.integer("stations");
      config.rate_hz = o.real("rate");
      config.whoami_length = o.integer("whoami");
      return std::make_unique<LibertyEmulator>(config);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // Builds a driver line in the driver's argument order, with baud 115200, filtering off and
      // no extra reset commands.
      return "dulo_Tracker_Liberty " + name + " " + port + " 115200 0 " +
             std::to_string(o.integer("stations")) + " \"\" " +
             std::to_string(o.integer("whoami")) + "\n";
    });

EndToEndRegistration liberty_row({
    "LibertyPosesAndStylus",
    "liberty",
    {"--stations", "2", "--rate", "100"},
    "Tracker0",
    "  add_stylus_button Tracker0Stylus 1 1\n",
    {{"Tracker0", kTrackerRecords, 10}, {"Tracker0Stylus", kButtonRecords, 1}},
    poses_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
