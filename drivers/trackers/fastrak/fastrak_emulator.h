// A Polhemus Fastrak or InterSense IS-900 on a pseudo-terminal.
//
// It obeys what the driver sends: "c" (continuous output off), "C" (on),
// "P" (one record per station), "S" (the status answer: 55 bytes, 54 for an
// IS-900), Ctrl-Y (reinitialise: continuous off, default output lists),
// "O<station>,<items>" lines (the binary record layout of a station), "MZ"
// (zero the time-stamp clock); "f", "F", "t", "Y", "e...", "x...", "v...",
// "MT" and other CR-terminated lines are accepted and ignored. Records are
// always binary. In continuous mode every station sends one record per
// period. Stations move in circles, buttons and joysticks change, until a
// test fixes their values.
#ifndef DULO_DRIVERS_TRACKERS_FASTRAK_FASTRAK_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_FASTRAK_FASTRAK_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/trackers/fastrak/fastrak_protocol.h"
#include "drivers/trackers/polhemus_emulator.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct FastrakConfig {
  bool is900 = false;
  int stations = 2;       // 1 ... 4
  double rate_hz = 60.0;  // continuous records per second and station
};

class FastrakEmulator : public Emulator {
 public:
  // A null transport is a pseudo-terminal.
  explicit FastrakEmulator(const FastrakConfig &config, std::unique_ptr<Transport> transport = nullptr);

  // Station values (station index from 0; others are ignored). Setting one
  // fixes it: it no longer changes by itself.
  void set_pose(int station, const float position_in[3], const float quat_wxyz[4]);
  void set_wand_buttons(int station, uint8_t bits);
  void set_stylus(int station, bool pressed);
  void set_joystick(int station, uint8_t axis0, uint8_t axis1);
  // Byte 2 of the station's records (a blank unless set).
  void set_status_code(int station, char code);
  void set_rate(double hz);

  bool continuous() const;
  // The station's output list as last programmed ({2, 11, 0} by default).
  std::vector<int> output_items(int station) const;
  int station_count() const { return stations_; }

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  struct Station {
    std::vector<int> items;
    bool pose_fixed = false;
    bool buttons_fixed = false;
    bool stylus_fixed = false;
    bool joystick_fixed = false;
    dulo_fastrak::DeviceSample sample;
  };
  void command(char c);
  void line(const std::string &text);
  void send_records(Clock::time_point now);
  void reinitialise();

  const bool is900_;
  const int stations_;
  const Clock::time_point start_;
  // Guarded by mu_:
  Station station_[dulo_fastrak::kMaxStations];
  ContinuousOutput output_;
  Clock::time_point time_zero_;
  std::string line_;
};

}  // namespace dulo_emu

#endif
