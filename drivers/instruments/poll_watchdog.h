// The watchdog of an instrument that talks only when asked: when its last
// reply began, when the driver last polled it, and whether it has gone
// quiet for too long.
//
// Every time here is on the deadline clock (dulo_deadline_now(), the time
// seam's clock), so that tests can scale it down. The driver calls mark()
// when a reply begins and when a reset ends. Once the instrument has been
// quiet for more than `first_poll_usec`, a poll is due, and again every
// `poll_gap_usec` after the last one while the quiet lasts; the driver sends
// its poll and then calls polled(), which says whether to reset.
//
// An answered poll never counts against the instrument: its answer comes
// some milliseconds after it, so the next poll, one gap later, would
// otherwise race it and find the instrument "quiet" for a gap less those
// milliseconds. Only a poll that finds the previous one unanswered (no
// reply began after it) and the instrument quiet for more than
// `timeout_usec` resets.
//
// Nothing here allocates or prints; only mark() without an argument and
// dulo_timeout_text() read a clock. The state is never cleared: after a
// reset, mark() makes the previous poll count as answered.
#ifndef DULO_DRIVERS_INSTRUMENTS_POLL_WATCHDOG_H
#define DULO_DRIVERS_INSTRUMENTS_POLL_WATCHDOG_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

class dulo_Poll_Watchdog {
 public:
  dulo_Poll_Watchdog(uint64_t first_poll_usec, uint64_t poll_gap_usec, uint64_t timeout_usec)
      : first_poll_usec_(first_poll_usec),
        poll_gap_usec_(poll_gap_usec),
        timeout_usec_(timeout_usec) {}

  // A reply began (or a reset ended) at `now`.
  void mark(const timeval &now) { mark_ = now; }
  void mark();  // at dulo_deadline_now()

  // Whether a poll should go out at `now`: quiet for more than the first
  // poll's wait, and never polled or polled more than a gap ago.
  bool poll_due(const timeval &now) const;
  // A reply began after the last poll (false when never polled).
  bool answered() const;
  // Quiet for more than `usec` at `now`.
  bool quiet_longer(const timeval &now, uint64_t usec) const;

  // The poll went out at `now`. True when the instrument is to be reset:
  // the previous poll went unanswered and it has been quiet for more than
  // the time-out.
  bool polled(const timeval &now);
  // The same without the answered rule, for a driver that asks again
  // after every reply (so that a reply is never the last word): true when
  // the instrument has been quiet for more than the time-out.
  bool polled_without_grace(const timeval &now);

  const timeval &last_mark() const { return mark_; }
  const timeval &last_poll() const { return last_poll_; }

 private:
  uint64_t first_poll_usec_;
  uint64_t poll_gap_usec_;
  uint64_t timeout_usec_;
  timeval mark_ = {0, 0};
  timeval last_poll_ = {0, 0};  // zero: never
};

// The text of a time-out: `lead` followed by
// " current_time=<s>:<us>, timestamp=<s>:<us>", the real time now and
// `timestamp` (the real time of the last reply), cut to `size`.
void dulo_timeout_text(char *out, size_t size, const char *lead, const timeval &timestamp);

#endif
