// A Flock of Birds with a serial line per bird, on pseudo-terminals: the
// master line is a FlockEmulator (with the extended range transmitter the
// parallel driver configures), and every bird has a line of its own on
// which it obeys "B" (one 14-byte record, streaming off), "@" (streaming)
// and "G" (sleep).
#ifndef DULO_DRIVERS_TRACKERS_FLOCK_PARALLEL_FLOCK_PARALLEL_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_FLOCK_PARALLEL_FLOCK_PARALLEL_EMULATOR_H

#include <memory>
#include <string>
#include <vector>

#include "drivers/trackers/flock/flock_emulator.h"
#include "emulators/pty_pair.h"

namespace dulo_emu {

class FlockParallelEmulator : public FlockEmulator {
 public:
  // `config.ert` is set: the driver always configures a transmitter.
  explicit FlockParallelEmulator(const FlockConfig &config);

  // The bird lines, bird 0 first.
  std::vector<std::string> further_device_paths() const override;

  // Bird line faults: silent (sends nothing while on); the next record
  // loses its middle byte.
  void set_bird_silent(int bird, bool on);
  void drop_bird_byte(int bird);
  // A bird's pose, fixed from now on.
  void set_bird_pose(int bird, const float position_in[3], const float quat_wxyz[4]);
  bool bird_streaming(int bird) const;

 protected:
  double on_tick(Clock::time_point now) override;

 private:
  struct Bird {
    std::unique_ptr<dulo_test::PtyPair> line;
    bool streaming = false;
    bool silent = false;
    bool drop = false;
    bool fixed = false;
    dulo_flock::DeviceSample sample;
    Clock::time_point next;
  };
  void send_record(int b, Clock::time_point now);

  const double rate_hz_;
  const Clock::time_point start_;
  std::vector<Bird> birds_;  // guarded by mu_ (the lines themselves are fixed)
};

}  // namespace dulo_emu

#endif
