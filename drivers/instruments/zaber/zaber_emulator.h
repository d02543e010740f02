// A chain of Zaber actuators on a pseudo-terminal (or a scripted line).
//
// Units 1 .. N answer six-byte packets addressed to them (unit 0: every
// unit, in chain order): renumber (2) with their number, stop (23) with
// their position (stopping a move), the mode, speed and acceleration
// settings (40, 41, 42) with the value set, home (1) and move absolute
// (20) with their position once they get there. A move outside 0 ..
// `range` is refused with an error reply (255, data 20); an unknown command
// draws 255 with data 64. Units move at `speed` steps a second (real time).
// Packets for units outside the chain are not answered.
//
// Faults besides the common ones: any packet sent as if from the chain
// (command 99, an error reply, a unit outside the chain), and an echoing
// line that sends every byte back (so every probe seems answered).
#ifndef DULO_DRIVERS_INSTRUMENTS_ZABER_ZABER_EMULATOR_H
#define DULO_DRIVERS_INSTRUMENTS_ZABER_ZABER_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/instruments/zaber/zaber_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct ZaberConfig {
  int units = 3;            // unit k starts at k * 1000 steps
  double speed = 1e6;       // steps a second
  int32_t range = 1000000;  // the travel, in steps
  bool echo = false;        // the line echoes every byte instead
};

class ZaberEmulator : public Emulator {
 public:
  static constexpr int kMaxUnits = 254;

  // A null transport is a pseudo-terminal.
  explicit ZaberEmulator(const ZaberConfig &config, std::unique_ptr<Transport> transport = nullptr);

  // Units in the chain from now on (0 .. kMaxUnits).
  void set_units(int units);
  void set_position(int unit, int32_t steps);
  // A unit that is stuck accepts moves and never arrives.
  void set_stuck(int unit, bool on);
  void set_echo(bool on);
  // Sends a packet as if from the chain.
  void send_packet(uint8_t unit, uint8_t command, int32_t data);

  int32_t position(int unit) const;
  bool moving(int unit) const;
  // Every whole packet the driver wrote, in order.
  std::vector<dulo_zaber::Packet> packets() const;
  // How many packets with this command came.
  long count(uint8_t command) const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  struct Unit {
    double position = 0;
    double target = 0;
    uint8_t move_command = 0;  // the command answered on arrival; 0: none
    bool stuck = false;
  };
  void command(const dulo_zaber::Packet &p);
  void obey(int unit, const dulo_zaber::Packet &p);
  void answer(int unit, uint8_t command, int32_t data, FrameKind kind = FrameKind::kAnswer);
  void advance(Clock::time_point now);
  bool any_moving() const;

  ZaberConfig config_;
  // Guarded by mu_:
  std::vector<Unit> units_;  // units_[k - 1] is unit k
  Clock::time_point last_advance_;
  std::string partial_;
  std::vector<dulo_zaber::Packet> packets_;
  long counts_[256] = {};
};

}  // namespace dulo_emu

#endif
