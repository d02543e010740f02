#include "core/replay_pacer.h"

#include <cmath>
#include <limits>

namespace dulo_core {

namespace {

constexpr int64_t kUnpaced = std::numeric_limits<int64_t>::max();
// Playback times are kept below this many microseconds (about 292 000
// years), so that no product overflows.
constexpr double kLimit = 9.0e18;

}  // namespace

ReplayPacer::ReplayPacer(Clock clock) : clock_(std::move(clock)) {}

timeval ReplayPacer::timeval_of(int64_t usec) {
  timeval t;
  int64_t sec = usec / 1000000;
  int64_t rest = usec % 1000000;
  if (rest < 0) {
    rest += 1000000;
    sec -= 1;
  }
  t.tv_sec = static_cast<time_t>(sec);
  t.tv_usec = static_cast<suseconds_t>(rest);
  return t;
}

void ReplayPacer::start_at(timeval log_time) {
  anchor_log_ = usec_of(log_time);
  anchor_clock_ = clock_usec();
  started_ = true;
}

int ReplayPacer::set_rate(double rate) {
  if (std::isnan(rate) || rate < 0) return -1;
  if (started_) {
    // Re-anchor, so that the time played so far stays played.
    const int64_t now = playback_usec();
    anchor_log_ = now == kUnpaced ? anchor_log_ : now;
    anchor_clock_ = clock_usec();
  }
  rate_ = rate;
  return 0;
}

int64_t ReplayPacer::playback_usec() const {
  if (!started_) return 0;
  if (std::isinf(rate_)) return kUnpaced;
  int64_t elapsed = clock_usec() - anchor_clock_;
  if (elapsed < 0) elapsed = 0;  // a clock set back does not replay backwards
  const double played = static_cast<double>(elapsed) * rate_;
  const double at = static_cast<double>(anchor_log_) + played;
  if (at >= kLimit) return static_cast<int64_t>(kLimit);
  return anchor_log_ + static_cast<int64_t>(played);
}

timeval ReplayPacer::playback_time() const {
  const int64_t usec = playback_usec();
  return timeval_of(usec == kUnpaced ? anchor_log_ : usec);
}

double ReplayPacer::msecs_until(int64_t log_usec) const {
  const int64_t now = playback_usec();
  if (log_usec <= now) return 0;
  if (rate_ <= 0) return 1e12;
  return static_cast<double>(log_usec - now) / rate_ / 1000.0;
}

}  // namespace dulo_core
