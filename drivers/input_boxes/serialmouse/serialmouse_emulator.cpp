/*
 * Emulates a serial mouse by queuing one encoded button packet per period on its transport.
 * `on_tick` acts as the clock: while streaming is on, it sends a packet whenever `next_` comes due
 * and returns the milliseconds until the next one. The buttons follow a pattern derived from
 * `packets_` until `set_buttons` fixes them. The test-facing setters and `packets()` take `mu_`.
 * The registrations tie the "serialmouse" emulator to the driver's configuration line and to an
 * end-to-end check.
 */
#include "drivers/input_boxes/serialmouse/serialmouse_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_serialmouse;

// A `period_ms` of zero or less falls back to 50 ms. `next_` starts at now, so the first tick
// sends a packet at once.
SerialMouseEmulator::SerialMouseEmulator(const SerialMouseConfig &config,
                                         std::unique_ptr<Transport> transport)
    : Emulator("serialmouse", config.type == kMouseSystems ? 0x80 : 0xC0, std::move(transport)),
      type_(config.type),
      period_(std::chrono::milliseconds(config.period_ms > 0 ? config.period_ms : 50)),
      next_(Clock::now()) {}

void SerialMouseEmulator::set_buttons(const Buttons &b) {
  std::lock_guard<std::mutex> lock(mu_);
  buttons_ = b;
  fixed_ = true;
}

void SerialMouseEmulator::send_bytes(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

void SerialMouseEmulator::set_streaming(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  streaming_ = on;
}

long SerialMouseEmulator::packets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return packets_;
}

double SerialMouseEmulator::on_tick(Clock::time_point now) {
  // While streaming is off, nothing is sent, `packets_` does not advance, and the next tick comes
  // in 20 ms.
  if (!streaming_) return 20;
  if (now >= next_) {
    // The pattern changes every fourth packet: `packets_` 4 to 7 press left, 8 to 11 right, 12 to
    // 15 both, and 16 to 19 middle.
    if (!fixed_) {
      const long step = packets_ / 4;
      buttons_.left = step & 1;
      buttons_.right = (step >> 1) & 1;
      buttons_.middle = (step >> 2) & 1;
    }
    // This count includes a packet that the backlog check below drops.
    ++packets_;
    if (driver_backlog() < 4096) queue(FrameKind::kData, encode_packet(type_, buttons_));
    // Stepping by whole periods keeps the rate steady. A tick late enough that `next_` is still
    // not past now reschedules from now instead of sending a catch-up burst.
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "serialmouse" and its end-to-end row.

namespace {

// The type is limited to 0 or 1 and defaults to 0.
EmulatorRegistration serialmouse_emulator(
    "serialmouse", "serial mouse: buttons pressed and released in turn, 20 packets a second",
    "dulo_Button_SerialMouse",
    {{dulo_arg_int("type", 0, 1).or_default("0"),
      "0 five-byte packets with a sync byte, 1 three-byte 7-bit packets"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      SerialMouseConfig config;
      config.type = o.integer("type");
      return std::make_unique<SerialMouseEmulator>(config);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // The configuration line always uses 1200 baud.
      return "dulo_Button_SerialMouse " + name + " " + port + " 1200 " +
             std::to_string(o.integer("type")) + "\n";
    });

// An empty string means the check passed; any recorded button index outside 0 to 2 fails it.
std::string mouse_buttons(ClientRecorder &records) {
  for (const _dulo_BUTTONCB &b : records["Mouse0"].buttons) {
    if (b.button_index < 0 || b.button_index > 2) return "a button beyond the three";
  }
  return "";
}

EndToEndRegistration serialmouse_row({
    "SerialMouseButtons",
    "serialmouse",
    {"--type", "0"},
    "Mouse0",
    "",
    {{"Mouse0", kButtonRecords, 2}},
    mouse_buttons,
    "",
});

}  // namespace

}  // namespace dulo_emu
