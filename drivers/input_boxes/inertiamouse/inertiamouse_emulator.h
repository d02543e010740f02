// An inertia mouse on a pseudo-terminal: a data record every `period_ms`
// (fields in a rotating order, readings on slow waves) and a button record
// whenever the buttons change; button 0 is held half of the time until a
// test sets the buttons.
#ifndef DULO_DRIVERS_INPUT_BOXES_INERTIAMOUSE_INERTIAMOUSE_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_INERTIAMOUSE_INERTIAMOUSE_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/inertiamouse/inertiamouse_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct InertiaMouseConfig {
  int period_ms = 20;  // 0: no stream
};

class InertiaMouseEmulator : public Emulator {
 public:
  explicit InertiaMouseEmulator(const InertiaMouseConfig &config,
                                std::unique_ptr<Transport> transport = nullptr);
  void set_buttons(bool b0, bool b1);
  void send_bytes(const std::string &bytes);
  long records() const;

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  bool buttons_[2] = {false, false};
  bool sent_[2] = {false, false};
  bool fixed_ = false;
  long records_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
