/*
 * Emulates a 5DT glove for tests, answering the driver's commands and producing reports whose
 * finger bytes follow sine waves of time unless a test fixes them. handle_input turns incoming
 * command bytes into queued answers and reports, while on_tick emits timed reports while
 * streaming_ is set; both go through send_report, which fills bytes_ and counts reports. The
 * public setters and readers take mu_, so tests can change bytes or read counters from another
 * thread. Two registrations build a wired and a wireless glove with matching driver configuration
 * lines, and two end-to-end rows check the analog reports that result.
 */
#include "drivers/input_boxes/5dt/5dt_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_fivedt;

// A wireless glove streams from construction, since it never receives a "D"; next_ set to now
// makes the first tick send at once.
FiveDtEmulator::FiveDtEmulator(const FiveDtConfig &config, std::unique_ptr<Transport> transport)
    : Emulator(config.wireless ? "5dt-wireless" : "5dt", kHeader, std::move(transport)),
      config_(config),
      start_(Clock::now()),
      streaming_(config.wireless),
      next_(Clock::now()) {}

void FiveDtEmulator::set_byte(int index, uint8_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  // Indices outside 1 ... 8 are ignored; index 1 maps to bytes_[0], the first finger.
  if (index < 1 || index > 8) return;
  bytes_[index - 1] = value;
  fixed_[index - 1] = true;
}

void FiveDtEmulator::set_init_answer(char answer) {
  std::lock_guard<std::mutex> lock(mu_);
  init_answer_ = answer;
}

long FiveDtEmulator::reports() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reports_;
}

long FiveDtEmulator::polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

void FiveDtEmulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

void FiveDtEmulator::send_report() {
  const double t = std::chrono::duration<double>(Clock::now() - start_).count();
  // Bytes 1 ... 7 move with time: at t = 0 each is 60, and the whole range is 10 ... 110. Byte 8,
  // the spare, changes only through set_byte.
  for (int i = 0; i < 7; ++i) {
    // Finger bytes stay clear of the header value, which a wireless
    // receiver hunts for.
    if (!fixed_[i]) bytes_[i] = static_cast<uint8_t>(std::lround(60 + 50 * std::sin(t * (0.7 + 0.2 * i))));
  }
  ++reports_;
  // Wireless and ten-byte reports end in 0x01 for a right glove and 0x40 for a left one, the two
  // values capability_byte accepts.
  queue(FrameKind::kData,
        encode_report(bytes_, config_.wireless || config_.ten_bytes, config_.right ? 0x01 : 0x40));
}

void FiveDtEmulator::handle_input(const std::string &bytes) {
  if (config_.wireless) return;  // receive-only
  for (char c : bytes) {
    switch (c) {
      case 'A':
        // An init command stops any stream, so the identification answers are not mixed with
        // reports.
        streaming_ = false;
        queue(FrameKind::kAnswer, std::string(1, init_answer_));
        break;
      case 'G': {
        Info info;
        info.major = 2;
        info.minor = 1;
        info.right = config_.right;
        info.pitch_and_roll = true;
        info.name = "DG5 Ultra";
        queue(FrameKind::kAnswer, info_answer(info));
        break;
      }
      case 'D':
        streaming_ = true;
        // The first streamed report goes out on the next tick.
        next_ = Clock::now();
        break;
      case 'C':
        ++polls_;
        send_report();
        break;
      default:
        break;
    }
  }
}

double FiveDtEmulator::on_tick(Clock::time_point now) {
  if (!streaming_) return -1;
  if (now >= next_) {
    send_report();
    next_ = now + std::chrono::milliseconds(config_.period_ms);
  }
  // Returns the milliseconds until the next report; e.g. with period_ms 20 a tick that sends
  // returns 20, while -1 above means there is no timed work.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

namespace {

EmulatorRegistration fivedt_emulator(
    "5dt", "5DT data glove, wired: identification, then polled or streamed reports", "dulo_5dt",
    {{dulo_arg_int("mode", 1, 2).or_default("2"), "1 polled, 2 streaming"}},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<FiveDtEmulator>(FiveDtConfig{});
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // A wired glove at 19200 baud without ten-byte reports, in the mode the option chose.
      return "dulo_5dt " + name + " " + port + " 19200 " + std::to_string(o.integer("mode")) + " 0\n";
    });

EmulatorRegistration fivedt_wireless_emulator(
    "5dt-wireless", "5DT data glove, receive-only wireless: ten-byte reports unasked", "dulo_5dt",
    {},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      FiveDtConfig config;
      config.wireless = true;
      return std::make_unique<FiveDtEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The 9600 baud is what makes the driver treat the glove as wireless, and with it ten-byte
      // reports.
      return "dulo_5dt " + name + " " + port + " 9600 2 1\n";
    });

// Returns the first problem found in Glove0's analog reports, or an empty string when all pass;
// the negated range test also rejects NaN.
std::string finger_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Glove0"].analogs) {
    if (a.channel_count != kChannels) return "an analog report without eight channels";
    if (a.values[0] != 0) return "channel 0 is not 0";
    for (int i = 1; i <= 5; ++i) {
      if (!(a.values[i] >= 0 && a.values[i] <= 1)) return "a finger out of range";
    }
  }
  return "";
}

EndToEndRegistration fivedt_row({
    "FiveDtPolledGlove", "5dt", {"--mode", "1"}, "Glove0", "", {{"Glove0", kAnalogRecords, 5}},
    finger_values, "",
});

EndToEndRegistration fivedt_wireless_row({
    "FiveDtWirelessGlove", "5dt-wireless", {}, "Glove0", "", {{"Glove0", kAnalogRecords, 5}},
    finger_values, "",
});

}  // namespace

}  // namespace dulo_emu
