/*
 * Streams TNG-3 frames for tests and dulo_emulate, and registers that stream with an end-to-end
 * check. Each time it is due, on_tick fills the eight channels and the digital byte, queues one
 * encoded frame, flips the sync byte and moves the deadline on. The values are a ramp made from
 * the frame count until any setter sets fixed_, and fixed_ is never cleared. The setters and
 * frames() take mu_ before they touch that state.
 */
#include "drivers/input_boxes/tng3/tng3_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_tng3;

// A period of zero or less falls back to 10 ms. next_ starts at now, so the first tick already
// sends a frame.
Tng3Emulator::Tng3Emulator(const Tng3Config &config, std::unique_ptr<Transport> transport)
    : Emulator("tng3", kFirstSync, std::move(transport)),
      period_ms_(config.period_ms > 0 ? config.period_ms : 10),
      next_(Clock::now()) {}

void Tng3Emulator::set_analog(int channel, int value) {
  std::lock_guard<std::mutex> lock(mu_);
  // This also freezes the digital byte, which keeps whatever it last held (0xFF if never set).
  fixed_ = true;
  // The cast keeps the low 8 bits, so 300 becomes 44. A channel outside 0 ... 7 is ignored.
  if (channel >= 0 && channel < kMaxChannels) analog_[channel] = static_cast<uint8_t>(value);
}

void Tng3Emulator::set_digital(int byte) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_ = true;
  digital_ = static_cast<uint8_t>(byte);
}

void Tng3Emulator::skip_alternation() {
  std::lock_guard<std::mutex> lock(mu_);
  // The frame after this repeats the previous frame's sync byte, and the frames after it alternate
  // from there.
  sync_ = complement(sync_);
}

void Tng3Emulator::send_bytes(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // The bytes are queued raw, without a sync byte or framing, so a test can send partial or
  // malformed frames.
  queue(FrameKind::kData, bytes);
}

long Tng3Emulator::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

double Tng3Emulator::on_tick(Clock::time_point now) {
  if (now >= next_) {
    if (!fixed_) {
      // Channel i reads frames_ * (i + 1) mod 256. At frame 10, channel 2 reads 30; at frame 100
      // it reads 300 mod 256 = 44.
      for (int i = 0; i < kMaxChannels; ++i) analog_[i] = static_cast<uint8_t>(frames_ * (i + 1));
      // (frames_ / 16) % 4 steps 0 to 3 every 16 frames, giving 0xFF, 0xFE, 0xFD, 0xFC. Active
      // low, this presses button 0, then button 1, then both, so only buttons 0 and 1 ever go
      // down.
      digital_ = static_cast<uint8_t>(0xFF - (frames_ / 16) % 4);
    }
    ++frames_;
    // The frame is counted and the sync byte flipped even when a backlog of 4096 or more drops the
    // frame, so later frames keep the alternation.
    if (driver_backlog() < 4096) queue(FrameKind::kData, encode_frame(sync_, analog_, digital_));
    sync_ = complement(sync_);
    next_ += std::chrono::milliseconds(period_ms_);
    // If the schedule has fallen a whole period behind, it restarts from now instead of sending a
    // burst of catch-up frames.
    if (next_ <= now) next_ = now + std::chrono::milliseconds(period_ms_);
  }
  // The milliseconds left until the next frame is due.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "tng3" and its end-to-end row.

namespace {

EmulatorRegistration tng3_emulator(
    "tng3", "TNG-3 box: 100 frames a second, channels ramping, inputs counting",
    "dulo_Tng3",
    {{dulo_arg_int("buttons", 0, kMaxButtons).or_default("8"), "buttons"},
     {dulo_arg_int("channels", 0, kMaxChannels).or_default("8"), "analog channels"}},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      // The configured counts only shape the driver's line; the emulator always streams all eight
      // channels.
      return std::make_unique<Tng3Emulator>(Tng3Config{});
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      return "dulo_Tng3 " + name + " " + port + " 19200 " + std::to_string(o.integer("buttons")) +
             " " + std::to_string(o.integer("channels")) + "\n";
    });

std::string tng3_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Tng0"].analogs) {
    // Every analog report from Tng0 must carry eight channels, each within 0 ... 255.
    if (a.channel_count != 8) return "an analog report without eight channels";
    for (int i = 0; i < 8; ++i) {
      if (a.values[i] < 0 || a.values[i] > 255) return "a channel out of 0 ... 255";
    }
  }
  for (const _dulo_BUTTONCB &b : records["Tng0"].buttons) {
    // The ramp only ever presses buttons 0 and 1.
    if (b.button_index > 1) return "a button the emulator never pressed";
  }
  return "";
}

EndToEndRegistration tng3_row({
    "Tng3ChannelsAndButtons",
    "tng3",
    {},
    "Tng0",
    "",
    {{"Tng0", kAnalogRecords, 20}, {"Tng0", kButtonRecords, 1}},
    tng3_values,
    "dulo_Tng3 found",
});

}  // namespace

}  // namespace dulo_emu
