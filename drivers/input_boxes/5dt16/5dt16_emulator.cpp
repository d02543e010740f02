/*
 * Emulates the 16-sensor glove. The constructor can queue an information packet. on_tick, given
 * the current time, holds the data stream back until the driver has drained that packet, then
 * queues one data packet per period and returns the milliseconds until the next. The test hooks
 * lock mu_ to pin sensors, inject an information packet or raw bytes, or count packets. A
 * registration offers the emulator by name with a period option, and an end-to-end row checks the
 * glove's analog reports and the button server's buttons.
 */
#include "drivers/input_boxes/5dt16/5dt16_emulator.h"

#include <cmath>
#include <string>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_fivedt16;

namespace {

Info emulated_info() {
  Info info;
  info.major = 1;
  info.minor = 3;
  info.right = true;
  info.wired = true;
  return info;
}

}  // namespace

FiveDt16Emulator::FiveDt16Emulator(const FiveDt16Config &config, std::unique_ptr<Transport> transport)
    : Emulator("5dt16", '<', std::move(transport)),
      config_(config),
      start_(Clock::now()),
      next_(Clock::now()) {
  std::lock_guard<std::mutex> lock(mu_);
  if (config_.send_info) {
    queue(FrameKind::kAnswer, info_packet(emulated_info()));
    info_sent_ = true;
  }
}

void FiveDt16Emulator::set_sensor(int index, uint16_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  // An index outside 0..15 is ignored.
  if (index < 0 || index >= kSensors) return;
  sensors_[index] = value;
  // A pinned sensor keeps this value; the waves in on_tick no longer move it.
  fixed_[index] = true;
}

void FiveDt16Emulator::announce() {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kAnswer, info_packet(emulated_info()));
}

void FiveDt16Emulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

long FiveDt16Emulator::packets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return packets_;
}

double FiveDt16Emulator::on_tick(Clock::time_point now) {
  if (!config_.send_info) {
    streaming_ = true;
  } else if (!info_sent_) {
    queue(FrameKind::kAnswer, info_packet(emulated_info()));
    info_sent_ = true;
    return 5;
  }
  if (!streaming_) {
    // The stream starts once the driver has taken the information packet.
    if (driver_backlog() != 0) return 5;
    streaming_ = true;
    // The first data packet goes out on this same tick.
    next_ = now;
  }
  if (now >= next_) {
    const double t = std::chrono::duration<double>(now - start_).count();
    for (int i = 0; i < kSensors; ++i) {
      // An unpinned sensor i follows 2000 + 1500·sin(t·(0.5 + 0.1·i)), so every value lies in
      // 500..3500, the range glove_values checks. Sensor 0 moves at 0.5 rad/s and sensor 15 at 2.0
      // rad/s.
      if (!fixed_[i]) sensors_[i] = static_cast<uint16_t>(std::lround(2000 + 1500 * std::sin(t * (0.5 + 0.1 * i))));
    }
    ++packets_;
    queue(FrameKind::kData, data_packet(sensors_));
    next_ = now + std::chrono::milliseconds(config_.period_ms);
  }
  // Always positive here: next_ is either still ahead or was just set a period past now.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

namespace {

EmulatorRegistration fivedt16_emulator(
    "5dt16", "16-sensor 5DT glove: an information packet, then data packets", "dulo_5dt16",
    {{dulo_arg_int("period", 1, 1000).or_default("20"), "ms between data packets"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      FiveDt16Config config;
      config.period_ms = o.integer("period");
      return std::make_unique<FiveDt16Emulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver's configuration line for the port the emulator serves.
      return "dulo_5dt16 " + name + " " + port + " 19200\n";
    });

// Sensors between 500 and 3500; the buttons at threshold 2000 go both ways.
std::string glove_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Glove16"].analogs) {
    // Sixteen sensors plus channel 16 make seventeen channels.
    if (a.channel_count != kChannels) return "an analog report without seventeen channels";
    // A report sent before the first data packet (a client's ping answered
    // early) carries the zeros the glove starts with.
    bool all_zero = true;
    for (int i = 0; i < kSensors; ++i) all_zero = all_zero && a.values[i] == 0;
    if (all_zero) continue;
    for (int i = 0; i < kSensors; ++i) {
      if (!(a.values[i] >= 500 && a.values[i] <= 3500)) {
        return "sensor " + std::to_string(i) + " out of range: " + std::to_string(a.values[i]);
      }
    }
    if (a.values[16] != 0) return "channel 16 is not 0";
  }
  for (const _dulo_BUTTONCB &b : records["Bend0"].buttons) {
    if (b.button_index < 0 || b.button_index >= 16) return "a button beyond sixteen";
  }
  return "";
}

// Threshold 2000 sits in the middle of the 500..3500 waves, so every button is pressed and
// released during the run.
EndToEndRegistration fivedt16_row({
    "FiveDt16GloveAndButtons",
    "5dt16",
    {},
    "Glove16",
    "dulo_Button_5DT_Server Bend0 Glove16 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 "
    "2000 2000 2000 2000 2000\n",
    {{"Glove16", kAnalogRecords, 5}, {"Bend0", kButtonRecords, 1}},
    glove_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
