/*
 * Provides the shared parts of the Polhemus emulators. One part is a rate-clamped schedule for
 * continuous output that skips rounds rather than bursting after a delay. Another is the circle
 * each station moves on. The last checks that the poses recorded for "Tracker0" lie on those
 * circles.
 */
#include "drivers/trackers/polhemus_emulator.h"

#include <cmath>

namespace dulo_emu {

namespace {

double clamp_rate(double hz) {
  // Written as !(hz >= 0.1) so that NaN, for which every comparison is false, also becomes 0.1.
  if (!(hz >= 0.1)) return 0.1;
  return hz > 10000 ? 10000 : hz;
}

}  // namespace

ContinuousOutput::ContinuousOutput(double rate_hz) : rate_hz_(clamp_rate(rate_hz)) {}

void ContinuousOutput::set_rate(double hz) { rate_hz_ = clamp_rate(hz); }

void ContinuousOutput::start(Clock::time_point now) {
  if (!on_) next_ = now;
  on_ = true;
}

// At 100 Hz the period is 10 ms: a round due at t0 moves next_ to t0 + 10 ms.
bool ContinuousOutput::due(Clock::time_point now) {
  if (!on_ || now < next_) return false;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / rate_hz_));
  next_ += period;
  // Called at t0 + 1000 ms, next_ + 10 ms is still behind, so the next round is set to now + 10 ms
  // and no missed rounds follow.
  if (next_ <= now) next_ = now + period;
  return true;
}

double ContinuousOutput::wait_ms(Clock::time_point now) const {
  if (!on_) return -1;
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

CirclePose circle_pose(double seconds, int station, double phase, double unit,
                       double quat_unit) {
  const double a = 0.5 * seconds + station * phase;
  CirclePose p;
  p.position[0] = 12 * unit + 6 * unit * std::cos(a);
  p.position[1] = 6 * unit * std::sin(a);
  p.position[2] = 4 * unit + 2 * unit * station;
  // Half angles make the quaternion a turn by `a` about z, so the orientation follows the station
  // round the circle.
  p.quat_wxyz[0] = quat_unit * std::cos(a / 2);
  p.quat_wxyz[1] = 0;
  p.quat_wxyz[2] = 0;
  p.quat_wxyz[3] = quat_unit * std::sin(a / 2);
  return p;
}

std::string poses_on_circles(ClientRecorder &records, double metres_per_unit, double across_m) {
  const double unit = metres_per_unit;
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    if (p.sensor_index < 0 || p.sensor_index > 1) return "a pose of an unknown sensor";
    // Height is checked to 1e-6 in the recorded units, radius to `across_m`; sensor indices
    // outside 0 and 1 fail first.
    if (std::fabs(p.position[2] - (4 + 2 * p.sensor_index) * unit) > 1e-6) {
      return "a pose off its height";
    }
    const double r = std::hypot(p.position[0] - 12 * unit, p.position[1]);
    if (std::fabs(r - 6 * unit) > across_m) return "a pose off its circle";
  }
  return "";
}

}  // namespace dulo_emu
