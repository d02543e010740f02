/*
 * Plays the inertia mouse for tests and the emulator tool, and ignores anything the driver sends.
 * When a period has passed, on_tick first sends a button record if the buttons differ from those
 * last sent. It then sends a 'D' record of six fields whose channel order rotates and whose
 * readings follow sine waves. set_buttons fixes the buttons and stops the automatic toggling, and
 * send_bytes injects raw bytes. A period of 0 or less sends only button changes.
 */
#include "drivers/input_boxes/inertiamouse/inertiamouse_emulator.h"

#include <cmath>
#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_inertia;

InertiaMouseEmulator::InertiaMouseEmulator(const InertiaMouseConfig &config,
                                           std::unique_ptr<Transport> transport)
    : Emulator("inertiamouse", 'D', std::move(transport)), period_ms_(config.period_ms), next_(Clock::now()) {}

void InertiaMouseEmulator::set_buttons(bool b0, bool b1) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_ = true;
  buttons_[0] = b0;
  buttons_[1] = b1;
}

void InertiaMouseEmulator::send_bytes(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

long InertiaMouseEmulator::records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

double InertiaMouseEmulator::on_tick(Clock::time_point now) {
  // With a non-positive period there are no data records, and the tick asks to run again in 10 ms.
  if (period_ms_ <= 0) {
    // Button changes still go out.
    if (buttons_[0] != sent_[0] || buttons_[1] != sent_[1]) {
      queue(FrameKind::kData, encode_button_record(buttons_[0], buttons_[1]));
      sent_[0] = buttons_[0];
      sent_[1] = buttons_[1];
    }
    return 10;
  }
  if (now >= next_) {
    ++records_;
    // Button 0 toggles every 50 records: it is down for records 50...99, 150...199 and so on.
    if (!fixed_) buttons_[0] = (records_ / 50) % 2 == 1;
    if (buttons_[0] != sent_[0] || buttons_[1] != sent_[1]) {
      queue(FrameKind::kData, encode_button_record(buttons_[0], buttons_[1]));
      sent_[0] = buttons_[0];
      sent_[1] = buttons_[1];
    }
    std::string record = "D";
    for (int k = 0; k < kFields; ++k) {
      // The channel order rotates by one each record, so record 1 sends channels 1, 2, 3, 4, 5, 0.
      const int channel = static_cast<int>((k + records_) % kFields);
      // raw stays within 56...456, so field_input gives about -0.78...0.78. Each channel's wave
      // has its own frequency.
      const int raw = 256 + static_cast<int>(200 * std::sin(records_ * 0.1 * (channel + 1)));
      record += encode_field(channel, raw);
    }
    record += '\n';
    // While driver_backlog() is 4096 or more, the data record is dropped, not delayed, but button
    // records still go out.
    if (driver_backlog() < 4096) queue(FrameKind::kData, record);
    next_ += std::chrono::milliseconds(period_ms_);
    // Advancing from the old deadline keeps a steady rate; if that time is already past after a
    // stall, the schedule restarts from now instead of sending a burst.
    if (next_ <= now) next_ = now + std::chrono::milliseconds(period_ms_);
  }
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "inertiamouse" and its end-to-end row.

namespace {

EmulatorRegistration inertiamouse_emulator(
    "inertiamouse", "inertia mouse: data records 50 a second, button 0 held every other second",
    "dulo_inertiamouse", {},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<InertiaMouseEmulator>(InertiaMouseConfig{});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver line always uses 115200 baud.
      return "dulo_inertiamouse " + name + " " + port + " 115200\n";
    });

// Passes when every analog report has six channels and the passed-through channels 4 and 5 stay
// within -1...3.
std::string inertia_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Inertia0"].analogs) {
    if (a.channel_count != kChannels) return "an analog report without six channels";
    for (int i = 4; i < 6; ++i) {
      if (a.values[i] < -1 || a.values[i] > 3) return "a passed-through channel out of range";
    }
  }
  return "";
}

EndToEndRegistration inertiamouse_row({
    "InertiaMouseRecords",
    "inertiamouse",
    {},
    "Inertia0",
    "",
    {{"Inertia0", kAnalogRecords, 10}},
    inertia_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
