/*
 * Produces the emulated mouse's byte stream. on_tick is called with the current time and queues a
 * data frame whenever the step deadline or the click deadline has passed, then returns the
 * milliseconds left until the nearer of the two. A motion frame is one batch of REL_X, REL_Y,
 * sometimes REL_WHEEL, closed by SYN_REPORT; a click frame sets BTN_LEFT to pressed or released.
 * steps() and clicks() read their counters under mu_. The file also registers the emulator for
 * dulo_emulate, together with an end-to-end row that checks what a client of Mouse0 records.
 */
#include "drivers/linux_input/event_mouse/event_mouse_emulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "drivers/linux_input/fifo_transport.h"
#include "emulators/registry.h"

namespace dulo_input {

// The value-initialised record has a zero timestamp, so only type, code and value carry anything;
// the string is exactly sizeof(input_event) bytes, one whole record.
std::string event_record(unsigned type, unsigned code, int value) {
  input_event e{};
  e.type = static_cast<__u16>(type);
  e.code = static_cast<__u16>(code);
  e.value = value;
  return std::string(reinterpret_cast<const char *>(&e), sizeof e);
}

// A null transport means a FIFO named event-mouse. The first step is due at once and the first
// click one click_ms later.
EventMouseEmulator::EventMouseEmulator(const EventMouseConfig &config,
                                       std::unique_ptr<dulo_emu::Transport> transport)
    : Emulator("evdev-mouse", 0,
               transport != nullptr ? std::move(transport)
                                    : std::make_unique<FifoTransport>("event-mouse")),
      config_(config),
      next_step_(dulo_emu::Clock::now()),
      next_click_(dulo_emu::Clock::now() + std::chrono::milliseconds(config.click_ms)) {}

long EventMouseEmulator::steps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return steps_;
}

long EventMouseEmulator::clicks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clicks_;
}

double EventMouseEmulator::on_tick(dulo_emu::Clock::time_point now) {
  if (now >= next_step_) {
    // One turn of the circle every 100 steps.
    const double angle = 2 * M_PI * static_cast<double>(steps_ % 100) / 100.0;
    // Each step is the change of position along a circle. At step 0 the angle is 0, so X moves 0
    // and Y moves +radius (20 by default); at step 25 the angle is pi/2, so X moves -20 and Y
    // moves 0.
    std::string frame = event_record(EV_REL, REL_X, static_cast<int>(std::lround(-config_.radius * std::sin(angle))));
    frame += event_record(EV_REL, REL_Y, static_cast<int>(std::lround(config_.radius * std::cos(angle))));
    // Steps 19, 39, 59 and so on add one wheel record, so every 20th batch moves three axes.
    if (steps_ % 20 == 19) frame += event_record(EV_REL, REL_WHEEL, 1);
    frame += event_record(EV_SYN, SYN_REPORT, 0);
    queue(dulo_emu::FrameKind::kData, frame);
    ++steps_;
    // Advancing from the old deadline keeps the step_ms cadence. If the ticks fell behind by more
    // than a step, the deadline restarts from now, so missed steps are skipped instead of sent in
    // a burst.
    next_step_ += std::chrono::milliseconds(config_.step_ms);
    if (next_step_ < now) next_step_ = now + std::chrono::milliseconds(config_.step_ms);
  }
  if (now >= next_click_) {
    // Frames alternate between press and release, starting with a press; clicks_ counts presses
    // only.
    pressed_ = !pressed_;
    if (pressed_) ++clicks_;
    queue(dulo_emu::FrameKind::kData,
          event_record(EV_KEY, BTN_LEFT, pressed_ ? 1 : 0) + event_record(EV_SYN, SYN_REPORT, 0));
    // Measured from now, not from the old deadline, so late ticks push later clicks back.
    next_click_ = now + std::chrono::milliseconds(config_.click_ms);
  }
  // The wait is never negative: when a deadline has already passed it is 0.
  const auto due = std::min(next_step_, next_click_);
  return std::max(0.0, std::chrono::duration<double, std::milli>(due - now).count());
}

// ---- Registrations: dulo_emulate's "evdev-mouse" and its end-to-end row.

namespace {

using dulo_emu::ClientRecorder;

// radius is the only option, from 1 to 10000 and 20 by default. The second lambda writes the
// driver's configuration line with the FIFO path as its event file.
dulo_emu::EmulatorRegistration event_mouse_emulator(
    "evdev-mouse", "a mouse on an input-event FIFO: circles, a wheel step, clicks",
    "dulo_Event_Mouse",
    {{dulo_arg_int("radius", 1, 10000).or_default("20"), "counts moved per 10 ms step, at most"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<dulo_emu::Emulator> {
      EventMouseConfig config;
      config.radius = o.integer("radius");
      return std::make_unique<EventMouseEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_Event_Mouse " + name + " " + port + "\n";
    });

// Three channels of bounded motion; the left button pressed and released.
std::string mouse_values(ClientRecorder &records) {
  // Returns "" when every record passes, else the reason for the first failure.
  const dulo_emu::DeviceRecords &r = records["Mouse0"];
  for (const _dulo_ANALOGCB &a : r.analogs) {
    if (a.channel_count != 3) return "an analog report without three channels";
    for (int i = 0; i < 2; ++i) {
      // Only X and Y are bounded; 16 * 20 allows up to 16 default-radius steps summed into one
      // batch.
      if (std::fabs(a.values[i]) > 16 * 20) return "motion beyond a batch of steps";
    }
  }
  for (const _dulo_BUTTONCB &b : r.buttons) {
    if (b.button != 0) return "a button other than the left one";
  }
  return "";
}

// Asks for 10 analog records and 2 button records from Mouse0, then checks them with mouse_values.
dulo_emu::EndToEndRegistration event_mouse_row({
    "EventMouseCirclesAndClicks",
    "evdev-mouse",
    {},
    "Mouse0",
    "",
    {{"Mouse0", dulo_emu::kAnalogRecords, 10}, {"Mouse0", dulo_emu::kButtonRecords, 2}},
    mouse_values,
    "",
});

}  // namespace

}  // namespace dulo_input
