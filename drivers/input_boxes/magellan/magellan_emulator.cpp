/*
 * Emulates a Magellan on a transport. handle_input collects incoming bytes into a line until each
 * carriage return, then echoes that line as an answer. The last command of either reset set starts
 * streaming. While streaming, on_tick queues an axis packet once per period and returns the
 * milliseconds until the next one, or -1 when not streaming. The test-facing setters lock mu_ and
 * change the axes, buttons or reset count that these two callbacks use.
 */
#include "drivers/input_boxes/magellan/magellan_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_magellan;

MagellanEmulator::MagellanEmulator(const MagellanConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("magellan", 'd', std::move(transport)),
      period_ms_(config.period_ms > 0 ? config.period_ms : 20),
      start_(Clock::now()),
      next_(Clock::now()) {
  // 0x8000 decodes to raw 0 after the driver subtracts 32768, so every axis starts at rest until
  // on_tick moves it or a test fixes it.
  for (uint16_t &a : axes_) a = 0x8000;
}

void MagellanEmulator::set_axis_raw(int axis, uint16_t raw) {
  std::lock_guard<std::mutex> lock(mu_);
  if (axis < 0 || axis >= kChannels) return;
  axes_[axis] = raw;
  axis_fixed_[axis] = true;
}

void MagellanEmulator::set_button(int index, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index < 0 || index >= kButtons) return;
  buttons_[index] = pressed ? 1 : 0;
  // A key packet carries all nine buttons and is sent only while streaming; before the first reset
  // completes, a press is stored silently and shows up in the next key packet.
  if (streaming_) queue(FrameKind::kData, encode_keys(buttons_));
}

void MagellanEmulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

int MagellanEmulator::resets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resets_;
}

void MagellanEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (c != '\r') {
      // Characters beyond 16 are dropped, so an overlong line is echoed cut short.
      if (line_.size() < 16) line_ += c;
      continue;
    }
    // "z" opens both reset sets; stopping the stream here keeps axis packets out of the echo the
    // driver is checking.
    if (line_ == "z") streaming_ = false;
    // Answering "bH" with "b" makes the ordinary set's echo equal reset_answer(false); every other
    // line, known or not, is echoed as received.
    queue(FrameKind::kAnswer, (line_ == "bH" ? std::string("b") : line_) + "\r");
    // "bH" ends the ordinary set and "q00" the alternative one; next_ = now makes the first axis
    // packet go out on the very next tick.
    if (line_ == "bH" || line_ == "q00") {
      ++resets_;
      streaming_ = true;
      next_ = Clock::now();
    }
    line_.clear();
  }
}

double MagellanEmulator::on_tick(Clock::time_point now) {
  if (!streaming_) return -1;
  if (now >= next_) {
    const double t = std::chrono::duration<double>(now - start_).count();
    for (int i = 0; i < kChannels; ++i) {
      if (!axis_fixed_[i]) {
        // Axis i swings by up to 3000 raw counts at 0.5 + 0.2*i rad/s; for example, axis 0 at t =
        // 1 s gives sin(0.5) ≈ 0.479, so about 1438 counts, raw 0x8000 + 1438, decoded ≈ 0.19.
        axes_[i] = static_cast<uint16_t>(0x8000 + std::lround(3000 * std::sin(t * (0.5 + 0.2 * i))));
      }
    }
    queue(FrameKind::kData, encode_axes(axes_));
    next_ = now + std::chrono::milliseconds(period_ms_);
  }
  // Right after sending this is exactly period_ms_; otherwise it is the time still left before the
  // next packet.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

namespace {

EmulatorRegistration magellan_emulator(
    "magellan", "Magellan six-axis controller: axis packets with sine-wave axes", "dulo_Magellan",
    {{dulo_arg_int("period", 1, 1000).or_default("20"), "ms between axis packets"},
     {dulo_arg_bool("alt_reset").or_default("0"), "serve with the alternative reset sequence"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      MagellanConfig config;
      // The argument spec keeps period within 1 to 1000, so the constructor's fallback to 20 only
      // matters for direct construction.
      config.period_ms = o.integer("period");
      return std::make_unique<MagellanEmulator>(config);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // Either flag value works, since handle_input finishes a reset on either set's last command.
      return "dulo_Magellan " + name + " " + port + " 9600 " + (o.flag("alt_reset") ? "1" : "0") + "\n";
    });

EndToEndRegistration magellan_row({
    "MagellanAxes",
    "magellan",
    {"--alt_reset", "1"},
    "Mag0",
    "",
    {{"Mag0", kAnalogRecords, 5}},
    nullptr,
    "",
});

}  // namespace

}  // namespace dulo_emu
