// What the emulators of the Polhemus serial trackers (Fastrak and IS-900,
// Isotrak and 3Space, Liberty) share: continuous output at a rate, the
// circles their stations move in until a test fixes them, and the check of
// their end-to-end rows that the poses clients got lie on those circles.
#ifndef DULO_DRIVERS_TRACKERS_POLHEMUS_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_POLHEMUS_EMULATOR_H

#include <string>

#include "emulators/client_recorder.h"
#include "emulators/emulator.h"

namespace dulo_emu {

// Continuous output: off until started, then one round of records (one
// record per station) per period of the rate. Not thread-safe: the emulator
// keeps it under its mu_.
class ContinuousOutput {
 public:
  // Rates are kept within 0.1 ... 10000 per second (below or not a number:
  // 0.1).
  explicit ContinuousOutput(double rate_hz);
  void set_rate(double hz);

  // On; when it was off, the first round is due at `now`.
  void start(Clock::time_point now);
  void stop() { on_ = false; }
  bool on() const { return on_; }

  // For on_tick: true when a round is due at `now`, the next one then
  // scheduled a period later (a period from `now` when output fell behind).
  // The caller sends the round or, to lose it as a real line would, not.
  bool due(Clock::time_point now);
  // For on_tick's result: ms until the next round, or -1 when off.
  double wait_ms(Clock::time_point now) const;

 private:
  double rate_hz_;
  bool on_ = false;
  Clock::time_point next_;
};

// Where a station is on its circle `seconds` after the start, in `unit`s of
// length: 6 units around (12, 0) at a height of 4 + 2 `station` units, half
// a radian a second, each station `phase` radians ahead of the one before;
// the orientation turns about z with it, a unit quaternion (w, x, y, z)
// times `quat_unit`.
struct CirclePose {
  double position[3];
  double quat_wxyz[4];
};
CirclePose circle_pose(double seconds, int station, double phase, double unit,
                       double quat_unit = 1);

// For an end-to-end row's check: "" when every pose "Tracker0" reported is
// of sensor 0 or 1 and lies on that sensor's circle, `metres_per_unit` the
// length of a unit, within 1e-6 m of its height and `across_m` of its
// radius; otherwise what is wrong.
std::string poses_on_circles(ClientRecorder &records, double metres_per_unit, double across_m);

}  // namespace dulo_emu

#endif
