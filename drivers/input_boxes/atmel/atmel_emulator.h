// An Atmel register board on a pseudo-terminal: 64 byte registers. An
// address byte alone is a read, answered with the address byte (bit 0
// carrying bit 7 of the value) and the value's low 7 bits; an address byte
// followed by a value byte is a write, echoed. Between exchanges the board
// sends an idle byte (0x00) every 50 ms, so that the driver sees it alive.
#ifndef DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "emulators/emulator.h"

namespace dulo_emu {

struct AtmelConfig {
  int idle_ms = 50;
};

class AtmelEmulator : public Emulator {
 public:
  explicit AtmelEmulator(const AtmelConfig &config, std::unique_ptr<Transport> transport = nullptr);

  int reg(int r) const;
  void set_reg(int r, int value);
  // Writes to registers so far.
  long writes() const;
  // Ignores every request from now on (the idle bytes go on unless silenced).
  void set_deaf(bool deaf);

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const int idle_ms_;
  uint8_t regs_[64] = {};
  long writes_ = 0;
  bool deaf_ = false;
  Clock::time_point last_;
};

}  // namespace dulo_emu

#endif
