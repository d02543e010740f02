// A DTrack controller in software: it sends one text datagram per frame to
// host:port, with standard bodies turning about z on circles, flysticks
// whose first button blinks once a second and whose joystick sweeps, and
// markers. Faults: a garbled datagram, a datagram of the length the driver
// must take as cut (19 999 bytes), and bursts of frames sent at once.
#ifndef DULO_DRIVERS_TRACKERS_DTRACK_DTRACK_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_DTRACK_DTRACK_EMULATOR_H

#include <memory>
#include <string>

#include "emulators/emulator.h"

namespace dulo_emu {

struct DTrackConfig {
  std::string host = "127.0.0.1";
  int port = 5000;
  int bodies = 2;
  int flysticks = 1;
  int markers = 0;
  double rate_hz = 60;  // 0: no frames of its own, only the send_* calls
};

class DTrackEmulator : public Emulator {
 public:
  explicit DTrackEmulator(const DTrackConfig &config, std::unique_ptr<Transport> t = nullptr);

  // The text of frame `n` (what on_tick sends as the n-th frame).
  std::string frame_text(unsigned n) const;
  // Sends now: a garbled datagram; one 19 999 bytes long; `count` frames at
  // once (frame numbers go on from the last one).
  void send_garbled();
  void send_oversized();
  void send_burst(int count);
  // Sends any datagram as it stands.
  void send_raw(const std::string &datagram);
  unsigned frames() const;

 protected:
  void handle_input(const std::string &bytes) override {}
  double on_tick(Clock::time_point now) override;

 private:
  DTrackConfig config_;
  Clock::time_point next_;
  bool started_ = false;
  unsigned frame_ = 0;  // guarded by mu_
};

}  // namespace dulo_emu

#endif
