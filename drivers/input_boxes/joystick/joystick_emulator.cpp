/*
 * Plays a two-byte joystick box on a transport. Test-thread setters change the readings, buttons
 * and answer length under mu_. handle_input answers "r" with seven channel pairs and a button
 * pair, cut when an answer length is set, and "j" turns the stream on. on_tick then queues one
 * pair per period, cycling channels 0 to 6 and then the buttons, and returns the milliseconds
 * until it next wants to run. The registrations below let dulo_emulate start the box and run it
 * end to end against dulo_Joystick.
 */
#include "drivers/input_boxes/joystick/joystick_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_joystick;

JoystickEmulator::JoystickEmulator(const JoystickConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("joystick", 0x00, std::move(transport)), period_ms_(config.period_ms), next_(Clock::now()) {
  // Every channel starts at 512 until a test changes it.
  for (int &r : raw_) r = 512;
}

void JoystickEmulator::set_raw(int channel, int raw) {
  std::lock_guard<std::mutex> lock(mu_);
  // An out-of-range channel is ignored, and the reading is masked to 10 bits, so 1024 becomes 0.
  if (channel >= 0 && channel < kChannels) raw_[channel] = raw & 1023;
}

void JoystickEmulator::set_buttons(bool b0, bool b1) {
  std::lock_guard<std::mutex> lock(mu_);
  buttons_[0] = b0;
  buttons_[1] = b1;
}

void JoystickEmulator::send_bytes(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

void JoystickEmulator::set_reset_answer_length(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_length_ = n;
}

bool JoystickEmulator::streaming() const {
  std::lock_guard<std::mutex> lock(mu_);
  return streaming_;
}

void JoystickEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (c == 'r') {
      // Stopping the stream keeps the answer from being interleaved with streamed pairs.
      streaming_ = false;
      std::string set;
      for (int i = 0; i < kChannels; ++i) set += encode_pair(i, raw_[i]);
      set += encode_buttons(buttons_[0], buttons_[1]);
      // With -1, or any length of 16 or more, the whole answer is sent. With 12, the last two
      // pairs are dropped.
      if (answer_length_ >= 0 && answer_length_ < static_cast<int>(set.size())) {
        set.resize(static_cast<size_t>(answer_length_));
      }
      queue(FrameKind::kAnswer, set);
    } else if (c == 'j') {
      streaming_ = true;
      // Setting next_ to now makes the first pair go out on the next tick.
      next_ = Clock::now();
    }
  }
}

double JoystickEmulator::on_tick(Clock::time_point now) {
  // When not streaming, the emulator asks to be called again in 20 ms.
  if (!streaming_ || period_ms_ <= 0) return 20;
  if (now >= next_) {
    // While the driver is 4096 or more bytes behind, the pair is skipped, but the index still
    // advances.
    if (driver_backlog() < 4096) {
      queue(FrameKind::kData, next_index_ < kChannels ? encode_pair(next_index_, raw_[next_index_])
                                                      : encode_buttons(buttons_[0], buttons_[1]));
    }
    next_index_ = (next_index_ + 1) % (kChannels + 1);
    next_ += std::chrono::milliseconds(period_ms_);
    // After falling behind, the schedule restarts from now instead of sending a burst of late
    // pairs.
    if (next_ <= now) next_ = now + std::chrono::milliseconds(period_ms_);
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "joystick" and its end-to-end row.

namespace {

EmulatorRegistration joystick_emulator(
    "joystick", "two-byte joystick box: 16 bytes on \"r\", a pair every 20 ms after \"j\"",
    "dulo_Joystick", {},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<JoystickEmulator>(JoystickConfig{});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The end-to-end run uses 9600 baud and a 10 Hz periodic report.
      return "dulo_Joystick " + name + " " + port + " 9600 10\n";
    });

std::string joystick_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Joy0"].analogs) {
    if (a.channel_count != kChannels) return "an analog report without seven channels";
    for (int i = 0; i < a.channel_count; ++i) {
      // With every reading at 512, each channel reads 0: channel 0 rests at 512 by rule, and the
      // others take 512 from the reset answer.
      if (a.values[i] != 0) return "a channel off its rest position";
    }
  }
  return "";
}

EndToEndRegistration joystick_row({
    "JoystickPairsAndPeriodicReport",
    "joystick",
    {},
    "Joy0",
    "",
    {{"Joy0", kAnalogRecords, 5}},
    joystick_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
