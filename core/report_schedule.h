// When a device that reports at a fixed rate sends its next report.
//
// Reports fall due on a grid of the interval counted from the clock's zero:
// the next report is due one interval after the previous due time, not one
// interval after the pass that sent it, so a pass that comes late does not
// push the later reports back and the rate holds under load. The schedule
// is never more than one interval behind: after a stall of several
// intervals a report is sent, one more at the next pass for the interval it
// is still behind, and the rest of what was missed is skipped (never sent
// in a burst). Because
// the grid is anchored to the clock, devices of related rates (60, 30, 10
// reports a second) fall due in the same pass and their reports leave
// together. The first call is always due, so a device reports at once.
//
// The clock is the caller's (the deadline clock of the time seam in the
// devices, a hand-set one in tests).
#ifndef DULO_CORE_REPORT_SCHEDULE_H
#define DULO_CORE_REPORT_SCHEDULE_H

#include <sys/time.h>

#include <cstdint>

class dulo_ReportSchedule {
 public:
  // `interval_ms` between reports; 0 or less: never due.
  explicit dulo_ReportSchedule(double interval_ms = 0) { set_interval_msecs(interval_ms); }
  // A new interval; the next call is due at once.
  void set_interval_msecs(double interval_ms);

  // True when a report is due at `now`; the schedule then moves on to the
  // next due time.
  bool due(const timeval &now);
  // The time the next report is due (zero before the first call).
  timeval next_due() const;

 private:
  double interval_us_ = 0;
  // Grid index of the next due time; -1: the first call is due.
  int64_t next_ = -1;
};

#endif
