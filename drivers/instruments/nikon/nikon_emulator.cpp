/*
 * Stands in for the focus drive: incoming bytes are split into lines, each line is recorded and
 * answered by command(), and a simulated focus moves toward its target at the configured speed.
 * advance() runs before every input and on every tick, so the position always reflects the real
 * time that has passed, and it queues "oSMV" when the target is reached. on_tick() asks for
 * another tick in 5 ms while a move is under way and for none otherwise. The public setters and
 * readers take mu_ before touching the shared state.
 */
#include "drivers/instruments/nikon/nikon_emulator.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "emulators/registry.h"

namespace dulo_emu {

namespace {

// At the registration's default speed of 10000 units a second, one 5 ms tick moves the focus 50
// units.
const double kTickMs = 5;  // while the focus moves
// Passed to the line reader as the longest line it should take.
const size_t kMaxLine = 4096;
// Caps commands_ so that a long run cannot grow it without bound; commands past the cap are still
// answered but no longer recorded.
const size_t kMaxRecorded = 100000;

}  // namespace

// focus_ is declared before target_, so target_(focus_) reads the value that was just set and the
// drive starts at rest; last_advance_ starts now, so the first advance measures from construction.
NikonEmulator::NikonEmulator(const NikonConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("nikon", 'a', std::move(transport)),
      config_(config),
      focus_(static_cast<double>(config.focus)),
      target_(focus_),
      last_advance_(Clock::now()) {}

// Jumps straight to the position and cancels any move in progress, and no "oSMV" is ever sent for
// that move.
void NikonEmulator::set_focus(long focus) {
  std::lock_guard<std::mutex> lock(mu_);
  focus_ = target_ = static_cast<double>(focus);
  moving_ = false;
}

void NikonEmulator::set_position_error(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  position_error_ = code;
}

void NikonEmulator::set_move_error(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  move_error_ = code;
}

// While stuck, advance() keeps updating last_advance_ but never moves the focus, so the time spent
// stuck is not made up after the flag is cleared.
void NikonEmulator::set_stuck(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  stuck_ = on;
}

// Queued as data, the same kind as a position measurement.
void NikonEmulator::send_raw(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kData, bytes);
}

// The simulated position is a double; this rounds it to the nearest integer.
long NikonEmulator::focus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::lround(focus_);
}

std::vector<std::string> NikonEmulator::commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

// Example: speed 10000, 5 ms elapsed, step 50; focus 1234 heading for 1300 is 66 away, so it moves
// to 1284; on the next tick it is 16 away, at most 50, so it lands on 1300 and "oSMV" is queued.
// last_advance_ is updated even while idle, so a later move does not count the idle time.
void NikonEmulator::advance(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - last_advance_).count();
  last_advance_ = now;
  if (!moving_ || stuck_) return;
  const double step = config_.speed * seconds;
  // Snapping to the target when the remaining distance fits within one step keeps the focus from
  // overshooting.
  if (std::fabs(target_ - focus_) <= step) {
    focus_ = target_;
    moving_ = false;
    queue(FrameKind::kAnswer, "oSMV\r\n");
  } else {
    focus_ += target_ > focus_ ? step : -step;
  }
}

void NikonEmulator::command(const std::string &text) {
  if (commands_.size() < kMaxRecorded) commands_.push_back(text);
  // Only an exact "rSPR" is answered; a line with anything added falls through and is ignored.
  if (text == "rSPR") {
    if (position_error_ != 0) {
      queue(FrameKind::kAnswer, "nSPR" + std::to_string(position_error_) + "\r\n");
    } else {
      // A measurement: line noise and dropped bytes strike it.
      queue(FrameKind::kData, "aSPR" + std::to_string(std::lround(focus_)) + "\r\n");
    }
    return;
  }
  if (text.compare(0, 4, "fSMV") == 0) {
    if (move_error_ != 0) {
      queue(FrameKind::kAnswer, "nSMV" + std::to_string(move_error_) + "\r\n");
      return;
    }
    // strtol also takes a leading sign or whitespace; an empty number, trailing characters or a
    // value out of range for long are all answered with error 2.
    const std::string number = text.substr(4);
    char *end = nullptr;
    errno = 0;
    const long target = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || errno == ERANGE) {
      queue(FrameKind::kAnswer, "nSMV2\r\n");
      return;
    }
    // A move that arrives during another move just retargets the focus, and the earlier move never
    // gets its "oSMV".
    queue(FrameKind::kAnswer, "qSMVA\r\n");
    target_ = static_cast<double>(target);
    moving_ = true;
  }
}

void NikonEmulator::handle_input(const std::string &bytes) {
  // The focus is brought up to date first, so a position request in these bytes sees where it is
  // now.
  advance(Clock::now());
  lines_.feed(bytes, kMaxLine, [this](const std::string &line) { command(line); });
}

double NikonEmulator::on_tick(Clock::time_point now) {
  advance(now);
  return moving_ && !stuck_ ? kTickMs : -1;
}

// ---- Registrations: dulo_emulate's "nikon" and its end-to-end row.

namespace {

// The emulator's default speed of 10000 here overrides NikonConfig's own default.
EmulatorRegistration nikon_emulator(
    "nikon", "Nikon microscope focus drive: a focus that moves where it is asked",
    "dulo_Nikon_Controls",
    {{dulo_arg_long("focus", INT_MIN, INT_MAX).or_default("1234"), "where the focus starts"},
     {dulo_arg_double("speed").or_default("10000"), "focus units a second"},
     {dulo_arg_int("position-error", 0, 99).or_default("0"),
      "answer position requests with this error code (0: none)"},
     {dulo_arg_int("move-error", 0, 99).or_default("0"),
      "answer moves with this error code (0: none)"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      NikonConfig config;
      config.focus = o.long_integer("focus");
      config.speed = o.real("speed");
      auto e = std::make_unique<NikonEmulator>(config);
      e->set_position_error(o.integer("position-error"));
      e->set_move_error(o.integer("move-error"));
      return e;
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // Writes the driver's configuration line for the emulated port.
      return "dulo_Nikon_Controls " + name + " " + port + "\n";
    });

// One channel, the focus where the drive started (a ping answered before
// the first reset carries the 0 the driver starts from).
std::string focus_values(ClientRecorder &records) {
  // Every analog report recorded for Focus0 must have one channel holding 1234 (the default start)
  // or 0; the empty string means all reports passed.
  for (const _dulo_ANALOGCB &a : records["Focus0"].analogs) {
    if (a.channel_count != 1) return "an analog report without exactly one channel";
    if (a.values[0] != 1234 && a.values[0] != 0) return "the focus moved without being asked";
  }
  return "";
}

EndToEndRegistration nikon_row({
    "NikonFocus",
    "nikon",
    {},
    "Focus0",
    "",
    {{"Focus0", kAnalogRecords, 1}},
    focus_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
