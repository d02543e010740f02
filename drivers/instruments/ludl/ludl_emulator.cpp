/*
 * Plays a LUDL MAC6000 controller for tests and dulo_emulate. Each carriage-return-ended line from
 * the transport is recorded, then parsed by command(), which answers position and motion-status
 * queries and starts, stops or places the two simulated axes. advance() interpolates axis
 * positions in time and runs before each batch of input and on each tick, so a query sees how far
 * a move has got. Fault switches set from the test side (stuck axis, endless centring, wrong reply
 * command, one-shot replacement answer) act from the next command on. The setters and readers take
 * mu_ before touching axes_ and the other guarded state.
 */
#include "drivers/instruments/ludl/ludl_emulator.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "drivers/instruments/ludl/ludl_protocol.h"
#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_ludl;

namespace {

// Tick period on_tick asks for while an axis moves, so positions and motion bits keep advancing
// between commands.
const double kTickMs = 2;  // while an axis moves
const size_t kMaxLine = 4096;
// Cap on recorded lines so commands_ cannot grow without bound; lines past it are still executed,
// just not recorded.
const size_t kMaxRecorded = 100000;

// Truncates to whole microseconds, e.g. 0.5 ms gives 500 µs.
Clock::time_point after_ms(Clock::time_point t, double ms) {
  return t + std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
}

}  // namespace

// Both axes start at rest with target equal to position, so a query before any move answers the
// start value (1000 and 2000 by default).
LudlEmulator::LudlEmulator(const LudlConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("ludl", ':', std::move(transport)), config_(config) {
  for (int a = 0; a < 2; ++a) axes_[a].position = axes_[a].target = config.position[a];
}

// Axis numbers other than 1 and 2 are ignored; a stuck axis drops move and centring commands
// without ever starting to move.
void LudlEmulator::set_stuck(int axis, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (axis == 1 || axis == 2) axes_[axis - 1].stuck = on;
}

void LudlEmulator::set_endless_centring(int axis, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (axis == 1 || axis == 2) axes_[axis - 1].endless = on;
}

void LudlEmulator::set_wrong_position_command(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  wrong_command_ = on;
}

// One-shot: the next answer() sends this text verbatim in place of the formatted reply, then
// reverts to normal replies.
void LudlEmulator::answer_next_with(const std::string &text) {
  std::lock_guard<std::mutex> lock(mu_);
  next_answer_ = text;
  next_answer_set_ = true;
}

// Queued at once and tied to no command, so it can sit on the line ahead of the answer to a later
// query.
void LudlEmulator::send_raw(const std::string &text) {
  std::lock_guard<std::mutex> lock(mu_);
  queue(FrameKind::kAnswer, text);
}

int LudlEmulator::position(int axis) const {
  std::lock_guard<std::mutex> lock(mu_);
  return axis == 1 || axis == 2 ? static_cast<int>(std::lround(axes_[axis - 1].position)) : 0;
}

bool LudlEmulator::moving(int axis) const {
  std::lock_guard<std::mutex> lock(mu_);
  return (axis == 1 || axis == 2) && axes_[axis - 1].moving;
}

std::vector<std::string> LudlEmulator::commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

// Linear motion from `from` to `target` over start..end: from 1000 to 2000 in a 100 ms move, 50 ms
// in gives 1500. Once now reaches end the axis lands exactly on target and stops; an axis centring
// with the endless fault stays moving and frozen.
void LudlEmulator::advance(Clock::time_point now) {
  for (Axis &a : axes_) {
    if (!a.moving) continue;
    if (a.centring && a.endless) continue;
    if (now >= a.end) {
      a.position = a.target;
      a.moving = false;
      a.centring = false;
      continue;
    }
    const double total = std::chrono::duration<double>(a.end - a.start).count();
    const double done = std::chrono::duration<double>(now - a.start).count();
    a.position = a.from + (a.target - a.from) * (total > 0 ? done / total : 1);
  }
}

// The pending replacement is consumed here, so it replaces exactly one answer.
void LudlEmulator::answer(unsigned address, unsigned command_number, unsigned index, long value) {
  std::string text;
  if (next_answer_set_) {
    text = next_answer_;
    next_answer_set_ = false;
  } else {
    char line[128];
    std::snprintf(line, sizeof line, ":A can %u %u %u %ld\r", address, command_number, index,
                  value);
    text = line;
  }
  queue(FrameKind::kAnswer, text);
}

void LudlEmulator::command(const std::string &text) {
  // Every line is recorded, even ones that fail to parse or are ignored, so tests can count exact
  // command texts.
  if (commands_.size() < kMaxRecorded) commands_.push_back(text);
  std::istringstream in(text);
  std::string word;
  long address = 0, number = 0, index = 0, value = 0;
  // The word must be "can" and all four numbers must parse; anything else is dropped without an
  // answer.
  if (!(in >> word >> address >> number >> index >> value) || word != "can") return;
  const Clock::time_point now = Clock::now();
  const bool axis_addressed = address == 1 || address == 2;
  // Only two queries get answers; any other query gets none, which the driver sees as no reply.
  if (number == static_cast<long>(kQuery)) {
    if (address == static_cast<long>(kMotionStatusAddress) &&
        index == static_cast<long>(kMotionStatusIndex)) {
      long bits = 0;
      for (int a = 0; a < 2; ++a) {
        // Axis a (0-based) sets bit a+1: axis 1 alone gives 2, axis 2 alone 4, both 6, matching
        // dulo_ludl::axis_moving's bit per 1-based axis.
        if (axes_[a].moving) bits |= 1L << (a + 1);
      }
      answer(kMotionStatusAddress, kQuery, kMotionStatusIndex, bits);
    } else if (axis_addressed && index == static_cast<long>(kPositionIndex)) {
      // With the wrong-command fault the reply carries kQuery + 1 as its command; the position is
      // rounded to the nearest integer.
      answer(static_cast<unsigned>(address), wrong_command_ ? kQuery + 1 : kQuery, kPositionIndex,
             std::lround(axes_[address - 1].position));
    }
    return;
  }
  if (!axis_addressed) return;
  Axis &a = axes_[address - 1];
  if (number == static_cast<long>(kMotion)) {
    const bool centring = index == static_cast<long>(kCentreIndex);
    // Only a plain move (index 0) or centring (index 7) starts motion; other indices of the motion
    // command are ignored.
    if (!centring && index != 0) return;
    if (a.stuck) return;
    a.from = a.position;
    // Centring heads for 0 and lasts centre_ms; the driver's position setting after centring then
    // overwrites that position.
    a.target = centring ? 0 : static_cast<double>(value);
    a.start = now;
    a.end = after_ms(now, centring ? config_.centre_ms : config_.move_ms);
    a.moving = true;
    a.centring = centring;
  } else if (number == static_cast<long>(kSet) && index == static_cast<long>(kPositionIndex)) {
    // A position setting ends any motion at once, centring included.
    a.position = a.target = static_cast<double>(value);
    a.moving = false;
  }
}

void LudlEmulator::handle_input(const std::string &bytes) {
  // Positions are brought up to date first, so queries in this batch answer the current position
  // and motion status.
  advance(Clock::now());
  lines_.feed(bytes, kMaxLine, [this](const std::string &line) { command(line); });
}

// Ticks every kTickMs while any axis moves; -1 once both are still, since nothing then changes
// until the next command.
double LudlEmulator::on_tick(Clock::time_point now) {
  advance(now);
  for (const Axis &a : axes_) {
    if (a.moving) return kTickMs;
  }
  return -1;
}

// ---- Registrations: dulo_emulate's "ludl" and its end-to-end row.

namespace {

// Only move-ms and centre-ms come from the arguments; start positions keep LudlConfig's defaults.
EmulatorRegistration ludl_emulator(
    "ludl", "LUDL MAC6000 stage controller (its serial form): two axes that move where asked",
    "dulo_LUDL_USBMAC6000",
    {{dulo_arg_double("move-ms").or_default("100"), "how long a move keeps an axis moving"},
     {dulo_arg_double("centre-ms").or_default("200"), "how long centring keeps an axis moving"},
     {dulo_arg_bool("recenter").or_default("0"), "1: the configuration line centres the axes"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      LudlConfig config;
      config.move_ms = o.real("move-ms");
      config.centre_ms = o.real("centre-ms");
      return std::make_unique<LudlEmulator>(config);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // E.g. name Stage0, recenter off and port P give "dulo_LUDL_USBMAC6000 Stage0 0 P".
      return "dulo_LUDL_USBMAC6000 " + name + (o.flag("recenter") ? " 1 " : " 0 ") + port + "\n";
    });

// Four channels: no targets yet, the axes where the controller has them.
std::string stage_values(ClientRecorder &records) {
  // Returns an empty string when the checks pass, else the first failure text. Some report must
  // show 1000 and 2000, the default start positions, while channels 0 and 1 stay 0 because no move
  // is requested.
  bool seen = false;
  for (const _dulo_ANALOGCB &a : records["Stage0"].analogs) {
    if (a.channel_count != 4) return "an analog report without four channels";
    if (a.values[0] != 0 || a.values[1] != 0) return "a target without a move";
    if (a.values[2] == 1000 && a.values[3] == 2000) seen = true;
  }
  return seen ? "" : "no report of the axes' positions";
}

// Runs the ludl emulator against device Stage0 and judges its analog records with stage_values.
EndToEndRegistration ludl_row({
    "LudlStage",
    "ludl",
    {},
    "Stage0",
    "",
    {{"Stage0", kAnalogRecords, 1}},
    stage_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
