// A joystick with 2 axes and 2 buttons on a FIFO standing in for its
// joystick node. It first sends the initial states (flagged events, as the
// kernel does on open), then every 20 ms both axes (a swing along a circle)
// and every 250 ms a press or release of button 0 or 1 in turn. A FIFO
// answers none of the joystick queries, so the driver keeps its 2 and 2.
#ifndef DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_EMULATOR_H
#define DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_EMULATOR_H

#include <memory>
#include <string>

#include "emulators/emulator.h"

namespace dulo_input {

struct JoystickConfig {
  int step_ms = 20;
  int press_ms = 250;
};

// The bytes of one js_event record.
std::string js_record(unsigned type, unsigned number, int value, unsigned time_ms = 0);

class JoystickEmulator : public dulo_emu::Emulator {
 public:
  explicit JoystickEmulator(const JoystickConfig &config,
                            std::unique_ptr<dulo_emu::Transport> transport = nullptr);

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(dulo_emu::Clock::time_point now) override;

 private:
  const JoystickConfig config_;
  dulo_emu::Clock::time_point start_;
  dulo_emu::Clock::time_point next_step_;
  dulo_emu::Clock::time_point next_press_;
  bool started_ = false;
  long steps_ = 0;
  long presses_ = 0;
};

}  // namespace dulo_input

#endif
