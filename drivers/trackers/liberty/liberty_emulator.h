// A Polhemus Liberty on a pseudo-terminal (or another transport).
//
// It obeys what the driver sends: Ctrl-V CR (who am I: an answer of the
// configured length beginning '0'), Ctrl-Y (reinitialise: continuous output
// off, default output lists), "P" (one record per station), and lines up to
// a CR: "C" (continuous output on), "O<station>,2,7,8[,10],0" (a station's
// record, with or without the stylus word), "Q1" (clear the clock); "F0",
// "F1", "X...", "Y..." and other lines are accepted and ignored. Records
// are binary, with the configured header ("LY", "LU" or "PA"). In
// continuous mode every station sends one record per period. Stations move
// in circles and the stylus switches four times a second until a test fixes
// their values.
#ifndef DULO_DRIVERS_TRACKERS_LIBERTY_LIBERTY_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_LIBERTY_LIBERTY_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/trackers/liberty/liberty_protocol.h"
#include "drivers/trackers/polhemus_emulator.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct LibertyConfig {
  int stations = 2;          // 1 ... 8
  double rate_hz = 60.0;     // continuous records per second and station
  int whoami_length = 192;   // bytes of the who-am-I answer, 1 ... 1024
  std::string header = "LY"; // "LY", "LU" or "PA"
};

class LibertyEmulator : public Emulator {
 public:
  explicit LibertyEmulator(const LibertyConfig &config,
                           std::unique_ptr<Transport> transport = nullptr);

  // Station values (station index from 0; others ignored); setting fixes them.
  void set_pose(int station, const float position_in[3], const float quat_wxyz[4]);
  void set_stylus(int station, bool pressed);
  bool continuous() const;
  // Whether the station's record carries the stylus word.
  bool stylus_format(int station) const;

  // The who-am-I answer of `length` bytes.
  static std::string whoami_answer(int length);

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  struct Station {
    bool pose_fixed = false;
    bool stylus_fixed = false;
    bool stylus_word = false;
    dulo_liberty::DeviceSample sample;
  };
  void line(const std::string &text);
  void send_records(Clock::time_point now);

  const int stations_;
  const int whoami_length_;
  const Clock::time_point start_;
  // Guarded by mu_:
  Station station_[dulo_liberty::kMaxStations];
  ContinuousOutput output_;
  bool whoami_ = false;
  Clock::time_point time_zero_;
  std::string line_;
};

}  // namespace dulo_emu

#endif
