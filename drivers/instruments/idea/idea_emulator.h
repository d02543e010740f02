// An IDEA stepper-motor drive on a pseudo-terminal (or a scripted line).
//
// It obeys CR-terminated commands at once: "R" (reset: the motor stops),
// "f" (fault status), "Z<n>" (position), "O<n>" (outputs), ":" (inputs),
// "l" (position), "P" (answers the end of a stored program; "Pfoundlimit..."
// and its "A", "X" steps are taken silently), "i..." (interrupts, recorded),
// "M<counts>,..." (a move: the motor heads for <counts>, recorded) and "o"
// (movement status, "Y" while moving). The motor moves toward its target
// at `speed` position units a second (real time) and stops at a limit
// switch; a stuck motor never gets there. Replies carry the drive's format
// ("`l640\r`l#\r"); the position and input replies count as data frames for
// the injected faults (noise, dropped bytes), the others as answers. Other
// lines are ignored.
#ifndef DULO_DRIVERS_INSTRUMENTS_IDEA_IDEA_EMULATOR_H
#define DULO_DRIVERS_INSTRUMENTS_IDEA_IDEA_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/instruments/command_line_emulator.h"
#include "drivers/instruments/idea/idea_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct IdeaConfig {
  double speed = 50000;        // position units a second
  int high_limit_input = 2;    // drive input (1-4) of the high-limit switch; 0 none
  double high_limit = 1e6;     // position units at which it closes
  int low_limit_input = 1;     // drive input of the low-limit switch; 0 none
  double low_limit = -1e6;
};

class IdeaEmulator : public Emulator {
 public:
  // A null transport is a pseudo-terminal.
  explicit IdeaEmulator(const IdeaConfig &config, std::unique_ptr<Transport> transport = nullptr);

  // Inputs 1-4 held closed by hand (bit k: input k + 1), besides the limits.
  void set_inputs(int bits);
  void set_fault(bool on);
  // A stuck motor reports moving but does not move.
  void set_stuck(bool on);
  void set_position(double units);
  void set_limits(double low, double high);

  double position() const;  // position units
  bool moving() const;
  int inputs() const;  // what ":" would say
  // The "i" and "M" lines received, in order, without their CR.
  std::vector<std::string> lines(char letter) const;
  // How many times each command letter came.
  long count(char letter) const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  void command(const std::string &line);
  void advance(Clock::time_point now);
  int inputs_locked() const;
  void answer(char letter, const std::string &value);

  IdeaConfig config_;
  // Guarded by mu_:
  double counts_ = 0;  // position in drive counts
  double target_ = 0;
  Clock::time_point last_advance_;
  int manual_inputs_ = 0;
  bool fault_ = false;
  bool stuck_ = false;
  CommandLineReader lines_;
  std::vector<std::string> recorded_;
  long counts_by_letter_[256] = {};
};

}  // namespace dulo_emu

#endif
