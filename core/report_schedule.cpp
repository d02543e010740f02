#include "core/report_schedule.h"

#include <cmath>

namespace {

double micros(const timeval &t) {
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

}  // namespace

void dulo_ReportSchedule::set_interval_msecs(double interval_ms) {
  interval_us_ = interval_ms > 0 && std::isfinite(interval_ms) ? interval_ms * 1000.0 : 0;
  next_ = -1;
}

bool dulo_ReportSchedule::due(const timeval &now) {
  if (interval_us_ <= 0) return false;
  const double t = micros(now);
  // The grid point at or before now; the next one is the one after it.
  const auto at_or_before = static_cast<int64_t>(std::floor(t / interval_us_));
  if (next_ < 0) {
    next_ = at_or_before + 1;
    return true;
  }
  if (t < static_cast<double>(next_) * interval_us_) return false;
  // One interval after the previous due time; but never more than one
  // interval behind: after a stall the one grid point at or before now is
  // still due (so a pass that came a little over an interval late loses no
  // report), the ones before it are skipped.
  ++next_;
  if (next_ < at_or_before) next_ = at_or_before;
  return true;
}

timeval dulo_ReportSchedule::next_due() const {
  if (next_ < 0) return timeval{0, 0};
  const double us = static_cast<double>(next_) * interval_us_;
  timeval t;
  t.tv_sec = static_cast<time_t>(std::floor(us / 1e6));
  t.tv_usec = static_cast<suseconds_t>(us - static_cast<double>(t.tv_sec) * 1e6);
  if (t.tv_usec >= 1000000) {
    t.tv_sec += 1;
    t.tv_usec -= 1000000;
  }
  if (t.tv_usec < 0) t.tv_usec = 0;
  return t;
}
