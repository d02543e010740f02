// A 16-sensor 5DT glove on a pseudo-terminal: it sends its information
// packet ("<I" and five bytes), and once the driver has read it streams a
// data packet every 20 ms. Sensors follow slow waves until a test fixes
// them. announce() sends another information packet into the stream.
#ifndef DULO_DRIVERS_INPUT_BOXES_5DT16_5DT16_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_5DT16_5DT16_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/input_boxes/5dt16/5dt16_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct FiveDt16Config {
  int period_ms = 20;
  bool send_info = true;  // false: a glove that never says "<I"
};

class FiveDt16Emulator : public Emulator {
 public:
  explicit FiveDt16Emulator(const FiveDt16Config &config,
                            std::unique_ptr<Transport> transport = nullptr);

  void set_sensor(int index, uint16_t value);
  void announce();
  // Bytes sent now, as data.
  void send_raw(const std::string &bytes);
  long packets() const;

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(Clock::time_point now) override;

 private:
  const FiveDt16Config config_;
  const Clock::time_point start_;
  bool info_sent_ = false;
  bool streaming_ = false;
  Clock::time_point next_;
  uint16_t sensors_[dulo_fivedt16::kSensors] = {};
  bool fixed_[dulo_fivedt16::kSensors] = {};
  long packets_ = 0;
};

}  // namespace dulo_emu

#endif
