/*
 * Plays the box behind a transport. press, release, turn and send_bytes queue data frames under
 * mu_. handle_input parses what the driver writes one byte at a time, counting resets, enable
 * commands and lamp patterns, and the getters read those counts under the same lock. A multi-byte
 * command is gathered in command_ until command_length_ bytes have come. In demo mode on_tick
 * sends one button byte and one knob event every 100 ms.
 */
#include "drivers/input_boxes/sgibox/sgibox_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_sgibox;

// next_ starts at construction time, so the first demo tick fires at once.
SGIBoxEmulator::SGIBoxEmulator(const SGIBoxConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("sgibox", kReset, std::move(transport)), demo_(config.demo), next_(Clock::now()) {}

void SGIBoxEmulator::press(int button) {
  std::lock_guard<std::mutex> lock(mu_);
  // A press is a single byte in its bank's press range.
  queue(FrameKind::kData, std::string(1, static_cast<char>(encode_button(button, true))));
}

void SGIBoxEmulator::release(int button) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, std::string(1, static_cast<char>(encode_button(button, false))));
}

void SGIBoxEmulator::turn(int knob, int16_t position) {
  std::lock_guard<std::mutex> lock(mu_);
  // Opcode and position go out in one frame, so they reach the driver within its 10 ms knob
  // window.
  queue(FrameKind::kData, encode_knob(knob, position));
}

// Raw bytes, used to send surprises the driver must answer with a reset.
void SGIBoxEmulator::send_bytes(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

std::array<uint8_t, 4> SGIBoxEmulator::lamps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lamps_;
}

long SGIBoxEmulator::lamp_patterns() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lamp_patterns_;
}

long SGIBoxEmulator::resets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resets_;
}

long SGIBoxEmulator::enables() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enables_;
}

void SGIBoxEmulator::handle_input(const std::string &bytes) {
  for (char ch : bytes) {
    const uint8_t c = static_cast<uint8_t>(ch);
    // While a command is being gathered, every byte counts toward it whatever its value. An 0x20
    // inside a lamp pattern is therefore never taken as a reset.
    if (command_length_ > 0) {
      command_.push_back(ch);
      if (command_.size() < command_length_) continue;
      const uint8_t kind = static_cast<uint8_t>(command_[0]);
      // Every other gathered command (0x50, 0x71, 0x73) counts as one enable.
      if (kind == kLampCommand) {
        for (int i = 0; i < 4; ++i) lamps_[i] = static_cast<uint8_t>(command_[1 + i]);
        ++lamp_patterns_;
      } else {
        ++enables_;
      }
      command_.clear();
      command_length_ = 0;
      continue;
    }
    switch (c) {
      case kReset:
        ++resets_;
        // Each reset byte gets its own answer, so the driver's two reset bytes get two.
        queue(FrameKind::kAnswer, std::string(1, static_cast<char>(kReset)));
        break;
      case 0x50:
        // 0x50 and two argument bytes.
        command_length_ = 3;
        command_.assign(1, ch);
        break;
      case 0x71:
      case 0x73:
      case kLampCommand:
        // Opcode and four argument bytes.
        command_length_ = 5;
        command_.assign(1, ch);
        break;
      // Any other byte outside a command is ignored.
      default:
        break;
    }
  }
}

// Returns the milliseconds until the next tick, or -1 when not in demo mode.
double SGIBoxEmulator::on_tick(Clock::time_point now) {
  if (!demo_) return -1;
  if (now >= next_) {
    ++ticks_;
    const int button = static_cast<int>((ticks_ / 2) % kButtons);
    queue(FrameKind::kData, std::string(1, static_cast<char>(encode_button(button, ticks_ % 2 == 1))));
    queue(FrameKind::kData, encode_knob(static_cast<int>(ticks_ % kKnobs),
                                        static_cast<int16_t>((ticks_ * 37) % 800 - 400)));
    next_ = now + std::chrono::milliseconds(100);
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "sgibox" and its end-to-end row.

namespace {

EmulatorRegistration sgibox_emulator(
    "sgibox", "SGI button and dial box: buttons pressed in turn, knobs turning",
    "dulo_raw_SGIBox", {},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<SGIBoxEmulator>(SGIBoxConfig{true});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_raw_SGIBox " + name + " " + port + "\n";
    });

// Fails when a recorded dial index is outside 0..7 or an analog value leaves ±0.5. An empty string
// means the records pass.
std::string sgibox_values(ClientRecorder &records) {
  for (const _dulo_DIALCB &d : records["SGI0"].dials) {
    if (d.dial_index < 0 || d.dial_index >= kKnobs) return "a dial beyond the eight knobs";
  }
  for (const _dulo_ANALOGCB &a : records["SGI0"].analogs) {
    for (int i = 0; i < a.channel_count; ++i) {
      if (a.values[i] < -0.5 || a.values[i] > 0.5) return "a knob value outside its window";
    }
  }
  return "";
}

EndToEndRegistration sgibox_row({
    "SGIBoxButtonsAndDials",
    "sgibox",
    {},
    "SGI0",
    "",
    {{"SGI0", kButtonRecords, 2}, {"SGI0", kDialRecords, 2}, {"SGI0", kAnalogRecords, 2}},
    sgibox_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
