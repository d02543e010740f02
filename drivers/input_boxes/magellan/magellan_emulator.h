// A Magellan on a pseudo-terminal. It echoes each reset command as the
// device does (the ordinary set's "bH" as "b"); after the last command of
// either set it streams an axis packet every 20 ms (axes on slow sine waves
// until a test fixes them) and a key packet whenever a key changes.
#ifndef DULO_DRIVERS_INPUT_BOXES_MAGELLAN_MAGELLAN_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_MAGELLAN_MAGELLAN_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/input_boxes/magellan/magellan_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct MagellanConfig {
  int period_ms = 20;
};

class MagellanEmulator : public Emulator {
 public:
  explicit MagellanEmulator(const MagellanConfig &config,
                            std::unique_ptr<Transport> transport = nullptr);

  void set_axis_raw(int axis, uint16_t raw);  // 0x8000 at rest
  void set_button(int index, bool pressed);
  // Bytes sent now, as data ("m8\r" puts the device into mouse mode).
  void send_raw(const std::string &bytes);
  // Reset sets completed ("z" through the last command).
  int resets() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  const Clock::time_point start_;
  std::string line_;
  int resets_ = 0;
  bool streaming_ = false;
  Clock::time_point next_;
  uint16_t axes_[dulo_magellan::kChannels] = {};
  bool axis_fixed_[dulo_magellan::kChannels] = {};
  uint8_t buttons_[dulo_magellan::kButtons] = {};
};

}  // namespace dulo_emu

#endif
