// A Biosciences Tools temperature controller on a pseudo-terminal (or a
// scripted line).
//
// It obeys carriage-return-terminated commands at once: "S1 <digits>" and
// "S2 <digits>" (reference temperatures, recorded), "ON" and "OFF"
// (control, recorded) and "T1" ... "T6" (answered with that temperature's
// reading, "37.5C\r"). While the control is on, temperatures 1 and 2 move
// toward their reference temperatures at half a degree a second (real
// time). Faults
// besides the common ones: readings of letters only, and readings that never
// end (no carriage return). Readings count as data frames, so the common
// faults (noise, dropped bytes) strike them. Other lines are ignored.
#ifndef DULO_DRIVERS_INSTRUMENTS_BIOSCIENCES_BIOSCIENCES_EMULATOR_H
#define DULO_DRIVERS_INSTRUMENTS_BIOSCIENCES_BIOSCIENCES_EMULATOR_H

#include <memory>
#include <string>
#include <vector>

#include "drivers/instruments/biosciences/biosciences_protocol.h"
#include "drivers/instruments/command_line_emulator.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct BiosciencesConfig {
  // The six temperatures at start, degrees.
  double temperatures[dulo_bios::kTemperatures] = {21.0, 22.5, 23.0, 24.5, 25.0, 26.5};
};

class BiosciencesEmulator : public Emulator {
 public:
  // A null transport is a pseudo-terminal.
  explicit BiosciencesEmulator(const BiosciencesConfig &config,
                               std::unique_ptr<Transport> transport = nullptr);

  void set_temperature(int index, double degrees);  // index 0-5
  double temperature(int index) const;
  // Readings of letters only ("ERR\r") while on.
  void set_letters_only(bool on);
  // Readings without their carriage return while on.
  void set_no_return(bool on);

  // The command lines received, in order, without their carriage return:
  // set points and control ("S1 0375", "ON", "OFF"), not the reading
  // requests.
  std::vector<std::string> commands() const;
  // Reading requests received ("T1" ... "T6"), in order.
  std::vector<std::string> requests() const;
  bool control_on() const;
  double set_point(int channel) const;  // channel 1 or 2

 protected:
  void handle_input(const std::string &bytes) override;

 private:
  void command(const std::string &line);
  void drift(Clock::time_point now);

  // Guarded by mu_:
  double temperatures_[dulo_bios::kTemperatures];
  double set_points_[dulo_bios::kSetPoints] = {0, 0};
  bool control_ = false;
  Clock::time_point last_drift_;
  bool letters_only_ = false;
  bool no_return_ = false;
  CommandLineReader lines_;
  std::vector<std::string> commands_;
  std::vector<std::string> requests_;
};

}  // namespace dulo_emu

#endif
