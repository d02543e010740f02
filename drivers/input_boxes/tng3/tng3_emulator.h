// A TNG-3 box on a pseudo-terminal: a frame every `period_ms`, unasked,
// the sync byte alternating 0x55 / 0xAA. Channels ramp and the digital
// inputs count down until a test sets them.
#ifndef DULO_DRIVERS_INPUT_BOXES_TNG3_TNG3_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_TNG3_TNG3_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/tng3/tng3_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct Tng3Config {
  int period_ms = 10;
};

class Tng3Emulator : public Emulator {
 public:
  explicit Tng3Emulator(const Tng3Config &config, std::unique_ptr<Transport> transport = nullptr);

  void set_analog(int channel, int value);
  void set_digital(int byte);
  // The next frame starts with the wrong sync byte (and the one after
  // follows on from it, as from a box that skipped a frame).
  void skip_alternation();
  // Sends these bytes as one data frame now.
  void send_bytes(const std::string &bytes);
  long frames() const;

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  uint8_t analog_[dulo_tng3::kMaxChannels] = {};
  uint8_t digital_ = 0xFF;
  bool fixed_ = false;
  uint8_t sync_ = dulo_tng3::kFirstSync;
  long frames_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
