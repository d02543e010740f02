// A mouse on an input-event FIFO: every 10 ms it moves along a circle (one
// REL_X, one REL_Y and a SYN_REPORT record), every 20th step it turns the
// wheel by one, and every half second it presses or releases the left
// button.
#ifndef DULO_DRIVERS_LINUX_INPUT_EVENT_MOUSE_EVENT_MOUSE_EMULATOR_H
#define DULO_DRIVERS_LINUX_INPUT_EVENT_MOUSE_EVENT_MOUSE_EMULATOR_H

#include <linux/input.h>

#include <memory>
#include <string>

#include "emulators/emulator.h"

namespace dulo_input {

struct EventMouseConfig {
  int radius = 20;       // counts of the circle's motion per step, at most
  int step_ms = 10;
  int click_ms = 500;
};

// The bytes of one input_event record.
std::string event_record(unsigned type, unsigned code, int value);

class EventMouseEmulator : public dulo_emu::Emulator {
 public:
  explicit EventMouseEmulator(const EventMouseConfig &config,
                              std::unique_ptr<dulo_emu::Transport> transport = nullptr);

  long steps() const;
  long clicks() const;

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(dulo_emu::Clock::time_point now) override;

 private:
  const EventMouseConfig config_;
  dulo_emu::Clock::time_point next_step_;
  dulo_emu::Clock::time_point next_click_;
  long steps_ = 0;
  long clicks_ = 0;
  bool pressed_ = false;
};

}  // namespace dulo_input

#endif
