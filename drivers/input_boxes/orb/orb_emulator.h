// A Global Haptics Orb on a pseudo-terminal: 0x81 is answered 0xFC; after
// the first reset it plays events every 50 ms (rotation 0 turning two steps
// up, one down; a button pressed and released in turn) unless a test plays
// its own with press(), rotate() and send_raw().
#ifndef DULO_DRIVERS_INPUT_BOXES_ORB_ORB_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_ORB_ORB_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/orb/orb_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct OrbConfig {
  bool play = true;  // events by itself
  int period_ms = 50;
};

class OrbEmulator : public Emulator {
 public:
  explicit OrbEmulator(const OrbConfig &config, std::unique_ptr<Transport> transport = nullptr);

  void press(int button, bool pressed);
  // `steps` steps of one rotation, up (positive) or down.
  void rotate(int rotation, int steps);
  void send_raw(const std::string &bytes);
  // Reset characters received.
  int resets() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  const OrbConfig config_;
  int resets_ = 0;
  long events_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
