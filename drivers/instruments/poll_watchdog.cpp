/*
 * Implements the watchdog's checks as comparisons of timevals, where the all-zero one means never
 * polled. poll_due and polled both measure quiet from mark_, and polled records the new poll only
 * after judging the previous one.
 */
#include "drivers/instruments/poll_watchdog.h"

#include <cstdio>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

bool is_zero(const timeval &t) { return t.tv_sec == 0 && t.tv_usec == 0; }

}  // namespace

void dulo_Poll_Watchdog::mark() { mark_ = dulo_deadline_now(); }

bool dulo_Poll_Watchdog::poll_due(const timeval &now) const {
  if (!quiet_longer(now, first_poll_usec_)) return false;
  // The comparison is strict: after a poll at 1001 ms with a 2 s gap, the next poll is due at 3002
  // ms, not 3001 ms.
  return is_zero(last_poll_) || dulo_TimevalDuration(now, last_poll_) > poll_gap_usec_;
}

bool dulo_Poll_Watchdog::answered() const {
  return !is_zero(last_poll_) && dulo_TimevalGreater(mark_, last_poll_);
}

bool dulo_Poll_Watchdog::quiet_longer(const timeval &now, uint64_t usec) const {
  return dulo_TimevalDuration(now, mark_) > usec;
}

bool dulo_Poll_Watchdog::polled(const timeval &now) {
  // Read before last_poll_ is overwritten, since afterwards mark_ could never be later than now.
  const bool was_answered = answered();
  last_poll_ = now;
  return !was_answered && quiet_longer(now, timeout_usec_);
}

bool dulo_Poll_Watchdog::polled_without_grace(const timeval &now) {
  last_poll_ = now;
  return quiet_longer(now, timeout_usec_);
}

void dulo_timeout_text(char *out, size_t size, const char *lead, const timeval &timestamp) {
  timeval now;
  gettimeofday(&now, nullptr);
  std::snprintf(out, size, "%s current_time=%ld:%ld, timestamp=%ld:%ld", lead,
                static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec),
                static_cast<long>(timestamp.tv_sec), static_cast<long>(timestamp.tv_usec));
}
