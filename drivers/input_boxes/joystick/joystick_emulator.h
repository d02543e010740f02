// A two-byte joystick box on a pseudo-terminal: "r" is answered with the
// eight pairs of a full set, "j" starts the stream, a pair every
// `period_ms` after that (the channels in turn, then the buttons). Channel
// readings stay where a test puts them (512 at start).
#ifndef DULO_DRIVERS_INPUT_BOXES_JOYSTICK_JOYSTICK_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_JOYSTICK_JOYSTICK_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/joystick/joystick_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct JoystickConfig {
  int period_ms = 20;  // 0: no stream, pairs only by send_bytes
};

class JoystickEmulator : public Emulator {
 public:
  explicit JoystickEmulator(const JoystickConfig &config,
                            std::unique_ptr<Transport> transport = nullptr);

  void set_raw(int channel, int raw);
  void set_buttons(bool b0, bool b1);
  // Sends these bytes as one data frame now.
  void send_bytes(const std::string &bytes);
  // Answers to "r" cut to this many bytes (-1: whole).
  void set_reset_answer_length(int n);
  bool streaming() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  int raw_[dulo_joystick::kChannels];
  bool buttons_[2] = {false, false};
  int answer_length_ = -1;
  bool streaming_ = false;
  int next_index_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
