/*
 * Emulates the tracker for the driver's tests and tools. Bytes from the driver pass through
 * handle_input to command, which turns continuous output on or off, sends one record per station
 * on demand or queues the status answer, and swallows any other command up to its CR or LF.
 * on_tick sends a record per station whenever the continuous output is due and the driver is
 * keeping up. Until set_pose or set_stylus fix them, poses come from circle_pose over the seconds
 * since construction and the stylus toggles; each record is built by the collector-byte encoder.
 */
#include "drivers/trackers/isotrak/isotrak_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

namespace {

constexpr size_t kMaxBacklog = 2048;  // unread bytes at which records are skipped
constexpr double kPi = 3.14159265358979323846;

// std::lround rounds halves away from zero before the narrowing cast: 2.5 gives 3, -2.5 gives -3.
int16_t steps(double value) { return static_cast<int16_t>(std::lround(value)); }

}  // namespace

// The station count is clamped to 1 ... kMaxStations, so 0 gives 1 station and 7 gives 4.
IsotrakEmulator::IsotrakEmulator(const IsotrakConfig &config, std::unique_ptr<Transport> transport)
    : Emulator(config.three_space ? "3space" : "isotrak", 0x80, std::move(transport)),
      three_space_(config.three_space),
      stations_(config.stations < 1             ? 1
                : config.stations > kMaxStations ? kMaxStations
                                                 : config.stations),
      start_(Clock::now()),
      output_(config.rate_hz) {
  // Every slot, used or not, gets its ASCII digit ('1' for slot 0) and w = 32767, which
  // decode_record reads as 1.0. A pose that is never moved decodes to the identity rotation.
  for (int s = 0; s < kMaxStations; ++s) {
    station_[s].fields.station = static_cast<uint8_t>('1' + s);
    station_[s].fields.quat_wxyz[0] = 32767;
  }
}

// The 3Space answer is padded with spaces to 53 bytes, and CR LF brings it to 55.
std::string IsotrakEmulator::status_answer(bool three_space) {
  if (!three_space) return dulo_isotrak::status_answer();
  std::string s = "21  0x2F 1,2,11,0";
  s.resize(53, ' ');
  return s + "\r\n";  // 55 bytes, the line feed last
}

void IsotrakEmulator::set_pose(int station, const int16_t position[3],
                               const int16_t quat_wxyz[4]) {
  std::lock_guard<std::mutex> lock(mu_);
  // Indices from stations_ up to kMaxStations are ignored too, not only negative ones.
  if (station < 0 || station >= stations_) return;
  Station &st = station_[station];
  for (int i = 0; i < 3; ++i) st.fields.position[i] = position[i];
  for (int i = 0; i < 4; ++i) st.fields.quat_wxyz[i] = quat_wxyz[i];
  // From here on, send_records stops overwriting this station's pose.
  st.pose_fixed = true;
}

void IsotrakEmulator::set_stylus(int station, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (station < 0 || station >= stations_) return;
  station_[station].stylus = pressed;
  station_[station].stylus_fixed = true;
}

void IsotrakEmulator::set_rate(double hz) {
  std::lock_guard<std::mutex> lock(mu_);
  output_.set_rate(hz);
}

bool IsotrakEmulator::continuous() const {
  std::lock_guard<std::mutex> lock(mu_);
  return output_.on();
}

// in_line_ persists across calls, so a command line split over two writes is still skipped whole.
// The CR or LF that ends it is consumed with it. For example, in "O2,11\r" the 'O' starts the skip
// and the '\r' ends it.
void IsotrakEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (in_line_) {
      if (c == '\r' || c == '\n') in_line_ = false;
      continue;
    }
    command(c);
  }
}

void IsotrakEmulator::command(char c) {
  switch (c) {
    case 'c':
      output_.stop();
      break;
    case 'C':
      output_.start(Clock::now());
      break;
    case 'P':
      // 'P' answers at once, whether or not continuous output is on.
      send_records(Clock::now());
      break;
    case 'S':
      queue(FrameKind::kAnswer, status_answer(three_space_));
      break;
    case 0x19:  // Ctrl-Y: reinitialise
      output_.stop();
      break;
    case 'f':
    case 'u':
    case 'F':
    case 't':
    case 'Y':
    case 'W':
    case 0x0B:
    case '\r':
    case '\n':
      break;
    default:
      in_line_ = true;  // a command that runs to the next CR
      break;
  }
}

void IsotrakEmulator::send_records(Clock::time_point now) {
  // t is in seconds since construction, so all stations share one time base.
  const double t = std::chrono::duration<double>(now - start_).count();
  for (int s = 0; s < stations_; ++s) {
    Station &st = station_[s];
    dulo_polhemus::CollectorFields &f = st.fields;
    if (!st.pose_fixed) {
      // A circle of 6000 steps around (12000, 0), at a height of 4000 + 2000 s.
      const CirclePose p = circle_pose(t, s, kPi / 2, 1000, 32767);
      for (int i = 0; i < 3; ++i) f.position[i] = steps(p.position[i]);
      for (int i = 0; i < 4; ++i) f.quat_wxyz[i] = steps(p.quat_wxyz[i]);
    }
    // The cast truncates, so the stylus is pressed while floor(4t) is odd. At t = 0.3 s, 4t = 1.2
    // gives 1 (pressed); at t = 0.6 s it gives 2 (released).
    if (!st.stylus_fixed) st.stylus = static_cast<long>(4 * t) % 2 == 1;  // 4 changes a second
    f.stylus = st.stylus ? '@' : '*';
    queue(FrameKind::kData, dulo_polhemus::encode_collector_record(f));
  }
}

double IsotrakEmulator::on_tick(Clock::time_point now) {
  // While the driver has kMaxBacklog or more unread bytes, a due period sends nothing. The
  // returned wait_ms still sets the next tick.
  if (output_.due(now) && driver_backlog() < kMaxBacklog) send_records(now);
  return output_.wait_ms(now);
}

// ---- Registrations: dulo_emulate's "isotrak", its end-to-end row.

namespace {

// Station s circles at a height of (4000 + 2000 s) steps, 6000 steps
// around (12000, 0).
std::string poses_circle(ClientRecorder &records) {
  // Device steps are converted to metres with the driver's own kMetresPerStep.
  const double step = dulo_isotrak::kMetresPerStep;
  return poses_on_circles(records, 1000 * step, 2 * step);
}

// The stations range is capped by dulo_isotrak::kMaxStations, the driver's limit, even though the
// emulator itself allows 4.
EmulatorRegistration isotrak_emulator(
    "isotrak", "Polhemus Isotrak II: stations circling, a stylus switch", "dulo_Tracker_Isotrak",
    {{dulo_arg_int("stations", 1, dulo_isotrak::kMaxStations).or_default("2"), "tracker stations"},
     {dulo_arg_double("rate").or_default("60"),
      "continuous records per second and station, 0.1-10000"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      IsotrakConfig config;
      config.stations = o.integer("stations");
      config.rate_hz = o.real("rate");
      return std::make_unique<IsotrakEmulator>(config);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // This follows the driver's configuration line: baud 115200, filtering 0, the chosen station
      // count and "" for no extra reset commands.
      return "dulo_Tracker_Isotrak " + name + " " + port + " 115200 0 " +
             std::to_string(o.integer("stations")) + " \"\"\n";
    });

// Two stations at 100 records a second, with a stylus button on station 0 added under Tracker0.
EndToEndRegistration isotrak_row({
    "IsotrakPosesAndStylus",
    "isotrak",
    {"--stations", "2", "--rate", "100"},
    "Tracker0",
    "  add_stylus_button Tracker0Stylus 0\n",
    {{"Tracker0", kTrackerRecords, 10}, {"Tracker0Stylus", kButtonRecords, 1}},
    poses_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
