// A Wii remote as another server publishes it, in software: a listening
// connection on 127.0.0.1:port serving the analog device "Wiimote0" with
// the remote's layout (accelerometer on channels 1-3, four infrared points
// on 4-15). Two LEDs 200 +- 60 pixels apart wander over the camera image and
// slant a little; gravity tilts slowly about y; points 3 and 4 are absent.
// Fault: every n-th reading loses its second point (an LED out of view).
#ifndef DULO_DRIVERS_TRACKERS_WIIMOTE_HEAD_WIIMOTE_HEAD_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_WIIMOTE_HEAD_WIIMOTE_HEAD_EMULATOR_H

#include <memory>
#include <string>

#include "core/analog.h"
#include "core/connection.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct WiimoteConfig {
  int port = 3884;
  double rate_hz = 100;  // readings a second
  int dropout_every = 0;  // 0: never
};

class WiimoteEmulator : public Emulator {
 public:
  explicit WiimoteEmulator(const WiimoteConfig &config);
  ~WiimoteEmulator() override;

  // The sixteen channels of reading `n`.
  static void reading(unsigned n, double rate_hz, bool dropout, double values[16]);
  void set_dropout_every(int n);
  unsigned readings() const;

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(Clock::time_point now) override;

 private:
  WiimoteConfig config_;
  dulo_Connection *connection_ = nullptr;  // owned by the transport
  std::unique_ptr<dulo_Analog_Server> wiimote_;
  Clock::time_point next_;
  bool started_ = false;
  unsigned reading_ = 0;  // guarded by mu_
};

}  // namespace dulo_emu

#endif
