// A Wanda wand on a pseudo-terminal: "M3" alone first; once the driver has
// read it, a packet every `period_ms` while the joystick is off centre or a
// button changed (as a mouse does), with the fourth byte whenever the
// middle button is pressed or was just released.
#ifndef DULO_DRIVERS_INPUT_BOXES_WANDA_WANDA_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_WANDA_WANDA_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/wanda/wanda_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct WandaConfig {
  int period_ms = 30;
  bool wander = true;  // the joystick moves by itself until a test sets it
};

class WandaEmulator : public Emulator {
 public:
  explicit WandaEmulator(const WandaConfig &config, std::unique_ptr<Transport> transport = nullptr);

  void set_joystick(int x, int y);
  void set_buttons(bool b0, bool b1, bool b2);
  // Sends these bytes as one data frame now.
  void send_bytes(const std::string &bytes);
  bool identification_read() const;

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  bool wander_;
  int x_ = 0, y_ = 0;
  bool buttons_[3] = {false, false, false};
  bool sent_buttons_[3] = {false, false, false};
  bool id_read_ = false;
  long ticks_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
