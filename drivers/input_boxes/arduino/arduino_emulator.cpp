/*
 * Emulates the streaming Arduino. A decimal channel count ending in a line feed is a request: it
 * sets how many channels go in each line and starts streaming. While streaming, each tick due
 * sends one encoded line and sets the next due time period_ms_ later; channels not fixed by
 * set_value follow sine waves from 0 to 1023. Tests can also count requests and push raw bytes of
 * their own.
 */
#include "drivers/input_boxes/arduino/arduino_emulator.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_arduino;

ArduinoEmulator::ArduinoEmulator(const ArduinoConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("arduino", '\n', std::move(transport)),
      period_ms_(config.period_ms > 0 ? config.period_ms : 10),
      start_(Clock::now()),
      next_(Clock::now()) {}

void ArduinoEmulator::set_value(int channel, int value) {
  std::lock_guard<std::mutex> lock(mu_);
  if (channel < 0 || channel >= kMaxChannels) return;
  values_[channel] = value;
  fixed_[channel] = true;
}

int ArduinoEmulator::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ArduinoEmulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

void ArduinoEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (c != '\n') {
      // Only the first 8 characters of a request are kept.
      if (input_.size() < 8) input_ += c;
      continue;
    }
    const int n = std::atoi(input_.c_str());
    input_.clear();
    // atoi gives 0 for text that is not a number; the count is clamped, so "12" serves 8 channels
    // and "-3" serves none.
    channels_ = n < 0 ? 0 : (n > kMaxChannels ? kMaxChannels : n);
    ++requests_;
    streaming_ = true;
    // A request makes the next line due at once.
    next_ = Clock::now();
  }
}

double ArduinoEmulator::on_tick(Clock::time_point now) {
  if (!streaming_) return -1;
  if (now >= next_) {
    const double t = std::chrono::duration<double>(now - start_).count();
    for (int i = 0; i < kMaxChannels; ++i) {
      // Channel i turns at 0.5 + 0.3 * i radians per second; at t = 0 the value 511.5 rounds to
      // 512, and the full swing stays within 0 to 1023.
      if (!fixed_[i]) values_[i] = static_cast<int>(std::lround(511.5 + 511.5 * std::sin(t * (0.5 + 0.3 * i))));
    }
    queue(FrameKind::kData, encode_line(values_, channels_));
    next_ = now + std::chrono::milliseconds(period_ms_);
  }
  // Gives the milliseconds until the next line is due, or -1 while not streaming.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

namespace {

EmulatorRegistration arduino_emulator(
    "arduino", "Arduino streaming analog inputs as text lines (sine waves 0 to 1023)",
    "dulo_Streaming_Arduino",
    {{dulo_arg_int("channels", 1, kMaxChannels).or_default("4"), "analog inputs served"}},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      // The channels option goes only into the driver's configuration line; the emulator serves
      // whatever count the driver requests.
      return std::make_unique<ArduinoEmulator>(ArduinoConfig{});
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      return "dulo_Streaming_Arduino " + name + " " + port + " " +
             std::to_string(o.integer("channels")) + " 115200\n";
    });

// With --channels 4 each Board0 report must carry four values within the emulator's 0 to 1023
// range; an empty string means the row passed.
std::string board_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Board0"].analogs) {
    if (a.channel_count != 4) return "an analog report without four channels";
    for (int i = 0; i < 4; ++i) {
      if (!(a.values[i] >= 0 && a.values[i] <= 1023)) return "a value out of range";
    }
  }
  return "";
}

EndToEndRegistration arduino_row({
    "ArduinoLines", "arduino", {"--channels", "4"}, "Board0", "", {{"Board0", kAnalogRecords, 5}},
    board_values, "",
});

}  // namespace

}  // namespace dulo_emu
