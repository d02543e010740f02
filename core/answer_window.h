// A bounded wait for a peer's answer: it ends `ms` milliseconds after start()
// on the deadline clock of the time seam, but never before `floor_ms` of real
// time, so that a test that speeds time up still leaves a loaded machine
// enough time for a round trip.
#ifndef DULO_CORE_ANSWER_WINDOW_H
#define DULO_CORE_ANSWER_WINDOW_H

#include <sys/time.h>

#include <chrono>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

class dulo_AnswerWindow {
 public:
  void start(double ms, double floor_ms) {
    open_ = true;
    deadline_ = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(ms));
    floor_ = std::chrono::steady_clock::now() +
             std::chrono::microseconds(static_cast<long long>(floor_ms * 1000));
  }
  void stop() { open_ = false; }
  bool open() const { return open_; }
  // True once an open window has run out (it stays open until stop()).
  bool expired() const {
    return open_ && std::chrono::steady_clock::now() >= floor_ &&
           !dulo_TimevalGreater(deadline_, dulo_deadline_now());
  }

 private:
  bool open_ = false;
  timeval deadline_ = {0, 0};
  std::chrono::steady_clock::time_point floor_;
};

#endif
