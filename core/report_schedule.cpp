#include "core/report_schedule.h"

#include <cmath>
#include <cstdint>

namespace {

double micros(const timeval &t) {
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

timeval grid_time(int64_t index, double interval_us) {
  const auto us = static_cast<int64_t>(std::llround(static_cast<double>(index) * interval_us));
  return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

}  // namespace

bool dulo_report_due(timeval *next_due, double interval_ms, const timeval &now) {
  if (!(interval_ms > 0) || !std::isfinite(interval_ms)) return false;
  const double interval_us = interval_ms * 1000.0;
  const double t = micros(now);
  // The grid point at or before now.
  const auto at_or_before = static_cast<int64_t>(std::floor(t / interval_us));
  if (next_due->tv_sec == 0 && next_due->tv_usec == 0) {
    *next_due = grid_time(at_or_before + 1, interval_us);
    return true;
  }
  if (t < micros(*next_due)) return false;
  // The grid index of the time that was due (kept to the microsecond).
  int64_t next = std::llround(micros(*next_due) / interval_us);
  // One interval after the previous due time; but never more than one
  // interval behind: after a stall the one grid point at or before now is
  // still due (so a pass that came a little over an interval late loses no
  // report), the ones before it are skipped.
  ++next;
  if (next < at_or_before) next = at_or_before;
  *next_due = grid_time(next, interval_us);
  return true;
}
