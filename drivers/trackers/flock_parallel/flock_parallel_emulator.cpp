/*
 * Emulates a Flock of Birds with one serial line per bird: the master line is handled by the base
 * FlockEmulator with the extended range transmitter forced on, and each bird gets its own
 * pseudo-terminal pair. on_tick first runs the base tick, then reads every bird line's command
 * bytes, sends a record for each point request and, while a bird streams, once per period. It
 * returns the nearest due time, capped at 5 ms. The fault and pose setters take mu_ and only flip
 * flags in a bird's entry, which send_record consumes on the next record. The registrations build
 * the emulator and the driver's configuration line for dulo_emulate, and check in an end-to-end
 * row that three birds circle.
 */
#include "drivers/trackers/flock_parallel/flock_parallel_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

namespace {

using namespace dulo_flock;

// Records are skipped rather than queued while the driver leaves this many bytes unread, so a
// driver that stops reading does not make the pending data grow without bound.
constexpr size_t kMaxBacklog = 1024;  // unread bytes at which a bird skips records
constexpr double kPi = 3.14159265358979323846;

// Clamps the configuration the same way on every call: 0 birds becomes 1, a rate of 5000 becomes
// 1000, and a NaN rate fails the >= 0.1 test and becomes 0.1.
FlockConfig with_transmitter(FlockConfig c) {
  c.ert = true;
  if (c.birds < 1) c.birds = 1;
  if (c.birds > kMaxBirds) c.birds = kMaxBirds;
  if (!(c.rate_hz >= 0.1)) c.rate_hz = 0.1;
  if (c.rate_hz > 1000) c.rate_hz = 1000;
  return c;
}

}  // namespace

// with_transmitter is applied three times to the same input, so the base, the rate and the bird
// count all see the same clamped values.
FlockParallelEmulator::FlockParallelEmulator(const FlockConfig &config)
    : FlockEmulator(with_transmitter(config)),
      rate_hz_(with_transmitter(config).rate_hz),
      start_(Clock::now()) {
  const int birds = with_transmitter(config).birds;
  // Every bird starts with a fresh line, not streaming, with its first record due at start_.
  for (int b = 0; b < birds; ++b) {
    Bird bird;
    bird.line = std::make_unique<dulo_test::PtyPair>();
    bird.next = start_;
    birds_.push_back(std::move(bird));
  }
}

// The order matches the bird index, so a driver given these paths in turn reads bird i as slave i.
std::vector<std::string> FlockParallelEmulator::further_device_paths() const {
  std::vector<std::string> paths;
  for (const Bird &b : birds_) paths.push_back(b.line->slave_path());
  return paths;
}

void FlockParallelEmulator::set_bird_silent(int bird, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  // An index outside the birds is ignored; make_parallel relies on this when silent-bird is -1.
  if (bird >= 0 && bird < static_cast<int>(birds_.size())) birds_[static_cast<size_t>(bird)].silent = on;
}

// One-shot: send_record clears the flag after shortening a single record.
void FlockParallelEmulator::drop_bird_byte(int bird) {
  std::lock_guard<std::mutex> lock(mu_);
  if (bird >= 0 && bird < static_cast<int>(birds_.size())) birds_[static_cast<size_t>(bird)].drop = true;
}

// Once fixed, send_record stops moving the bird along its circle; the pose stays until set again.
void FlockParallelEmulator::set_bird_pose(int bird, const float position_in[3],
                                          const float quat_wxyz[4]) {
  std::lock_guard<std::mutex> lock(mu_);
  if (bird < 0 || bird >= static_cast<int>(birds_.size())) return;
  Bird &b = birds_[static_cast<size_t>(bird)];
  for (int i = 0; i < 3; ++i) b.sample.position_in[i] = position_in[i];
  for (int i = 0; i < 4; ++i) b.sample.quat_wxyz[i] = quat_wxyz[i];
  b.fixed = true;
}

bool FlockParallelEmulator::bird_streaming(int bird) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (bird < 0 || bird >= static_cast<int>(birds_.size())) return false;
  return birds_[static_cast<size_t>(bird)].streaming;
}

// Updates the circling pose before the silence and backlog checks, so a bird that becomes audible
// again resumes at its current place. The angle grows by 0.5 rad per second and birds start a
// quarter turn apart: bird 1 at time 0 has a = pi/2, so position (12, 6, 6) inches and a turn of
// pi/2 about z, w = z = about 0.707.
void FlockParallelEmulator::send_record(int index, Clock::time_point now) {
  Bird &b = birds_[static_cast<size_t>(index)];
  if (!b.fixed) {
    const double a = 0.5 * std::chrono::duration<double>(now - start_).count() + index * kPi / 2;
    b.sample.position_in[0] = static_cast<float>(12 + 6 * std::cos(a));
    b.sample.position_in[1] = static_cast<float>(6 * std::sin(a));
    b.sample.position_in[2] = static_cast<float>(4 + 2 * index);
    b.sample.quat_wxyz[0] = static_cast<float>(std::cos(a / 2));
    b.sample.quat_wxyz[1] = 0;
    b.sample.quat_wxyz[2] = 0;
    b.sample.quat_wxyz[3] = static_cast<float>(std::sin(a / 2));
  }
  if (b.silent || b.line->pending_for_driver() >= kMaxBacklog) return;
  std::string record = encode_record(b.sample, true, -1);
  if (b.drop) {
    // Removing the middle byte leaves a 13-byte record, so the driver must resynchronise on the
    // following bytes.
    record.erase(record.size() / 2, 1);
    b.drop = false;
  }
  b.line->write(record);
}

// A negative due from the base means nothing is due there; the loop keeps the smallest delay over
// the base and all streaming birds. At 50 records per second the period is 20 ms.
double FlockParallelEmulator::on_tick(Clock::time_point now) {
  double due = FlockEmulator::on_tick(now);
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / rate_hz_));
  for (size_t i = 0; i < birds_.size(); ++i) {
    Bird &b = birds_[i];
    for (char c : b.line->read_available()) {
      // Point requests one record at once and ends streaming, so a bird that is polled stops
      // streaming.
      if (c == kPoint) {
        b.streaming = false;
        send_record(static_cast<int>(i), now);
      } else if (c == kStream) {
        // next is reset only when streaming starts, so a repeated stream byte does not move a
        // running schedule.
        if (!b.streaming) b.next = now;
        b.streaming = true;
      } else if (c == kSleep) {
        b.streaming = false;
      }
    }
    if (!b.streaming) continue;
    if (now >= b.next) {
      send_record(static_cast<int>(i), now);
      // Adding the period keeps a steady rate; if a late tick has left next in the past, the
      // schedule restarts from now instead of sending a burst to catch up.
      b.next += period;
      if (b.next <= now) b.next = now + period;
    }
    const double ms = std::chrono::duration<double, std::milli>(b.next - now).count();
    if (due < 0 || ms < due) due = ms;
  }
  // Bird lines are read on ticks: look at them often while the flock runs.
  if (due < 0 || due > 5) due = 5;
  return due;
}

// ---- Registration: dulo_emulate's "flock-parallel" and its end-to-end row.

namespace {

// The default silent-bird of -1 reaches set_bird_silent and is ignored there.
std::unique_ptr<Emulator> make_parallel(const dulo_ConfigArgs &o) {
  FlockConfig config;
  config.birds = o.integer("birds");
  config.rate_hz = o.real("rate");
  auto e = std::make_unique<FlockParallelEmulator>(config);
  e->set_bird_silent(o.integer("silent-bird"), true);
  return e;
}

// `ports`: the master line, then one per bird.
std::string parallel_line(const dulo_ConfigArgs &o, const std::string &name,
                          const std::string &ports) {
  // The slave part keeps its leading blank: "m a b" gives master "m" and slaves " a b", so the
  // line reads "... 3 m 115200 0 a b". The baud rate and quaternion inversion are fixed.
  const size_t blank = ports.find(' ');
  const std::string master = ports.substr(0, blank);
  const std::string slaves = blank == std::string::npos ? "" : ports.substr(blank);
  return "dulo_Tracker_Flock_Parallel " + name + " " + std::to_string(o.integer("birds")) + " " +
         master + " 115200 0" + slaves + "\n";
}

EmulatorRegistration parallel_emulator(
    "flock-parallel", "Flock of Birds with a line per bird: birds circling",
    "dulo_Tracker_Flock_Parallel",
    {{dulo_arg_int("birds", 1, kMaxBirds).or_default("3"), "birds, each on a line of its own"},
     {dulo_arg_double("rate").or_default("50"), "records per second and bird, 0.1-1000"},
     {dulo_arg_int("silent-bird", -1, kMaxBirds - 1).or_default("-1"),
      "a bird whose line sends nothing (-1: none)"}},
    make_parallel, parallel_line);

// Bird b circles at a height of 4 + 2b inches, 6 inches around (12, 0); a
// word steps 4 * 144 / 32768 inches with the transmitter.
std::string birds_circle(ClientRecorder &records) {
  // 0.04 inch in metres, a little more than two position steps of 4 * 144 / 32768 = about 0.0176
  // inch.
  const double tolerance = 0.04 * 0.0254;
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    // The row runs three birds, so only sensors 0 to 2 are expected; this check also keeps the
    // seen[] indexing below in range.
    if (p.sensor_index < 0 || p.sensor_index > 2) return "a pose of an unknown sensor";
    if (std::fabs(p.position[2] - (4 + 2 * p.sensor_index) * 0.0254) > tolerance) {
      return "a pose off its height";
    }
    const double r = std::hypot(p.position[0] - 12 * 0.0254, p.position[1]);
    // The radius combines two quantised coordinates, hence twice the tolerance.
    if (std::fabs(r - 6 * 0.0254) > 2 * tolerance) return "a pose off its circle";
  }
  bool seen[3] = {false, false, false};
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) seen[p.sensor_index] = true;
  if (!seen[0] || !seen[1] || !seen[2]) return "a bird never reported";
  return "";
}

// Runs the emulator with three birds at 100 records per second and checks Tracker0's poses with
// birds_circle.
EndToEndRegistration parallel_row({
    "FlockParallelBirdsAsOneTracker",
    "flock-parallel",
    {"--birds", "3", "--rate", "100"},
    "Tracker0",
    "",
    {{"Tracker0", kTrackerRecords, 30}},
    birds_circle,
    "",
});

}  // namespace

}  // namespace dulo_emu
