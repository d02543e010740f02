// A Dynasight sensor on a pseudo-terminal (or a test's socket line).
//
// Ctrl-C stops the records; after a stop, "4" keeps it quiet and "0" starts
// 8-byte records at the configured rate. 0x11 asks for the 8-byte status
// answer. The target circles until a test fixes its position; records use
// whichever of the exponents 0, 1, 4 and 5 holds the position best.
// Faults beyond the common ones: records whose y pair is two status bytes,
// records with the passive-target combination.
#ifndef DULO_DRIVERS_TRACKERS_DYNASIGHT_DYNASIGHT_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_DYNASIGHT_DYNASIGHT_EMULATOR_H

#include <memory>
#include <string>

#include "emulators/emulator.h"

namespace dulo_emu {

struct DynasightConfig {
  double rate_hz = 60.0;  // records per second
};

class DynasightEmulator : public Emulator {
 public:
  explicit DynasightEmulator(const DynasightConfig &config,
                             std::unique_ptr<Transport> transport = nullptr);

  // Fixes the target's position (metres).
  void set_position(double x, double y, double z);
  // The next `count` records carry 0x80 0x81 as their y pair.
  void two_status_bytes(int count);
  // The next `count` records have bit 2 of byte 0 and bit 1 of byte 1 set.
  void passive_target(int count);
  bool streaming() const;

 protected:
  void handle_input(const std::string &bytes) override;
  // A status answer whose first byte lacks bit 7.
  std::string corrupt_answer(const std::string &answer) override;
  double on_tick(Clock::time_point now) override;

 private:
  void send_record(Clock::time_point now);

  const double rate_hz_;
  const Clock::time_point start_;
  // Guarded by mu_:
  bool streaming_ = false;
  bool stopped_ = false;  // a Ctrl-C came: the next "0" or "4" is a command
  bool fixed_ = false;
  double position_[3] = {0, 0, 0};
  int two_status_ = 0;
  int passive_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
