// The clock of a log replay: maps the time of a clock that runs (the
// deadline clock of the time seam in real use, a fixed or stepped clock in
// tests) to the log's own time, at a replay rate. A record is due once its
// time stamp is at or before the playback time.
//
//   playback = anchor_log + (clock() - anchor_clock) * rate
//
// Every change (start, rate, jump) re-anchors at the current clock time, so
// the playback time never jumps by itself. Rate 0 pauses; an infinite rate
// makes every record due at once ("as fast as it goes").
#ifndef DULO_CORE_REPLAY_PACER_H
#define DULO_CORE_REPLAY_PACER_H

#include <sys/time.h>

#include <cstdint>
#include <functional>

namespace dulo_core {

class ReplayPacer {
 public:
  using Clock = std::function<timeval()>;

  explicit ReplayPacer(Clock clock);

  // Makes `log_time` the playback time now; the replay runs on from there.
  void start_at(timeval log_time);
  bool started() const { return started_; }
  // Forgets the anchor (a replay that starts again from its first record).
  void stop() { started_ = false; }

  // Rate 1 is real time, 2 twice as fast, 0 paused, +infinity unpaced.
  // -1 (and no change) for a negative or NaN rate.
  int set_rate(double rate);
  double rate() const { return rate_; }

  // The log time now (reads the clock once). Before start_at: 0:0.
  timeval playback_time() const;
  // Microseconds of log time; INT64_MAX when unpaced.
  int64_t playback_usec() const;
  // Clock milliseconds until the log reaches `log_usec` at the current rate
  // (0 when it has; a large value when paused).
  double msecs_until(int64_t log_usec) const;

  static int64_t usec_of(timeval t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000 + static_cast<int64_t>(t.tv_usec);
  }
  static timeval timeval_of(int64_t usec);

 private:
  int64_t clock_usec() const { return usec_of(clock_()); }
  Clock clock_;
  bool started_ = false;
  double rate_ = 1.0;
  int64_t anchor_log_ = 0;
  int64_t anchor_clock_ = 0;
};

}  // namespace dulo_core

#endif
