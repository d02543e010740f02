/*
 * Emulates a joystick by writing js_event records into a transport, which is a FIFO named js0
 * unless one is given. On its first call, on_tick() sends the initial-state records. After that it
 * sends axis records every step_ms and a button record every press_ms, and it returns the
 * milliseconds until the nearer of the two deadlines. The registrations connect the emulator to
 * the emulate command and to an end-to-end check of the reports the driver builds from it.
 */
#include "drivers/linux_input/joylin/joylin_emulator.h"

#include <linux/joystick.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "drivers/linux_input/fifo_transport.h"
#include "emulators/registry.h"

namespace dulo_input {

// The time is given in milliseconds since the emulator started, and the value is cut to the
// record's signed 16 bits.
std::string js_record(unsigned type, unsigned number, int value, unsigned time_ms) {
  js_event e{};
  e.time = time_ms;
  e.value = static_cast<__s16>(value);
  e.type = static_cast<__u8>(type);
  e.number = static_cast<__u8>(number);
  return std::string(reinterpret_cast<const char *>(&e), sizeof e);
}

JoystickEmulator::JoystickEmulator(const JoystickConfig &config,
                                   std::unique_ptr<dulo_emu::Transport> transport)
    : Emulator("joylin", 0,
               transport != nullptr ? std::move(transport) : std::make_unique<FifoTransport>("js0")),
      config_(config),
      start_(dulo_emu::Clock::now()),
      next_step_(start_),
      next_press_(start_ + std::chrono::milliseconds(config.press_ms)) {}

double JoystickEmulator::on_tick(dulo_emu::Clock::time_point now) {
  const unsigned ms = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
  // Both buttons and both axes are announced first at 0 with the init flag, as the kernel does for
  // a newly opened device.
  if (!started_) {
    started_ = true;
    queue(dulo_emu::FrameKind::kData,
          js_record(JS_EVENT_BUTTON | JS_EVENT_INIT, 0, 0, ms) +
              js_record(JS_EVENT_BUTTON | JS_EVENT_INIT, 1, 0, ms) +
              js_record(JS_EVENT_AXIS | JS_EVENT_INIT, 0, 0, ms) +
              js_record(JS_EVENT_AXIS | JS_EVENT_INIT, 1, 0, ms));
  }
  if (now >= next_step_) {
    // The angle walks the circle in 100 steps. At step 25 it is pi/2, which gives 32767 on axis 0
    // and 0 on axis 1.
    const double angle = 2 * M_PI * static_cast<double>(steps_ % 100) / 100.0;
    queue(dulo_emu::FrameKind::kData,
          js_record(JS_EVENT_AXIS, 0, static_cast<int>(std::lround(32767 * std::sin(angle))), ms) +
              js_record(JS_EVENT_AXIS, 1, static_cast<int>(std::lround(32767 * std::cos(angle))), ms));
    ++steps_;
    // The next step is counted from now, not from the missed deadline, so a late tick pushes the
    // following steps back instead of bunching them together.
    next_step_ = now + std::chrono::milliseconds(config_.step_ms);
  }
  if (now >= next_press_) {
    // Button 0 down, button 1 down, button 0 up, button 1 up, ...
    const unsigned button = static_cast<unsigned>(presses_ % 2);
    // Presses 0 and 1 give state 1, and presses 2 and 3 give state 0. So presses_ 0..3 yields
    // button 0 down, button 1 down, button 0 up, button 1 up, and the pattern repeats.
    const int state = (presses_ / 2) % 2 == 0 ? 1 : 0;
    queue(dulo_emu::FrameKind::kData, js_record(JS_EVENT_BUTTON, button, state, ms));
    ++presses_;
    next_press_ = now + std::chrono::milliseconds(config_.press_ms);
  }
  const auto due = std::min(next_step_, next_press_);
  // The result is never negative: a deadline that has already passed asks for an immediate tick.
  return std::max(0.0, std::chrono::duration<double, std::milli>(due - now).count());
}

// ---- Registrations: dulo_emulate's "joylin" and its end-to-end row.

namespace {

dulo_emu::EmulatorRegistration joystick_emulator(
    "joylin", "a joystick with 2 axes and 2 buttons on a FIFO: axes swing, buttons press",
    "dulo_Joylin",
    {{dulo_arg_int("press-ms", 10, 60000).or_default("250"), "ms between button changes"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<dulo_emu::Emulator> {
      JoystickConfig config;
      config.press_ms = o.integer("press-ms");
      return std::make_unique<JoystickEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_Joylin " + name + " " + port + "\n";
    });

// Two channels within [-1, 1]; buttons 0 and 1 only.
std::string joystick_values(dulo_emu::ClientRecorder &records) {
  // The check returns a reason at the first report that breaks the rule. Empty text means every
  // record passed.
  const dulo_emu::DeviceRecords &r = records["Joystick0"];
  for (const _dulo_ANALOGCB &a : r.analogs) {
    if (a.channel_count != 2) return "an analog report without two channels";
    for (int i = 0; i < 2; ++i) {
      if (std::fabs(a.values[i]) > 1.0) return "an axis beyond [-1, 1]";
    }
  }
  for (const _dulo_BUTTONCB &b : r.buttons) {
    if (b.button > 1) return "a button other than 0 and 1";
  }
  return "";
}

// This row runs the emulator with --press-ms 50 and checks the analog and button records of
// Joystick0 with joystick_values.
dulo_emu::EndToEndRegistration joystick_row({
    "JoystickSwingsAndPresses",
    "joylin",
    {"--press-ms", "50"},
    "Joystick0",
    "",
    {{"Joystick0", dulo_emu::kAnalogRecords, 10}, {"Joystick0", dulo_emu::kButtonRecords, 2}},
    joystick_values,
    "",
});

}  // namespace

}  // namespace dulo_input
