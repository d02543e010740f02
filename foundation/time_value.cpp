/*
 * Implements the timeval arithmetic in int64_t, so adding two seconds fields cannot overflow
 * before the result is narrowed back. fix_sign picks its carry by the sign of the seconds so that
 * both fields end with the same sign. Only dulo_SleepMsecs depends on other state: it goes through
 * the time seam's scale.
 */
#include "foundation/time_value.h"

#include <sys/select.h>

#include <cmath>

#include "foundation/time_seam.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

timeval make_timeval(int64_t sec, int64_t usec) {
  timeval t;
  t.tv_sec = static_cast<time_t>(sec);
  t.tv_usec = static_cast<suseconds_t>(usec);
  return t;
}

// Brings a field-wise sum or difference of two normalised values (so that
// |usec| < 2 000 000) back to normalised form in one step.
timeval fix_sign(int64_t sec, int64_t usec) {
  // Positive seconds need non-negative microseconds: {3, -200 000} becomes {2, 800 000}.
  if (sec > 0) {
    if (usec < 0) {
      sec -= 1;
      usec += kMicrosPerSecond;
    } else if (usec >= kMicrosPerSecond) {
      sec += 1;
      usec -= kMicrosPerSecond;
    }
  } else if (sec < 0) {
    // Negative seconds need non-positive microseconds: {-2, 300 000} becomes {-1, -700 000}.
    if (usec > 0) {
      sec += 1;
      usec -= kMicrosPerSecond;
    } else if (usec <= -kMicrosPerSecond) {
      sec -= 1;
      usec += kMicrosPerSecond;
    }
  } else {
    // Under one second either way: {0, 1 100 000} is {1, 100 000}.
    if (usec >= kMicrosPerSecond) {
      sec = 1;
      usec -= kMicrosPerSecond;
    } else if (usec <= -kMicrosPerSecond) {
      sec = -1;
      usec += kMicrosPerSecond;
    }
  }
  return make_timeval(sec, usec);
}

}  // namespace

timeval dulo_TimevalNormalize(const timeval &in) {
  const int64_t usec = in.tv_usec;
  // Integer division and % truncate toward zero, so the remainder keeps the microseconds' sign:
  // {1, 1 500 000} gives {2, 500 000}.
  return make_timeval(static_cast<int64_t>(in.tv_sec) + usec / kMicrosPerSecond,
                      usec % kMicrosPerSecond);
}

timeval dulo_TimevalSum(const timeval &a, const timeval &b) {
  // {1, 700 000} + {0, 600 000} sums to {1, 1 300 000}, which fix_sign carries to {2, 300 000}.
  return fix_sign(static_cast<int64_t>(a.tv_sec) + b.tv_sec,
                  static_cast<int64_t>(a.tv_usec) + b.tv_usec);
}

timeval dulo_TimevalDiff(const timeval &a, const timeval &b) {
  return fix_sign(static_cast<int64_t>(a.tv_sec) - b.tv_sec,
                  static_cast<int64_t>(a.tv_usec) - b.tv_usec);
}

timeval dulo_TimevalScale(const timeval &t, double factor) {
  // Example {1, 500 000} × 1.5: the product is 1.5, so whole is 1 and the microseconds are 500 000
  // + 750 000 = 1 250 000, giving {2, 250 000}. fmod keeps the product's sign.
  const double product = static_cast<double>(t.tv_sec) * factor;
  const int64_t whole = static_cast<int64_t>(std::trunc(product));
  const int64_t usec = static_cast<int64_t>(
      std::trunc(std::fmod(product, 1.0) * 1e6 + static_cast<double>(t.tv_usec) * factor));
  return make_timeval(whole + usec / kMicrosPerSecond, usec % kMicrosPerSecond);
}

bool dulo_TimevalGreater(const timeval &a, const timeval &b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

bool dulo_TimevalEqual(const timeval &a, const timeval &b) {
  return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

uint64_t dulo_TimevalDuration(const timeval &end, const timeval &start) {
  // Unsigned arithmetic: wraps (rather than overflows) for an early end.
  const uint64_t sec = static_cast<uint64_t>(end.tv_sec) - static_cast<uint64_t>(start.tv_sec);
  const uint64_t usec =
      static_cast<uint64_t>(end.tv_usec) - static_cast<uint64_t>(start.tv_usec);
  return sec * static_cast<uint64_t>(kMicrosPerSecond) + usec;
}

double dulo_TimevalDurationSeconds(const timeval &end, const timeval &start) {
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_usec - start.tv_usec) / 1e6;
}

double dulo_TimevalMsecs(const timeval &t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

timeval dulo_MsecsTimeval(double ms) {
  const double s = ms / 1000.0;
  // floor, not trunc, keeps the microseconds non-negative for negative inputs; 2500 ms gives {2,
  // 500 000}.
  const double sec = std::floor(s);
  return make_timeval(static_cast<int64_t>(sec), static_cast<int64_t>(std::trunc((s - sec) * 1e6)));
}

void dulo_SleepMsecs(double ms) {
  // Longer than select() can express (68 years) is as good as forever.
  const double scaled = std::fmin(dulo_scaled_msecs(ms), 2147483647000.0);
  // The negated test also returns for NaN, which fails every comparison.
  if (!(scaled > 0.0)) return;
  // The cap above keeps the seconds within 2 147 483 647, so they fit an int.
  const int sec = static_cast<int>(std::trunc(scaled / 1000.0));
  // The milliseconds left after the whole seconds, turned into microseconds and truncated.
  const int usec = static_cast<int>(std::trunc((scaled - sec * 1000.0) * 1000.0));
  timeval timeout = make_timeval(sec, usec);
  select(0, nullptr, nullptr, nullptr, &timeout);
}
