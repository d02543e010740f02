/*
 * Emulates a Spaceball for tests and end-to-end runs. Bytes the driver writes arrive in
 * handle_input, which counts each whole initialisation string and turns streaming on; from then on
 * on_tick queues a ball packet every period and tells the caller how many milliseconds remain
 * until the next one. The public setters take mu_ and either store state for later ball packets or
 * queue a packet at once. The registrations below make the emulator selectable by name, produce
 * the matching driver configuration line, and check that Ball0's analog reports are well formed.
 */
#include "drivers/input_boxes/spaceball/spaceball_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_spaceball;

// A period of zero or less falls back to 20 ms; next_ starts at now, so the first tick after
// streaming begins sends a packet at once.
SpaceballEmulator::SpaceballEmulator(const SpaceballConfig &config,
                                     std::unique_ptr<Transport> transport)
    : Emulator("spaceball", 'D', std::move(transport)),
      period_ms_(config.period_ms > 0 ? config.period_ms : 20),
      start_(Clock::now()),
      next_(Clock::now()) {}

void SpaceballEmulator::set_axis_raw(int axis, int16_t raw) {
  std::lock_guard<std::mutex> lock(mu_);
  // An out-of-range axis is ignored rather than written.
  if (axis < 0 || axis >= kChannels) return;
  axes_[axis] = raw;
  // Once fixed, an axis is no longer overwritten by the sine wave in on_tick.
  axis_fixed_[axis] = true;
}

void SpaceballEmulator::set_button(int index, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index < 0 || index >= kButtons) return;
  buttons_[index] = pressed ? 1 : 0;
  // A '.' packet carries all twelve buttons, so every change resends the whole state; before
  // streaming starts, changes are only stored.
  if (streaming_) queue(FrameKind::kData, encode_dot_keys(buttons_));
}

void SpaceballEmulator::send_old_keys(uint8_t k1, uint8_t k2) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, encode_old_keys(k1, k2));
}

void SpaceballEmulator::announce_reset() {
  std::lock_guard<std::mutex> lock(mu_);
  // Stops ball packets until the driver sends the initialisation string again, which sets
  // streaming_ in handle_input.
  streaming_ = false;
  queue(FrameKind::kAnswer, banner());
}

void SpaceballEmulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

int SpaceballEmulator::inits() const {
  std::lock_guard<std::mutex> lock(mu_);
  return inits_;
}

void SpaceballEmulator::handle_input(const std::string &bytes) {
  input_ += bytes;
  const std::string init(kInitString, kInitLength);
  size_t at;
  // Loops so that several strings arriving in one chunk are each counted; each erase also drops
  // any stray bytes before the match.
  while ((at = input_.find(init)) != std::string::npos) {
    input_.erase(0, at + init.size());
    ++inits_;
    streaming_ = true;
    // Makes the next tick send a ball packet at once instead of waiting out the period.
    next_ = Clock::now();
  }
  // Keeps the buffer bounded: past 132 bytes with no whole string, only the last 33 stay, which
  // still holds any partial string (at most 32 bytes) at the tail.
  if (input_.size() > 4 * kInitLength) input_.erase(0, input_.size() - kInitLength);
}

double SpaceballEmulator::on_tick(Clock::time_point now) {
  if (!streaming_) return -1;
  if (now >= next_) {
    const double t = std::chrono::duration<double>(now - start_).count();
    for (int i = 0; i < kChannels; ++i) {
      if (!axis_fixed_[i]) {
        // Axis i runs at 0.5 + 0.2·i rad/s with amplitude 8000 counts, about ±0.244 after the
        // driver divides by 32768.
        axes_[i] = static_cast<int16_t>(std::lround(8000 * std::sin(t * (0.5 + 0.2 * i))));
      }
    }
    queue(FrameKind::kData, encode_ball(axes_));
    next_ = now + std::chrono::milliseconds(period_ms_);
  }
  // Milliseconds until next_; when no packet was due, this is the time still left from the earlier
  // schedule.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

namespace {

EmulatorRegistration spaceball_emulator(
    "spaceball", "Spaceball six-axis controller: ball packets with sine-wave axes", "dulo_Spaceball",
    {{dulo_arg_int("period", 1, 1000).or_default("20"), "ms between ball packets"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      SpaceballConfig config;
      config.period_ms = o.integer("period");
      return std::make_unique<SpaceballEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The same three-field line that dulo_Spaceball's configuration takes, always at 9600 baud.
      return "dulo_Spaceball " + name + " " + port + " 9600\n";
    });

std::string ball_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Ball0"].analogs) {
    if (a.channel_count != kChannels) return "an analog report without six channels";
    for (int i = 0; i < a.channel_count; ++i) {
      // Written as a negated range test so that a NaN value fails too, since every comparison with
      // NaN is false.
      if (!(a.values[i] >= -1 && a.values[i] <= 1)) return "an axis out of range";
    }
  }
  return "";
}

EndToEndRegistration spaceball_row({
    "SpaceballAxes",
    "spaceball",
    {},
    "Ball0",
    "",
    {{"Ball0", kAnalogRecords, 5}},
    ball_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
