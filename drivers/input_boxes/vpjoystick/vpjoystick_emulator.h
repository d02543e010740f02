// The eight-button serial joystick on a pseudo-terminal: a packet every
// `period_ms`, the buttons walking through a pattern until a test sets them.
#ifndef DULO_DRIVERS_INPUT_BOXES_VPJOYSTICK_VPJOYSTICK_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_VPJOYSTICK_VPJOYSTICK_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/vpjoystick/vpjoystick_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct VPJoystickConfig {
  int period_ms = 50;  // 0: no stream
};

class VPJoystickEmulator : public Emulator {
 public:
  explicit VPJoystickEmulator(const VPJoystickConfig &config,
                              std::unique_ptr<Transport> transport = nullptr);
  void set_button(int index, bool pressed);
  void send_bytes(const std::string &bytes);

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  unsigned char states_[dulo_vpjoystick::kButtons] = {};
  bool fixed_ = false;
  long packets_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
