// A Spaceball on a pseudo-terminal. Silent until the initialisation string
// has come; then it streams a ball packet ('D', escaped) every 20 ms, with
// axes that follow slow sine waves until a test fixes them, and a key
// packet ('.') whenever a key changes. announce_reset() sends the '@'
// banner the ball sends after it reset itself.
#ifndef DULO_DRIVERS_INPUT_BOXES_SPACEBALL_SPACEBALL_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_SPACEBALL_SPACEBALL_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/input_boxes/spaceball/spaceball_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct SpaceballConfig {
  int period_ms = 20;  // between ball packets
};

class SpaceballEmulator : public Emulator {
 public:
  explicit SpaceballEmulator(const SpaceballConfig &config,
                             std::unique_ptr<Transport> transport = nullptr);

  // Fixes an axis at a raw count (before the driver's negations).
  void set_axis_raw(int axis, int16_t raw);
  // Presses or releases a key; a '.' packet follows at once when streaming.
  void set_button(int index, bool pressed);
  // Sends an old-form key packet now.
  void send_old_keys(uint8_t k1, uint8_t k2);
  // Sends the reset banner now.
  void announce_reset();
  // Sends raw bytes now, as data.
  void send_raw(const std::string &bytes);
  // Initialisation strings received whole.
  int inits() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  const Clock::time_point start_;
  // Guarded by mu_:
  std::string input_;
  int inits_ = 0;
  bool streaming_ = false;
  Clock::time_point next_;
  int16_t axes_[dulo_spaceball::kChannels] = {};
  bool axis_fixed_[dulo_spaceball::kChannels] = {};
  uint8_t buttons_[dulo_spaceball::kButtons] = {};
};

}  // namespace dulo_emu

#endif
