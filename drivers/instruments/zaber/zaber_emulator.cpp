/*
 * Emulates a chain of actuators behind a transport: incoming bytes are cut into six-byte packets,
 * each packet is recorded and counted, then obeyed by the unit it names or by every unit for
 * address 0. Units keep fractional positions and targets; advance moves every moving, unstuck unit
 * toward its target by speed times the elapsed time and answers its move only on arrival.
 * handle_input and on_tick both call advance first, so replies and arrivals follow real elapsed
 * time, and on_tick keeps asking for ticks while anything moves. The public hooks take mu_ before
 * touching shared state.
 */
#include "drivers/instruments/zaber/zaber_emulator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_zaber;

namespace {

// on_tick returns this while any unstuck unit still moves, and -1 otherwise.
const double kTickMs = 5;                 // while a unit moves
// Only the recording stops at this cap; counts_ keeps counting every packet.
const size_t kMaxRecordedPackets = 100000;
// The data of the error reply to a move outside 0 .. range.
const int32_t kErrorDataOutOfRange = 20;  // the refused command's number
const int32_t kErrorBadCommand = 64;

}  // namespace

ZaberEmulator::ZaberEmulator(const ZaberConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("zaber", 0, std::move(transport)), config_(config), last_advance_(Clock::now()) {
  set_units(config.units);
}

void ZaberEmulator::set_units(int units) {
  std::lock_guard<std::mutex> lock(mu_);
  // Clamped to 0 .. kMaxUnits: set_units(300) keeps 254 units, set_units(-1) keeps none.
  const size_t n = static_cast<size_t>(std::max(0, std::min(units, kMaxUnits)));
  const size_t before = units_.size();
  units_.resize(n);
  // Only newly added units get a starting place, 1000 steps times their unit number (index 2, unit
  // 3, starts at 3000); units already present keep their state, and shrinking drops the tail.
  for (size_t k = before; k < n; ++k) {
    units_[k].position = units_[k].target = 1000.0 * static_cast<double>(k + 1);
  }
}

void ZaberEmulator::set_position(int unit, int32_t steps) {
  std::lock_guard<std::mutex> lock(mu_);
  if (unit < 1 || unit > static_cast<int>(units_.size())) return;
  // Target equal to position and no move command: any move in progress is cancelled without an
  // arrival answer.
  units_[unit - 1].position = units_[unit - 1].target = steps;
  units_[unit - 1].move_command = 0;
}

void ZaberEmulator::set_stuck(int unit, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (unit < 1 || unit > static_cast<int>(units_.size())) return;
  units_[unit - 1].stuck = on;
}

void ZaberEmulator::set_echo(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  config_.echo = on;
}

void ZaberEmulator::send_packet(uint8_t unit, uint8_t command, int32_t data) {
  std::lock_guard<std::mutex> lock(mu_);
  // Queued with the same frame kind advance uses for arrivals, not as an answer.
  queue(FrameKind::kData, encode(Packet{unit, command, data}));
}

int32_t ZaberEmulator::position(int unit) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (unit < 1 || unit > static_cast<int>(units_.size())) return 0;
  return static_cast<int32_t>(units_[unit - 1].position);
}

bool ZaberEmulator::moving(int unit) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (unit < 1 || unit > static_cast<int>(units_.size())) return false;
  return units_[unit - 1].move_command != 0;
}

std::vector<Packet> ZaberEmulator::packets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return packets_;
}

long ZaberEmulator::count(uint8_t command) const {
  std::lock_guard<std::mutex> lock(mu_);
  // counts_ has 256 entries, so any uint8_t command indexes it.
  return counts_[command];
}

bool ZaberEmulator::any_moving() const {
  for (const Unit &u : units_) {
    if (u.move_command != 0 && !u.stuck) return true;
  }
  return false;
}

void ZaberEmulator::answer(int unit, uint8_t command, int32_t data, FrameKind kind) {
  queue(kind, encode(Packet{static_cast<uint8_t>(unit), command, data}));
}

void ZaberEmulator::advance(Clock::time_point now) {
  // last_advance_ moves on even when nothing moves, and a stuck unit loses the time it spent
  // stuck, so a move starts from the moment it was obeyed.
  const double seconds = std::chrono::duration<double>(now - last_advance_).count();
  last_advance_ = now;
  const double step = config_.speed * seconds;
  for (size_t k = 0; k < units_.size(); ++k) {
    Unit &u = units_[k];
    if (u.move_command == 0 || u.stuck) continue;
    // Arrival when the remaining distance fits in one step: at speed 100000 and 5 ms ticks the
    // step is 500, so 1000 toward 2500 goes to 1500, then 2000, then lands on 2500 and answers.
    if (std::fabs(u.target - u.position) <= step) {
      u.position = u.target;
      // Arrived: the answer to the move, a measurement.
      answer(static_cast<int>(k + 1), u.move_command, static_cast<int32_t>(u.position),
             FrameKind::kData);
      // Cleared after the answer, so each move is answered once.
      u.move_command = 0;
    } else {
      u.position += u.target > u.position ? step : -step;
    }
  }
}

void ZaberEmulator::obey(int unit, const Packet &p) {
  // command() only calls this with 1 .. units_.size().
  Unit &u = units_[unit - 1];
  switch (p.command) {
    case kRenumber:
      answer(unit, kRenumber, unit);
      break;
    case kStop:
      // Stop truncates a fractional position toward zero and cancels the move, so the move's own
      // arrival answer never comes.
      u.target = u.position = std::trunc(u.position);
      u.move_command = 0;
      answer(unit, kStop, static_cast<int32_t>(u.position));
      break;
    case kSetMode:
    case kSetSpeed:
    case kSetAcceleration:
      // Settings are echoed back and not stored.
      answer(unit, p.command, p.data);
      break;
    // Home has no immediate reply; its arrival answers command 1 with position 0.
    case kHome:
      u.target = 0;
      u.move_command = kHome;
      break;
    case kMoveAbsolute:
      // The travel is inclusive at both ends; a refused move leaves the target and any move in
      // progress as they were.
      if (p.data < 0 || p.data > config_.range) {
        answer(unit, kError, kErrorDataOutOfRange);
        break;
      }
      u.target = p.data;
      u.move_command = kMoveAbsolute;
      break;
    default:
      answer(unit, kError, kErrorBadCommand);
      break;
  }
}

void ZaberEmulator::command(const Packet &p) {
  // Packets for units outside the chain are still recorded and counted, only unanswered.
  if (packets_.size() < kMaxRecordedPackets) packets_.push_back(p);
  counts_[p.command]++;
  const int n = static_cast<int>(units_.size());
  // Address 0 is obeyed unit by unit in chain order, so a broadcast renumber to three units yields
  // answers from 1, 2, then 3.
  if (p.unit == 0) {
    for (int k = 1; k <= n; ++k) obey(k, p);
  } else if (p.unit <= n) {
    obey(p.unit, p);
  }
}

void ZaberEmulator::handle_input(const std::string &bytes) {
  // Advancing first lets moves that finished before this input answer ahead of its replies.
  advance(Clock::now());
  if (config_.echo) {
    // An echoing line returns the raw bytes and never parses them, so partial_ stays untouched.
    queue(FrameKind::kAnswer, bytes);
    return;
  }
  partial_ += bytes;
  size_t at = 0;
  // Only whole packets are decoded: 8 buffered bytes give one packet and leave 2 for the next
  // input.
  for (; at + kPacketSize <= partial_.size(); at += kPacketSize) {
    command(decode(reinterpret_cast<const uint8_t *>(partial_.data() + at)));
  }
  partial_.erase(0, at);
}

double ZaberEmulator::on_tick(Clock::time_point now) {
  advance(now);
  return any_moving() ? kTickMs : -1;
}

// ---- Registrations: dulo_emulate's "zaber" and its end-to-end row.

namespace {

EmulatorRegistration zaber_emulator(
    "zaber", "Zaber actuator chain: units that move where they are asked and say so", "dulo_Zaber",
    {{dulo_arg_int("units", 0, ZaberEmulator::kMaxUnits).or_default("3"),
      "units in the chain (unit k starts at k * 1000 steps)"},
     {dulo_arg_double("speed").or_default("100000"), "steps a second"},
     {dulo_arg_int("range", 0, INT32_MAX).or_default("1000000"),
      "the travel: moves beyond it are refused"},
     {dulo_arg_bool("echo").or_default("0"), "1: the line echoes every byte instead"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      // No transport is passed, so the emulator makes a pseudo-terminal.
      ZaberConfig config;
      config.units = o.integer("units");
      config.speed = o.real("speed");
      config.range = o.integer("range");
      config.echo = o.flag("echo");
      return std::make_unique<ZaberEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver's configuration line for the emulated port.
      return "dulo_Zaber " + name + " " + port + "\n";
    });

// Three channels holding the units' positions.
std::string chain_values(ClientRecorder &records) {
  // Every analog report for Stage0 must carry three channels at the starting places of units 1 to
  // 3; otherwise the returned text names the first mismatch.
  for (const _dulo_ANALOGCB &a : records["Stage0"].analogs) {
    if (a.channel_count != 3) return "an analog report without three channels";
    if (a.values[0] != 1000 || a.values[1] != 2000 || a.values[2] != 3000) {
      return "the units are not where the chain said they were";
    }
  }
  return "";
}

// Runs the emulator with three units against a Stage0 driver and checks its analog records with
// chain_values.
EndToEndRegistration zaber_row({
    "ZaberChain",
    "zaber",
    {"--units", "3"},
    "Stage0",
    "",
    {{"Stage0", kAnalogRecords, 1}},
    chain_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
