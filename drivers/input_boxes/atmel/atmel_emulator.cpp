/*
 * Emulates the Atmel register board with 64 byte registers, each starting out holding its own
 * number, served over the Emulator base's transport. handle_input splits each incoming chunk into
 * reads and writes and queues an answer for each one. on_tick queues an idle byte whenever
 * idle_ms_ passes without an exchange. The two meet at last_, which every exchange resets. The
 * registrations at the end make the board available by name, give the driver configuration line
 * for its port and check the analog reports end to end.
 */
#include "drivers/input_boxes/atmel/atmel_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

AtmelEmulator::AtmelEmulator(const AtmelConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("atmel", 0x80, std::move(transport)),
      idle_ms_(config.idle_ms > 0 ? config.idle_ms : 50),
      last_(Clock::now()) {
  // Register r starts as r, so reads before any write are predictable; board_values below relies
  // on 0, 1 and 3.
  for (int i = 0; i < 64; ++i) regs_[i] = static_cast<uint8_t>(i);
}

int AtmelEmulator::reg(int r) const {
  std::lock_guard<std::mutex> lock(mu_);
  return r >= 0 && r < 64 ? regs_[r] : -1;
}

void AtmelEmulator::set_reg(int r, int value) {
  std::lock_guard<std::mutex> lock(mu_);
  if (r >= 0 && r < 64) regs_[r] = static_cast<uint8_t>(value);
}

long AtmelEmulator::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

void AtmelEmulator::set_deaf(bool deaf) {
  std::lock_guard<std::mutex> lock(mu_);
  deaf_ = deaf;
}

void AtmelEmulator::handle_input(const std::string &bytes) {
  // A deaf board drops the whole chunk unanswered, and it does not postpone the idle byte either.
  if (deaf_) return;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if ((b & 0x80) == 0) continue;  // a value byte without its address
    // Bits 1 ... 6 of the address byte give the register: 0x8A gives 0x0A >> 1 = 5.
    const int r = (b & 0x7E) >> 1;
    if (i + 1 < bytes.size() && (static_cast<uint8_t>(bytes[i + 1]) & 0x80) == 0) {
      const uint8_t v = static_cast<uint8_t>(bytes[i + 1]);
      // The address byte's bit 0 is bit 7 of the value: 0x8D 0x48 stores 128 | 0x48 = 200 in
      // register 6.
      regs_[r] = static_cast<uint8_t>(((b & 1) << 7) | v);
      ++writes_;
      queue(FrameKind::kAnswer, std::string{static_cast<char>(b), static_cast<char>(v)});
      ++i;
    } else {
      const uint8_t value = regs_[r];
      // A read answers with the request's bit 0 replaced: register 5 holding 200 turns the request
      // 0x8A into 0x8B 0x48.
      queue(FrameKind::kAnswer, std::string{static_cast<char>((b & 0xFE) | (value >> 7)),
                                            static_cast<char>(value & 0x7F)});
    }
    last_ = Clock::now();
  }
}

// Returns the milliseconds until the next idle byte: idle_ms_ right after sending one, or 20 when
// the last exchange was 30 ms ago with the default 50.
double AtmelEmulator::on_tick(Clock::time_point now) {
  const auto due = last_ + std::chrono::milliseconds(idle_ms_);
  if (now >= due) {
    queue(FrameKind::kData, std::string(1, '\0'));
    last_ = now;
    return idle_ms_;
  }
  return std::chrono::duration<double, std::milli>(due - now).count();
}

namespace {

EmulatorRegistration atmel_emulator(
    "atmel", "Atmel register board: 64 registers (register r holds r at start)", "dulo_Atmel",
    {{dulo_arg_int("channels", 1, 64).or_default("4"), "channels served"}},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<AtmelEmulator>(AtmelConfig{});
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // Channel 0 read only, 1 read and write, 2 write only, the rest read
      // and write.
      std::string line = "dulo_Atmel " + name + " " + port + " 9600 " +
                         std::to_string(o.integer("channels"));
      // With 4 channels the line ends "9600 4 101 102 103 102".
      for (int i = 0; i < o.integer("channels"); ++i) {
        line += i == 0 ? " 101" : (i == 2 ? " 103" : " 102");
      }
      return line + "\n";
    });

// Gives an empty result once every analog report has passed; otherwise it gives the first problem
// found. Channel 2 is not checked.
std::string board_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["Atmel0"].analogs) {
    if (a.channel_count != 4) return "an analog report without four channels";
    if (a.values[0] != 0 || a.values[1] != 1 || a.values[3] != 3) {
      return "a register read back wrongly";
    }
  }
  return "";
}

EndToEndRegistration atmel_row({
    "AtmelRegisters", "atmel", {"--channels", "4"}, "Atmel0", "", {{"Atmel0", kAnalogRecords, 5}},
    board_values, "Atmel started.",
});

}  // namespace

}  // namespace dulo_emu
