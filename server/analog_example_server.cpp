/*
 * Runs the example analog device. The constructor fills every channel with its wave at time 0.
 * Each mainloop does the base servicing, then asks dulo_report_due whether the interval has
 * passed; if it has, it recomputes every channel from the seconds since start_ and reports them.
 */
#include "server/analog_example_server.h"

#include <cmath>

#include "core/report_schedule.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {
const double kPi = 3.14159265358979323846;
const double kLongestIntervalMs = 3600.0 * 1000.0;  // ms: slower rates report hourly
}  // namespace

dulo_Analog_Example_Server::dulo_Analog_Example_Server(const char *name, dulo_Connection *c,
                                                       int channels, double rate)
    : dulo_Analog_Server(name, c, channels), rate_(rate) {
  gettimeofday(&start_, nullptr);
  report_time = start_;
  for (int i = 0; i < channel_count; ++i) values[i] = wave(i, 0.0);
  next_report_ = timeval{0, 0};  // the first pass reports
}

double dulo_Analog_Example_Server::wave(int channel, double seconds) {
  // Channels pair up: 0 and 1 have a 4 s period, 2 and 3 have 8 s. At 5 s, channel 1 is at phase
  // 0.25, which gives -0.5.
  const double period = 4.0 * (channel / 2 + 1);
  const double phase = std::fmod(seconds, period) / period;  // 0 .. 1
  if (channel % 2 == 0) return std::sin(2.0 * kPi * phase);
  return -1.0 + 2.0 * phase;
}

void dulo_Analog_Example_Server::mainloop() {
  server_mainloop();
  // Returning here also keeps the division below away from a zero rate.
  if (rate_ <= 0.0) return;
  // At 30 Hz the interval is about 33.3 ms; a rate of 0.0001 would give 10,000,000 ms and is
  // capped at 3,600,000.
  const double interval = std::fmin(1000.0 / rate_, kLongestIntervalMs);
  if (!dulo_report_due(&next_report_, interval, dulo_deadline_now())) return;

  gettimeofday(&report_time, nullptr);
  const double seconds = dulo_TimevalDurationSeconds(report_time, start_);
  for (int i = 0; i < channel_count; ++i) values[i] = wave(i, seconds);
  report(dulo_CONNECTION_LOW_LATENCY, report_time);
}
