// A 5DT data glove on a pseudo-terminal. Wired ("5dt"): "A" is answered
// 'U', "G" with the 32 info bytes; after "D" it streams a report every
// 20 ms, and each "C" is answered with one report. Wireless
// ("5dt-wireless"): ten-byte reports every 20 ms, unasked, from the start.
// Finger bytes follow slow waves until a test fixes them.
#ifndef DULO_DRIVERS_INPUT_BOXES_5DT_5DT_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_5DT_5DT_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/input_boxes/5dt/5dt_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct FiveDtConfig {
  bool wireless = false;
  bool ten_bytes = false;  // wired reports with a tenth byte
  bool right = true;
  int period_ms = 20;
};

class FiveDtEmulator : public Emulator {
 public:
  explicit FiveDtEmulator(const FiveDtConfig &config, std::unique_ptr<Transport> transport = nullptr);

  // Fixes report byte 1 ... 8 (fingers 1-5, pitch, roll, spare).
  void set_byte(int index, uint8_t value);
  // The answer to "A" from now on.
  void set_init_answer(char answer);
  // Reports sent, and "C" requests received.
  long reports() const;
  long polls() const;
  // Bytes sent now, as data.
  void send_raw(const std::string &bytes);

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  void send_report();

  const FiveDtConfig config_;
  const Clock::time_point start_;
  char init_answer_ = 'U';
  bool streaming_ = false;
  Clock::time_point next_;
  uint8_t bytes_[8] = {};
  bool fixed_[8] = {};
  long reports_ = 0;
  long polls_ = 0;
};

}  // namespace dulo_emu

#endif
