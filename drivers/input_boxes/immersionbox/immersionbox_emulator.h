// An Immersion interface box on a pseudo-terminal. It echoes "IMMC" (from
// the `answer_on_try`-th one on), answers "BEGIN" with "IBOX", each
// identification command with its text, and the stream command with 0xCF;
// then it streams a data packet every 20 ms in the layout the command
// asked for, the button bits counting up unless a test fixes them.
#ifndef DULO_DRIVERS_INPUT_BOXES_IMMERSIONBOX_IMMERSIONBOX_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_IMMERSIONBOX_IMMERSIONBOX_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/input_boxes/immersionbox/immersionbox_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct ImmersionBoxConfig {
  int answer_on_try = 1;
  int period_ms = 20;
};

class ImmersionBoxEmulator : public Emulator {
 public:
  explicit ImmersionBoxEmulator(const ImmersionBoxConfig &config,
                                std::unique_ptr<Transport> transport = nullptr);
  void set_buttons(uint8_t bits);
  // The identification command answered with bit 7 clear from now on.
  void spoil_answer_to(uint8_t command);
  // Bytes sent now, as data.
  void send_raw(const std::string &bytes);
  long packets() const;
  uint8_t stream_command() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const ImmersionBoxConfig config_;
  std::string text_;
  std::string stream_;  // collecting a stream command
  bool in_stream_command_ = false;
  int tries_ = 0;
  bool streaming_ = false;
  uint8_t command_ = 0;
  uint8_t spoiled_ = 0;
  bool buttons_fixed_ = false;
  uint8_t buttons_ = 0;
  long packets_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
