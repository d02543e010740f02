/*
 * Stands in for the Orb on the line. Each 0x81 the driver writes is counted and answered with an
 * 0xFC answer frame. Once a reset has arrived and play is set, on_tick queues one event byte per
 * period. Tests can queue their own bytes through press(), rotate() and send_raw(), which all take
 * mu_. The registrations below build the emulator from a period option, write the driver's
 * configuration line at 9600 baud and check what clients received.
 */
#include "drivers/input_boxes/orb/orb_emulator.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_orb;

OrbEmulator::OrbEmulator(const OrbConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("orb", kResetAck, std::move(transport)), config_(config), next_(Clock::now()) {}

void OrbEmulator::press(int button, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  // button_code gives 0 for a button missing from the table, so pressing such a button queues
  // nothing.
  const uint8_t code = button_code(button, pressed);
  if (code != 0) queue(FrameKind::kData, std::string(1, static_cast<char>(code)));
}

void OrbEmulator::rotate(int rotation, int steps) {
  std::lock_guard<std::mutex> lock(mu_);
  // The direction comes from the sign of steps and the count from its absolute value: rotate(1,
  // -3) queues three copies of rotation 1's down code, and zero steps queues an empty string.
  const char code = static_cast<char>(rotation_code(rotation, steps > 0));
  queue(FrameKind::kData, std::string(static_cast<size_t>(std::abs(steps)), code));
}

void OrbEmulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

int OrbEmulator::resets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resets_;
}

void OrbEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    // Every 0x81 in the input counts, so two of them in one read get two answers.
    if (static_cast<uint8_t>(c) != kResetChar) continue;
    ++resets_;
    queue(FrameKind::kAnswer, std::string(1, static_cast<char>(kResetAck)));
  }
}

double OrbEmulator::on_tick(Clock::time_point now) {
  // Returns -1 instead of a delay while play is off or no reset has come yet.
  if (!config_.play || resets_ == 0) return -1;
  if (now >= next_) {
    ++events_;
    std::string e;
    // events_ is raised before the switch, so the cycle runs 1 up, 2 down, 3 button, 4 up, 5 up, 6
    // down: two steps up and one down of rotation 0 in every four events.
    switch (events_ % 4) {
      case 0:
      case 1:
        e.push_back(static_cast<char>(rotation_code(0, true)));
        break;
      case 2:
        e.push_back(static_cast<char>(rotation_code(0, false)));
        break;
      default:
        // Every fourth event is button (events_/8)%30, pressed when events_/4 is even: events 3
        // and 7 press and release button 0, and events 11 and 15 do the same for button 1.
        e.push_back(static_cast<char>(button_code(static_cast<int>((events_ / 8) % kButtons), (events_ / 4) % 2 == 0)));
        break;
    }
    queue(FrameKind::kData, e);
    next_ = now + std::chrono::milliseconds(config_.period_ms);
  }
  // The result is the milliseconds left until next_, which is a full period right after an event.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

namespace {

EmulatorRegistration orb_emulator(
    "orb", "Global Haptics Orb: a rotation turning and buttons pressed in turn",
    "dulo_GlobalHapticsOrb",
    {{dulo_arg_int("period", 1, 1000).or_default("50"), "ms between events"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      OrbConfig config;
      config.period_ms = o.integer("period");
      return std::make_unique<OrbEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_GlobalHapticsOrb " + name + " " + port + " 9600\n";
    });

// Each dial report carries one step of rotation 0.
std::string orb_values(ClientRecorder &records) {
  for (const _dulo_DIALCB &d : records["Orb0"].dials) {
    if (d.dial_index != 0) return "a dial other than rotation 0 turned";
    // Every dial report must be exactly one rotation-0 step of 1/15, in either direction.
    if (std::fabs(std::fabs(d.change) - 1.0 / 15) > 1e-12) return "a dial report is not one step";
  }
  for (const _dulo_ANALOGCB &a : records["Orb0"].analogs) {
    for (int i = 0; i < a.channel_count; ++i) {
      // The negated form also rejects a NaN value.
      if (!(a.values[i] >= -1 && a.values[i] <= 1)) return "an analog value out of range";
    }
  }
  return "";
}

EndToEndRegistration orb_row({
    "OrbDialsAndButtons", "orb", {"--period", "10"}, "Orb0", "",
    {{"Orb0", kDialRecords, 5}, {"Orb0", kButtonRecords, 1}, {"Orb0", kAnalogRecords, 3}},
    orb_values, "",
});

}  // namespace

}  // namespace dulo_emu
