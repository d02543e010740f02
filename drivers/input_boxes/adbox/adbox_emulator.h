// An ad-box on a pseudo-terminal: each "U" is answered with one block of
// the model's length (14, 18 or 19; tests may give any length). Channels
// follow slow ramps and button 0 blinks until a test sets them.
#ifndef DULO_DRIVERS_INPUT_BOXES_ADBOX_ADBOX_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_ADBOX_ADBOX_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/adbox/adbox_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct ADBoxConfig {
  int answer_length = 18;
};

class ADBoxEmulator : public Emulator {
 public:
  explicit ADBoxEmulator(const ADBoxConfig &config, std::unique_ptr<Transport> transport = nullptr);

  void set_button(int index, bool pressed);
  void set_raw(int channel, int raw);
  // Answers of this length from now on.
  void set_answer_length(int length);
  long polls() const;

 protected:
  void handle_input(const std::string &bytes) override;

 private:
  int length_;
  unsigned char buttons_[dulo_adbox::kMaxButtons] = {};
  int raws_[dulo_adbox::kMaxChannels] = {};
  bool fixed_ = false;
  long polls_ = 0;
};

}  // namespace dulo_emu

#endif
