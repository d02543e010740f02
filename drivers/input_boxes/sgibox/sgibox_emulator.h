// The SGI button and dial box on a pseudo-terminal: answers 0x20 with
// 0x20, records the enable commands and the lamp pattern, and sends press
// and release bytes and knob events (three bytes in one write). With
// `demo` it presses buttons and turns knobs by itself.
#ifndef DULO_DRIVERS_INPUT_BOXES_SGIBOX_SGIBOX_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_SGIBOX_SGIBOX_EMULATOR_H

#include <array>
#include <memory>
#include <string>

#include "drivers/input_boxes/sgibox/sgibox_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct SGIBoxConfig {
  bool demo = false;
};

class SGIBoxEmulator : public Emulator {
 public:
  explicit SGIBoxEmulator(const SGIBoxConfig &config, std::unique_ptr<Transport> transport = nullptr);

  void press(int button);
  void release(int button);
  void turn(int knob, int16_t position);
  void send_bytes(const std::string &bytes);
  // The last lamp pattern (four bytes), resets answered, enable commands.
  std::array<uint8_t, 4> lamps() const;
  long lamp_patterns() const;
  long resets() const;
  long enables() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const bool demo_;
  std::string command_;  // a command being received
  size_t command_length_ = 0;
  std::array<uint8_t, 4> lamps_ = {};
  long lamp_patterns_ = 0;
  long resets_ = 0;
  long enables_ = 0;
  long ticks_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
