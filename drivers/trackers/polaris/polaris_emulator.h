// An NDI Polaris on a pseudo-terminal.
//
// It answers the CR-ended commands the driver sends: "COMM" ("RESET" to the
// first, the device's announcement after its reset, then "OKAY"), "INIT",
// "IRATE", "TSTART", "TSTOP", "PVWR", "PINIT" and "PENA" ("OKAY"), "PHRQ" (the
// next port handle, "01", "02", ..., or "ERROR" for a refused request), "TX"
// (one block per enabled handle, a tool's pose or "MISSING"); anything else
// "ERROR01". After "COMM" it expects the line at 1 228 739 Bd: on a
// pseudo-terminal it reads the speed from the pair's own slave descriptor,
// and while the speed is wrong it answers nothing. Tools move in circles
// until a test fixes a pose.
#ifndef DULO_DRIVERS_TRACKERS_POLARIS_POLARIS_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_POLARIS_POLARIS_EMULATOR_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/trackers/polaris/polaris_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct PolarisConfig {
  int refuse_request = -1;  // this PHRQ (0 for the first) is answered "ERROR"
};

class PolarisEmulator : public Emulator {
 public:
  explicit PolarisEmulator(const PolarisConfig &config, std::unique_ptr<Transport> transport = nullptr);

  // The pose of the tool on `handle` (from 1), fixed from now on; invisible
  // ones are reported "MISSING".
  void set_pose(unsigned handle, const dulo_polaris::ToolPose &pose);
  // Replies end without their CR while on.
  void set_no_cr(bool on);
  // Replies to TX are cut to `bytes` (0: whole).
  void cut_tx_replies(size_t bytes);

  // What the driver loaded: the ROM bytes (hexadecimal) written to a
  // handle, and the enabled handles.
  std::string rom_hex(unsigned handle) const;
  std::vector<unsigned> enabled() const;
  long tx_requests() const;
  // Commands that came at a wrong line speed after "COMM".
  long wrong_speed_commands() const;
  bool tracking() const;

 protected:
  void handle_input(const std::string &bytes) override;
  std::string corrupt_answer(const std::string &text) override;

 private:
  void command(const std::string &line);
  void answer(const std::string &text);
  bool speed_ok();

  const PolarisConfig config_;
  const Clock::time_point start_;
  // Guarded by mu_:
  std::string line_;
  int comm_count_ = 0;
  bool fast_ = false;  // the line should be at the high speed
  int requests_ = 0;
  unsigned next_handle_ = 1;
  std::map<unsigned, std::string> rom_;
  std::vector<unsigned> enabled_;
  std::map<unsigned, dulo_polaris::ToolPose> fixed_;
  bool tracking_ = false;
  bool no_cr_ = false;
  size_t cut_ = 0;
  long tx_ = 0;
  long wrong_speed_ = 0;
};

}  // namespace dulo_emu

#endif
