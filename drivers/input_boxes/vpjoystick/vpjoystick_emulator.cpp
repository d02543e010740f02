/*
 * Streams joystick packets for tests and dulo_emulate. When a packet is due, on_tick sends one,
 * with the buttons stepping through a pattern until set_button fixes them. A period of 0 or less
 * sends nothing, leaving send_bytes as the only output. Both setters take mu_.
 */
#include "drivers/input_boxes/vpjoystick/vpjoystick_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_vpjoystick;

VPJoystickEmulator::VPJoystickEmulator(const VPJoystickConfig &config,
                                       std::unique_ptr<Transport> transport)
    : Emulator("vpjoystick", kSync, std::move(transport)),
      period_ms_(config.period_ms),
      next_(Clock::now()) {}

void VPJoystickEmulator::set_button(int index, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  // An out-of-range index is ignored and does not freeze the pattern.
  if (index < 0 || index >= kButtons) return;
  states_[index] = pressed ? 1 : 0;
  fixed_ = true;
}

void VPJoystickEmulator::send_bytes(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

double VPJoystickEmulator::on_tick(Clock::time_point now) {
  // No stream: -1 is returned in place of a delay.
  if (period_ms_ <= 0) return -1;
  if (now >= next_) {
    if (!fixed_) {
      // Button (packets_ / 4) % 8 is the one pressed, so each is held for four packets. Packets 0
      // ... 3 press button 0 and packets 4 ... 7 press button 1; at 50 ms each step lasts 200 ms.
      for (int i = 0; i < kButtons; ++i) states_[i] = ((packets_ / 4) % kButtons) == i ? 1 : 0;
    }
    ++packets_;
    // The packet is counted even when a backlog of 4096 or more drops it.
    if (driver_backlog() < 4096) queue(FrameKind::kData, encode_packet(states_));
    next_ += std::chrono::milliseconds(period_ms_);
    // If the schedule has fallen a whole period behind, it restarts from now instead of sending a
    // burst.
    if (next_ <= now) next_ = now + std::chrono::milliseconds(period_ms_);
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "vpjoystick" and its end-to-end row.

namespace {

EmulatorRegistration vpjoystick_emulator(
    "vpjoystick", "eight-button serial joystick: one button after another, 20 packets a second",
    "dulo_VPJoystick", {},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<VPJoystickEmulator>(VPJoystickConfig{});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver is configured at 9600 baud.
      return "dulo_VPJoystick " + name + " " + port + " 9600\n";
    });

std::string stick_buttons(ClientRecorder &records) {
  for (const _dulo_BUTTONCB &b : records["Stick0"].buttons) {
    // Every button report must name one of buttons 0 ... 7.
    if (b.button_index < 0 || b.button_index >= kButtons) return "a button beyond the eight";
  }
  return "";
}

EndToEndRegistration vpjoystick_row({
    "VPJoystickButtons",
    "vpjoystick",
    {},
    "Stick0",
    "",
    {{"Stick0", kButtonRecords, 3}},
    stick_buttons,
    "",
});

}  // namespace

}  // namespace dulo_emu
