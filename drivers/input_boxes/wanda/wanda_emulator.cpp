/*
 * Plays a wand over its transport. The constructor queues the identification, the setters change
 * joystick and button state under mu_, and on_tick() turns that state into packets on a fixed
 * period once the driver has read the identification. The registrations offer it to the emulator
 * runner with a matching driver line, and check the driver's analog reports end to end.
 */
#include "drivers/input_boxes/wanda/wanda_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_wanda;

WandaEmulator::WandaEmulator(const WandaConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("wanda", 0x40, std::move(transport)),
      period_ms_(config.period_ms > 0 ? config.period_ms : 30),
      wander_(config.wander),
      next_(Clock::now()) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kAnswer, kIdentification);
}

void WandaEmulator::set_joystick(int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  wander_ = false;
  x_ = x;
  y_ = y;
}

void WandaEmulator::set_buttons(bool b0, bool b1, bool b2) {
  std::lock_guard<std::mutex> lock(mu_);
  buttons_[0] = b0;
  buttons_[1] = b1;
  buttons_[2] = b2;
}

void WandaEmulator::send_bytes(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

bool WandaEmulator::identification_read() const {
  std::lock_guard<std::mutex> lock(mu_);
  return id_read_;
}

double WandaEmulator::on_tick(Clock::time_point now) {
  // Polls every 5 ms until driver_backlog() reaches 0; next_ is pinned to now so packets start
  // without delay.
  if (!id_read_) {
    if (driver_backlog() == 0) id_read_ = true;
    next_ = now;
    return 5;
  }
  if (now >= next_) {
    ++ticks_;
    if (wander_) {
      // Pushed for a while, then let go (the driver centres it).
      const long phase = ticks_ % 40;
      // Phase 5 gives x -10, y 15. Phases 20 to 39 are centred, 600 ms at 30 ms a tick against the
      // driver's 0.2 s timeout, and button 0 is held on every other run of 40 ticks.
      x_ = phase < 20 ? static_cast<int>(phase * 2 - 20) : 0;
      y_ = phase < 20 ? static_cast<int>(20 - phase) : 0;
      buttons_[0] = (ticks_ / 40) % 2 == 1;
    }
    const bool changed = buttons_[0] != sent_buttons_[0] || buttons_[1] != sent_buttons_[1] ||
                         buttons_[2] != sent_buttons_[2];
    // Nothing goes out at centre without a button change, nor while 4096 or more bytes wait for
    // the driver.
    if ((x_ != 0 || y_ != 0 || changed) && driver_backlog() < 4096) {
      // The fourth byte follows while the middle button is held, and once more, as 0x00, on the
      // tick it is let go.
      const bool middle = buttons_[1] || sent_buttons_[1];
      queue(FrameKind::kData, encode_packet(x_, y_, buttons_[0], buttons_[1], buttons_[2], middle));
      for (int i = 0; i < 3; ++i) sent_buttons_[i] = buttons_[i];
    }
    next_ += std::chrono::milliseconds(period_ms_);
    // Having fallen a whole period behind, the schedule restarts from now instead of sending a
    // burst.
    if (next_ <= now) next_ = now + std::chrono::milliseconds(period_ms_);
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "wanda" and its end-to-end row.

namespace {

EmulatorRegistration wanda_emulator(
    "wanda", "Wanda wand: \"M3\", then the joystick pushed and let go, button 0 in turn",
    "dulo_Wanda", {},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<WandaEmulator>(WandaConfig{});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_Wanda " + name + " " + port + " 1200 60\n";
    });

// An empty result means pass: every report has two channels within [-1, 1] and at least one is
// exactly centred.
std::string wanda_values(ClientRecorder &records) {
  bool centred = false;
  for (const _dulo_ANALOGCB &a : records["Wand0"].analogs) {
    if (a.channel_count != 2) return "an analog report without two channels";
    for (int i = 0; i < 2; ++i) {
      if (a.values[i] < -1 || a.values[i] > 1) return "a joystick value out of range";
    }
    if (a.values[0] == 0 && a.values[1] == 0) centred = true;
  }
  return centred ? "" : "the joystick never came back to the centre";
}

EndToEndRegistration wanda_row({
    "WandaJoystickAndReturnToCentre",
    "wanda",
    {},
    "Wand0",
    "",
    {{"Wand0", kAnalogRecords, 25}},
    wanda_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
