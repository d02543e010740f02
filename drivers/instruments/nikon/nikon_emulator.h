// A Nikon microscope's focus drive on a pseudo-terminal (or a scripted
// line).
//
// Commands end in a carriage return. "rSPR" is answered "aSPR<focus>\r\n";
// "fSMV<n>" is answered "qSMVA\r\n" at once and "oSMV\r\n" when the focus
// gets to n, moving at `speed` units a second (real time); a move the drive
// cannot read is answered "nSMV2\r\n" (operand error). Other lines are
// ignored. Faults besides the common ones: an error code for the position
// requests or for the moves (answered "nSPR<code>" / "nSMV<code>"), a
// focus that never arrives, and any bytes sent as they are (stray
// characters).
#ifndef DULO_DRIVERS_INSTRUMENTS_NIKON_NIKON_EMULATOR_H
#define DULO_DRIVERS_INSTRUMENTS_NIKON_NIKON_EMULATOR_H

#include <memory>
#include <string>
#include <vector>

#include "drivers/instruments/command_line_emulator.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct NikonConfig {
  long focus = 1234;   // where the focus starts
  double speed = 1e6;  // units a second
};

class NikonEmulator : public Emulator {
 public:
  // A null transport is a pseudo-terminal.
  explicit NikonEmulator(const NikonConfig &config, std::unique_ptr<Transport> transport = nullptr);

  void set_focus(long focus);
  // Position requests / moves answered with this error code (0: none).
  void set_position_error(int code);
  void set_move_error(int code);
  // A stuck focus accepts moves and never gets there.
  void set_stuck(bool on);
  // Bytes on the line now, as they are.
  void send_raw(const std::string &bytes);

  long focus() const;
  // The command lines received, in order, without their CR.
  std::vector<std::string> commands() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  void command(const std::string &line);
  void advance(Clock::time_point now);

  NikonConfig config_;
  // Guarded by mu_:
  double focus_ = 0;
  double target_ = 0;
  bool moving_ = false;
  bool stuck_ = false;
  int position_error_ = 0;
  int move_error_ = 0;
  Clock::time_point last_advance_;
  CommandLineReader lines_;
  std::vector<std::string> commands_;
};

}  // namespace dulo_emu

#endif
