// An Arduino board running the streaming sketch, on a pseudo-terminal:
// after "<n>\n" it streams a line of n values every 10 ms (slow sine waves
// from 0 to 1023 until a test fixes them).
#ifndef DULO_DRIVERS_INPUT_BOXES_ARDUINO_ARDUINO_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_ARDUINO_ARDUINO_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/arduino/arduino_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct ArduinoConfig {
  int period_ms = 10;
};

class ArduinoEmulator : public Emulator {
 public:
  explicit ArduinoEmulator(const ArduinoConfig &config, std::unique_ptr<Transport> transport = nullptr);
  void set_value(int channel, int value);
  // Channel counts asked for so far.
  int requests() const;
  // Bytes sent now, as data.
  void send_raw(const std::string &bytes);

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const int period_ms_;
  const Clock::time_point start_;
  std::string input_;
  int channels_ = 0;
  int requests_ = 0;
  bool streaming_ = false;
  Clock::time_point next_;
  int values_[dulo_arduino::kMaxChannels] = {};
  bool fixed_[dulo_arduino::kMaxChannels] = {};
};

}  // namespace dulo_emu

#endif
