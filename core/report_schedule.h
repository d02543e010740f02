// When a device that reports at a fixed rate sends its next report.
//
// Reports fall due on a grid of the interval counted from the clock's zero:
// the next report is due one interval after the previous due time, not one
// interval after the pass that sent it, so a pass that comes late does not
// push the later reports back and the rate holds under load. The schedule
// is never more than one interval behind: after a stall of several
// intervals a report is sent, one more at the next pass for the interval it
// is still behind, and the rest of what was missed is skipped (never sent
// in a burst). Because the grid is anchored to the clock, devices of related
// rates (60, 30, 10 reports a second) fall due in the same pass and their
// reports leave together. The first call is always due, so a device reports
// at once.
//
// The state is one time value the device keeps (zero before the first
// report): the time the next report is due. The clock is the caller's (the
// deadline clock of the time seam in the devices, a hand-set one in tests).
#ifndef DULO_CORE_REPORT_SCHEDULE_H
#define DULO_CORE_REPORT_SCHEDULE_H

#include <sys/time.h>

// True when a report is due at `now`, `*next_due` then moving on to the
// next due time; `interval_ms` between reports (0 or less, or not a number:
// never due).
bool dulo_report_due(timeval *next_due, double interval_ms, const timeval &now);

#endif
