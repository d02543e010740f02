/*
 * Emulates a Flock of Birds master line. Bytes from the driver are gathered into whole commands.
 * These change streaming, group mode or the unit count, or queue answer frames. Data frames of
 * records are queued once per "B", or on each tick while streaming. The test hooks set countdowns
 * that send_cycle spends one record at a time: lost records, bad addresses and missing phasing
 * bits. The file also registers the emulator under "flock" with its arguments, the matching driver
 * configuration line, and an end-to-end check that two birds circle at their heights.
 */
#include "drivers/trackers/flock/flock_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

namespace {

using namespace dulo_flock;

// 2048 bytes is about 136 group-mode records of 15 bytes each.
constexpr size_t kMaxBacklog = 2048;  // unread bytes at which cycles are skipped
constexpr double kPi = 3.14159265358979323846;

// !(hz >= 0.1) also catches NaN, so 0, negatives and NaN all become 0.1, and 5000 becomes 1000.
// This keeps the period 1/rate_hz in on_tick finite and positive.
double clamp_rate(double hz) {
  if (!(hz >= 0.1)) return 0.1;
  return hz > 1000 ? 1000 : hz;
}

// Keeps the bird count within 1..kMaxBirds, so that sample_, fixed_ and lose_, indexed by bird,
// stay in bounds.
int clamp_birds(int birds) { return birds < 1 ? 1 : birds > kMaxBirds ? kMaxBirds : birds; }

}  // namespace

FlockEmulator::FlockEmulator(const FlockConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("flock", 0x80, std::move(transport)),
      config_([&] {
        FlockConfig c = config;
        c.birds = clamp_birds(c.birds);
        c.rate_hz = clamp_rate(c.rate_hz);
        return c;
      }()),
      start_(Clock::now()),
      not_running_(config.not_running_unit),
      units_(config_.birds + (config_.ert ? 1 : 0)),
      next_cycle_(start_) {}

// Position is in inches and the quaternion is w first. A bird index out of range is ignored. Once
// fixed, send_cycle stops moving the bird.
void FlockEmulator::set_pose(int bird, const float position_in[3], const float quat_wxyz[4]) {
  std::lock_guard<std::mutex> lock(mu_);
  if (bird < 0 || bird >= config_.birds) return;
  for (int i = 0; i < 3; ++i) sample_[bird].position_in[i] = position_in[i];
  for (int i = 0; i < 4; ++i) sample_[bird].quat_wxyz[i] = quat_wxyz[i];
  fixed_[bird] = true;
}

// Any number is taken, but status_answer only marks a unit below both units_ and kStatusLength; -1
// marks none.
void FlockEmulator::set_not_running(int unit) {
  std::lock_guard<std::mutex> lock(mu_);
  not_running_ = unit;
}

// These countdowns are spent by send_cycle, one record per unit of count.
void FlockEmulator::drop_phasing_bit(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  no_phasing_ = count;
}

void FlockEmulator::send_bad_address(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  bad_address_ = count;
}

// A count for a bird outside 0..birds-1 is dropped.
void FlockEmulator::lose_records(int bird, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  if (bird >= 0 && bird < config_.birds) lose_[bird] = count;
}

bool FlockEmulator::streaming() const {
  std::lock_guard<std::mutex> lock(mu_);
  return streaming_;
}

bool FlockEmulator::group_mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return group_;
}

long FlockEmulator::points_asked() const {
  std::lock_guard<std::mutex> lock(mu_);
  return points_;
}

// Bytes of a whole command beginning with `cmd` (at least one byte), or 0
// while its length is not known yet.
size_t FlockEmulator::command_length(const std::string &cmd) const {
  const uint8_t c = static_cast<uint8_t>(cmd[0]);
  // The second byte decides the length. A prefixed hemisphere command carries two more bytes,
  // making 4; any other prefixed command is 2.
  if (c >= 0xF1) {  // address prefix, then a command of its own
    if (cmd.size() < 2) return 0;
    return cmd[1] == kHemisphere ? 4 : 2;
  }
  if (c == kChange) return 3;  // both parameters the driver changes take one byte
  // "O" takes a single parameter byte.
  if (c == kExamine) return 2;
  return 1;
}

// cmd_ keeps a partial command across calls, so a command split over reads is finished by a later
// one. The length is rechecked on each byte because a prefix's length is only known from its
// second byte.
void FlockEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    cmd_ += c;
    const size_t want = command_length(cmd_);
    if (want != 0 && cmd_.size() >= want) {
      command(cmd_);
      cmd_.clear();
    }
  }
}

// Units past units_ stay zero, which means not accessible. With an ERT, unit 0 is the transmitter,
// so its byte is 0xC0 while each bird's byte is 0xE0.
std::string FlockEmulator::status_answer() const {
  std::string answer(kStatusLength, '\0');
  for (int k = 0; k < units_ && k < kStatusLength; ++k) {
    UnitStatus s;
    s.accessible = true;
    s.running = k != not_running_;
    s.receiver = !(config_.ert && k == 0);
    answer[static_cast<size_t>(k)] = static_cast<char>(status_byte(s));
  }
  return answer;
}

void FlockEmulator::command(const std::string &cmd) {
  const char c = cmd[0];
  // A point request stops streaming and answers at once with one cycle.
  if (c == kPoint) {
    ++points_;
    streaming_ = false;
    send_cycle(Clock::now());
  } else if (c == kStream) {
    // Starting from stopped puts the schedule at now, so the first cycle goes out on the next tick
    // instead of a burst that catches up. A repeated "@" keeps the running schedule.
    if (!streaming_) next_cycle_ = Clock::now();
    streaming_ = true;
  } else if (c == kSleep) {
    streaming_ = false;
  } else if (c == kChange) {
    const uint8_t param = static_cast<uint8_t>(cmd[1]);
    if (param == kParamGroupMode) group_ = cmd[2] != 0;
    // units_ follows the auto-configuration count, so it sets how many status bytes are filled.
    if (param == kParamAutoConfig) units_ = static_cast<uint8_t>(cmd[2]);
  } else if (c == kExamine) {
    const uint8_t param = static_cast<uint8_t>(cmd[1]);
    if (param == kParamBusStatus) {
      queue(FrameKind::kAnswer, status_answer());
    } else if (param == kParamCrystal) {
      queue(FrameKind::kAnswer, std::string{static_cast<char>(config_.crystal), '\0'});
    } else if (param == kParamRateCount && !config_.no_count_answer) {
      // Low byte first: 2000 = 0x07D0 is sent as 0xD0, 0x07.
      queue(FrameKind::kAnswer, std::string{static_cast<char>(config_.rate_count & 0xFF),
                                            static_cast<char>(config_.rate_count >> 8)});
    } else if (param == kParamErrorCode) {
      queue(FrameKind::kAnswer, std::string{static_cast<char>(config_.error_code), '\0'});
    }
  }
  // Address-prefixed output and hemisphere commands change nothing here.
}

void FlockEmulator::send_cycle(Clock::time_point now) {
  const double t = std::chrono::duration<double>(now - start_).count();
  const int ert = config_.ert ? 1 : 0;
  // Outside group mode only bird 0 is sent, with no address byte (address -1, giving 14 bytes).
  const int birds = group_ ? config_.birds : 1;
  for (int b = 0; b < birds; ++b) {
    DeviceSample &d = sample_[b];
    if (!fixed_[b]) {
      // The angle advances 0.5 rad/s, and each bird is a quarter turn ahead of the last. The
      // quaternion turns by that angle about z. At t = 0, bird 1 has a = π/2 and sits at (12, 6,
      // 6) inches.
      const double a = 0.5 * t + b * kPi / 2;
      d.position_in[0] = static_cast<float>(12 + 6 * std::cos(a));
      d.position_in[1] = static_cast<float>(6 * std::sin(a));
      d.position_in[2] = static_cast<float>(4 + 2 * b);
      d.quat_wxyz[0] = static_cast<float>(std::cos(a / 2));
      d.quat_wxyz[1] = 0;
      d.quat_wxyz[2] = 0;
      d.quat_wxyz[3] = static_cast<float>(std::sin(a / 2));
    }
    // The pose is still updated above, so after a loss the bird resumes where time has taken it.
    if (lose_[b] > 0) {
      --lose_[b];
      continue;
    }
    // Addresses start at 1, or at 2 behind an ERT. With 2 birds and an ERT they are 2 and 3.
    int address = group_ ? b + 1 + ert : -1;
    if (group_ && bad_address_ > 0) {
      --bad_address_;
      // One past the last bird: 2 birds with an ERT give 4.
      address = config_.birds + ert + 1;
    }
    std::string record = encode_record(d, config_.ert, address);
    if (no_phasing_ > 0) {
      --no_phasing_;
      // Clears the phasing bit of the first byte only.
      record[0] = static_cast<char>(record[0] & 0x7F);
    }
    queue(FrameKind::kData, record);
  }
}

double FlockEmulator::on_tick(Clock::time_point now) {
  // The returned value is the milliseconds until the next cycle.
  if (!streaming_) return -1;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / config_.rate_hz));
  if (now >= next_cycle_) {
    // A driver that does not read loses records, as on a real line.
    if (driver_backlog() < kMaxBacklog) send_cycle(now);
    next_cycle_ += period;
    // Adding exactly one period keeps the rate steady. If a late tick has left next_cycle_ behind,
    // the schedule restarts from now rather than sending a burst.
    if (next_cycle_ <= now) next_cycle_ = now + period;
  }
  return std::chrono::duration<double, std::milli>(next_cycle_ - now).count();
}

// ---- Registration: dulo_emulate's "flock" and its end-to-end row.

namespace {

// Options not read here, such as the rate count and the error code, keep FlockConfig's defaults.
// The constructor clamps birds and rate.
std::unique_ptr<Emulator> make_flock(const dulo_ConfigArgs &o) {
  FlockConfig config;
  config.birds = o.integer("birds");
  config.ert = o.flag("ert");
  config.rate_hz = o.real("rate");
  config.crystal = static_cast<uint8_t>(o.integer("crystal"));
  config.not_running_unit = o.integer("not-running");
  auto e = std::make_unique<FlockEmulator>(config);
  e->send_bad_address(o.integer("bad-address"));
  e->drop_phasing_bit(o.integer("no-phasing"));
  return e;
}

std::string flock_line(const dulo_ConfigArgs &o, const std::string &name,
                       const std::string &port) {
  // Defaults give "dulo_Tracker_Flock <name> 2 <port> 115200 1 0 0 1". --poll turns stream_mode to
  // 0, and invert is always 0 with hemisphere 1.
  return "dulo_Tracker_Flock " + name + " " + std::to_string(o.integer("birds")) + " " + port +
         " 115200 " + (o.flag("poll") ? "0" : "1") + " " + (o.flag("ert") ? "1" : "0") +
         " 0 1\n";
}

EmulatorRegistration flock_emulator(
    "flock", "Ascension Flock of Birds on one line: birds circling", "dulo_Tracker_Flock",
    {{dulo_arg_int("birds", 1, kMaxBirds).or_default("2"), "birds on the bus"},
     {dulo_arg_bool("ert").or_default("0"), "an extended range transmitter at address 1"},
     {dulo_arg_double("rate").or_default("50"), "streaming cycles per second, 0.1-1000"},
     {dulo_arg_bool("poll").or_default("0"), "print a configuration line for poll mode"},
     {dulo_arg_int("crystal", 0, 255).or_default("25"), "crystal speed answered, MHz"},
     {dulo_arg_int("not-running", -1, kStatusLength - 1).or_default("-1"),
      "a unit whose status says it is not running (-1: none)"},
     {dulo_arg_int("bad-address", 0, 1 << 20).or_default("0"),
      "the first N records carry a bus address no bird has"},
     {dulo_arg_int("no-phasing", 0, 1 << 20).or_default("0"),
      "the first N records lack their first byte's marker bit"}},
    make_flock, flock_line);

// Bird b circles at a height of 4 + 2b inches, 6 inches around (12, 0).
std::string birds_circle(ClientRecorder &records) {
  // Returns "" when every pose fits, otherwise the first fault. Only sensors 0 and 1 can exist,
  // because the row runs two birds.
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    if (p.sensor_index < 0 || p.sensor_index > 1) return "a pose of an unknown sensor";
    // A word carries position in steps of 4 * 36 / 32768 inches.
    const double tolerance = 0.01 * 0.0254;
    if (std::fabs(p.position[2] - (4 + 2 * p.sensor_index) * 0.0254) > tolerance) {
      return "a pose off its height";
    }
    // The distance from the centre (12 in, 0) must be 6 in. Twice the tolerance is allowed because
    // both coordinates are quantized.
    const double r = std::hypot(p.position[0] - 12 * 0.0254, p.position[1]);
    if (std::fabs(r - 6 * 0.0254) > 2 * tolerance) return "a pose off its circle";
  }
  return "";
}

// Runs the emulator with two birds at 100 Hz and checks Tracker0's poses with birds_circle.
EndToEndRegistration flock_row({
    "FlockBirdPositionsInMetres",
    "flock",
    {"--birds", "2", "--rate", "100"},
    "Tracker0",
    "",
    {{"Tracker0", kTrackerRecords, 10}},
    birds_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
