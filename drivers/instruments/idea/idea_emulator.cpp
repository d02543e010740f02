/*
 * Emulates the drive's side of a serial line. Incoming bytes are split into lines, and each line's
 * first letter is counted and dispatched by command. Replies are queued in the drive's two-part
 * format, either as data or as answers. The motor is a position and a target in counts. advance
 * moves the position toward the target by speed times elapsed real time, before each batch of
 * input and on each tick, and stops it where an armed limit switch closes. The setters and queries
 * at the top take mu_ for test code. The registrations at the end expose the emulator by name and
 * add an end-to-end row that checks the reported position stays 0.
 */
#include "drivers/instruments/idea/idea_emulator.h"

#include <cmath>
#include <string>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_idea;

namespace {

// on_tick returns this as the delay until the next tick while a move is pending; otherwise it
// returns -1.
const double kTickMs = 5;  // while the motor moves

}  // namespace

// last_advance_ starts at construction, so the first advance measures elapsed time from here.
IdeaEmulator::IdeaEmulator(const IdeaConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("idea", static_cast<uint8_t>(kReplyStart), std::move(transport)),
      config_(config),
      last_advance_(Clock::now()) {}

void IdeaEmulator::set_inputs(int bits) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the low four bits are kept, one per input 1-4; for example, 21 becomes 5.
  manual_inputs_ = bits & 15;
}

void IdeaEmulator::set_fault(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = on;
}

void IdeaEmulator::set_stuck(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  stuck_ = on;
}

void IdeaEmulator::set_position(double units) {
  std::lock_guard<std::mutex> lock(mu_);
  // Position and target are set together so the motor is at rest. Units become counts truncated
  // toward zero: 1.99 units is 127.36, which becomes 127 counts.
  counts_ = target_ = std::trunc(units * kCountsPerUnit);
}

void IdeaEmulator::set_limits(double low, double high) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the positions move; which inputs carry the switches stays as configured.
  config_.low_limit = low;
  config_.high_limit = high;
}

double IdeaEmulator::position() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Counts back to units: 640 counts is 10.0.
  return counts_ / kCountsPerUnit;
}

bool IdeaEmulator::moving() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A stuck motor with a pending target stays "moving" here, because only reaching the target
  // clears it.
  return counts_ != target_;
}

int IdeaEmulator::inputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  // inputs_locked expects mu_ to be held already.
  return inputs_locked();
}

std::vector<std::string> IdeaEmulator::lines(char letter) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  // recorded_ only ever receives 'i' and 'M' lines, so other letters give an empty list.
  for (const std::string &l : recorded_) {
    if (!l.empty() && l[0] == letter) out.push_back(l);
  }
  return out;
}

long IdeaEmulator::count(char letter) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The cast to unsigned char keeps letters above 127 at indices 128-255 instead of negative ones.
  return counts_by_letter_[static_cast<unsigned char>(letter)];
}

// Combines the manual bits with the limit switches. With high_limit_input 2 and the position at or
// above high_limit, bit 1 (value 2) is set. A limit input outside 1-4 adds nothing.
int IdeaEmulator::inputs_locked() const {
  int bits = manual_inputs_;
  const double units = counts_ / kCountsPerUnit;
  if (is_limit_input(config_.high_limit_input) && units >= config_.high_limit) {
    bits |= 1 << (config_.high_limit_input - 1);
  }
  if (is_limit_input(config_.low_limit_input) && units <= config_.low_limit) {
    bits |= 1 << (config_.low_limit_input - 1);
  }
  return bits;
}

void IdeaEmulator::advance(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - last_advance_).count();
  // This is updated even when idle or stuck, so a later move does not jump by the time spent
  // waiting.
  last_advance_ = now;
  if (stuck_ || counts_ == target_) return;
  // Step in counts: 50000 units/s × 64 × 0.005 s gives 16000 counts per 5 ms tick.
  const double step = config_.speed * kCountsPerUnit * seconds;
  const double before = counts_;
  // Within one step of the target, it snaps there instead of overshooting.
  if (std::fabs(target_ - counts_) <= step) {
    counts_ = target_;
  } else {
    counts_ += target_ > counts_ ? step : -step;
  }
  // A limit switch stops the motor where it closes.
  const double high = config_.high_limit * kCountsPerUnit;
  const double low = config_.low_limit * kCountsPerUnit;
  // The high limit applies only to upward motion. It clamps position and target together, which
  // ends the move. max keeps a position already past the limit before this step from being pulled
  // back.
  if (is_limit_input(config_.high_limit_input) && counts_ > before && counts_ >= high) {
    counts_ = target_ = std::max(before, high);
  }
  // Mirror of the high limit for downward motion; min keeps a position already below the limit
  // where it was.
  if (is_limit_input(config_.low_limit_input) && counts_ < before && counts_ <= low) {
    counts_ = target_ = std::min(before, low);
  }
}

void IdeaEmulator::answer(char letter, const std::string &value) {
  // The polled replies (position, inputs) are the drive's measurements: line
  // noise and dropped bytes strike them; the others are answers.
  const bool data = letter == 'l' || letter == ':';
  // For example, 'l' with "640" queues "`l640\r`l#\r" as a data frame.
  queue(data ? FrameKind::kData : FrameKind::kAnswer, reply(letter, value));
}

void IdeaEmulator::command(const std::string &text) {
  // Empty lines are neither counted nor answered.
  if (text.empty()) return;
  // The count comes before dispatch, so unknown letters and malformed commands are counted too.
  counts_by_letter_[static_cast<unsigned char>(text[0])]++;
  int64_t fields[12] = {};
  switch (text[0]) {
    case 'R':
      // Reset stops the motor where it is by pulling the target back to the position.
      target_ = counts_;
      break;
    case 'f':
      answer('f', fault_ ? "1" : "0");
      break;
    case 'Z':
      // Accepted only with exactly one integer field; anything else leaves the position unchanged.
      if (parse_command_fields(text.data(), text.size(), 'Z', fields, 1)) {
        counts_ = target_ = static_cast<double>(fields[0]);
      }
      break;
    case ':':
      answer(':', std::to_string(inputs_locked()));
      break;
    case 'l':
      // The position is reported as counts truncated toward zero.
      answer('l', std::to_string(static_cast<long long>(counts_)));
      break;
    case 'P':
      // Only a bare "P" is answered; longer P lines are counted and ignored.
      if (text == "P") answer('P', "0");
      break;
    case 'i':
      // Recorded only; interrupt lines do not change motion.
      recorded_.push_back(text);
      break;
    case 'M':
      recorded_.push_back(text);
      // Recorded even when malformed. The target changes only when all 12 fields parse, and only
      // the first field (counts) is used.
      if (parse_command_fields(text.data(), text.size(), 'M', fields, 12)) {
        target_ = static_cast<double>(fields[0]);
      }
      break;
    case 'o':
      answer('o', counts_ != target_ ? "Y" : "N");
      break;
    default:
      break;
  }
}

void IdeaEmulator::handle_input(const std::string &bytes) {
  // The motor is brought up to now first, so position and movement replies reflect the present.
  advance(Clock::now());
  lines_.feed(bytes, 4096, [this](const std::string &line) { command(line); });
}

double IdeaEmulator::on_tick(Clock::time_point now) {
  advance(now);
  // Ticks continue while motion is possible; an arrived or stuck motor asks for none.
  return counts_ != target_ && !stuck_ ? kTickMs : -1;
}

// ---- Registrations: dulo_emulate's "idea" and its end-to-end row.

namespace {

// The factory below leaves the limit inputs at their defaults, 2 high and 1 low, matching the
// descriptions here.
EmulatorRegistration idea_emulator(
    "idea", "IDEA motor drive: a motor moving where it is asked, limit switches, inputs",
    "dulo_IDEA",
    {{dulo_arg_double("speed").or_default("50000"), "motor speed, position units a second"},
     {dulo_arg_double("high-limit").or_default("1000000"),
      "position at which the high-limit switch (input 2) closes"},
     {dulo_arg_double("low-limit").or_default("-1000000"),
      "position at which the low-limit switch (input 1) closes"},
     {dulo_arg_int("inputs", 0, 15).or_default("0"), "inputs 1-4 held closed (bit mask)"},
     {dulo_arg_bool("fault").or_default("0"), "1: the drive reports a fault"},
     {dulo_arg_bool("stuck").or_default("0"), "1: the motor never gets anywhere"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      IdeaConfig config;
      config.speed = o.real("speed");
      config.high_limit = o.real("high-limit");
      config.low_limit = o.real("low-limit");
      // No transport is given, so the constructor's default applies.
      auto e = std::make_unique<IdeaEmulator>(config);
      e->set_inputs(o.integer("inputs"));
      e->set_fault(o.flag("fault"));
      e->set_stuck(o.flag("stuck"));
      return e;
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // High limit on input 2, low limit on input 1, outputs untouched, no
      // homing moves.
      return "dulo_IDEA " + name + " " + port +
             " 1000 2000 2000 2000 2000 2000 2000 2000 2000 0 0 2 1 -1 -1 -1 -1 0 1 0\n";
    });

// One channel, the position, where the drive was left (the answer to the
// client's ping; the drive is not asked to move).
std::string drive_values(ClientRecorder &records) {
  // Every analog report from Drive0 must carry one channel reading 0. The first bad report's
  // message is returned, and an empty string when all pass.
  for (const _dulo_ANALOGCB &a : records["Drive0"].analogs) {
    if (a.channel_count != 1) return "an analog report without exactly one channel";
    if (a.values[0] != 0) return "the drive moved without being asked";
  }
  return "";
}

EndToEndRegistration idea_row({
    "IdeaPosition",
    "idea",
    {},
    "Drive0",
    "",
    {{"Drive0", kAnalogRecords, 1}},
    drive_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
