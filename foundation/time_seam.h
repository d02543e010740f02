// The one seam through which waiting time passes, so that tests can compress
// the many seconds that device resets wait.
//
// In a normal run the scale is 1.0 and nothing changes: dulo_SleepMsecs sleeps
// what it is asked and dulo_deadline_now() is gettimeofday(). A test (and only
// a test) sets a scale below 1, either with dulo_set_time_scale() or, for a
// child process such as a real server, through the environment variable
// DULO_TIME_SCALE read at first use. Then every sleep lasts scale times as
// long, and the deadline clock runs 1/scale times as fast, so a driver that
// waits "two seconds" for an answer or watches for "one second" of silence
// does so in scale times the real time. Report time stamps are never scaled.
#ifndef DULO_FOUNDATION_TIME_SEAM_H
#define DULO_FOUNDATION_TIME_SEAM_H

#include <sys/time.h>

// The current scale: 1.0 unless a test sped time up. Thread-safe.
double dulo_time_scale();

// Sets the scale; values outside (0, 1] are ignored. Tests only.
void dulo_set_time_scale(double scale);

// Milliseconds of real time that a wait of `ms` takes under the scale.
double dulo_scaled_msecs(double ms);

// The clock for deadlines, time-outs and watchdogs. Equal to gettimeofday()
// at scale 1.0; under a smaller scale it runs faster than real time, starting
// from the real time at which the scale was set.
timeval dulo_deadline_now();

#endif
