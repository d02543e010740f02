// A Polhemus Isotrak II or 3Space on a pseudo-terminal (or another
// transport): the trackers whose records are 20 bytes with collector bytes.
//
// It obeys what the driver sends: "c" (continuous output off), "C" (on),
// "P" (one record per station), "S" (the status answer: 21 bytes for the
// Isotrak, 55 for the 3Space), Ctrl-Y (reinitialise: continuous off);
// "f", "u", "F", "t", "Y", "W", Ctrl-K and lines up to a CR ("O2,11",
// "R1", "b1", "x...", "v...") are accepted and ignored. Every reset byte
// stays observable through received(). In continuous mode every station
// sends one record per period. Stations move in circles and the stylus
// switches four times a second until a test fixes their values.
#ifndef DULO_DRIVERS_TRACKERS_ISOTRAK_ISOTRAK_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_ISOTRAK_ISOTRAK_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/trackers/isotrak/isotrak_protocol.h"
#include "drivers/trackers/polhemus_emulator.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct IsotrakConfig {
  bool three_space = false;  // the older 3Space: 55-byte status
  int stations = 2;          // 1 ... 4
  double rate_hz = 60.0;     // continuous records per second and station
};

class IsotrakEmulator : public Emulator {
 public:
  static constexpr int kMaxStations = 4;

  explicit IsotrakEmulator(const IsotrakConfig &config,
                           std::unique_ptr<Transport> transport = nullptr);

  // Station values in device units (station index from 0; others are
  // ignored). Setting one fixes it.
  void set_pose(int station, const int16_t position[3], const int16_t quat_wxyz[4]);
  void set_stylus(int station, bool pressed);
  void set_rate(double hz);
  bool continuous() const;

  // The status answer the device gives to "S".
  static std::string status_answer(bool three_space);

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  struct Station {
    bool pose_fixed = false;
    bool stylus_fixed = false;
    bool stylus = false;
    dulo_polhemus::CollectorFields fields;
  };
  void command(char c);
  void send_records(Clock::time_point now);

  const bool three_space_;
  const int stations_;
  const Clock::time_point start_;
  // Guarded by mu_:
  Station station_[kMaxStations];
  ContinuousOutput output_;
  bool in_line_ = false;
};

}  // namespace dulo_emu

#endif
