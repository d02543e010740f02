// Waits for a peer's answer (a reply, an echo, the answer to a reset) on the
// time seam: the scale cuts them like every wait, but under a scale below 1
// never below a floor of real time, because the other side is then an
// emulator on a thread or process of its own, and a loaded machine can leave
// it unscheduled for hundreds of milliseconds. At scale 1.0 nothing changes.
#ifndef DULO_FOUNDATION_ANSWER_WAIT_H
#define DULO_FOUNDATION_ANSWER_WAIT_H

constexpr double kDuloAnswerFloorMs = 1000;

// Real milliseconds that a wait of `ms` for an answer lasts: `ms` at scale
// 1.0, else max(dulo_scaled_msecs(ms), kDuloAnswerFloorMs); no wait (ms <= 0)
// stays none.
double dulo_answer_real_msecs(double ms);

// The same wait on the deadline clock (what to add to dulo_deadline_now()).
double dulo_answer_msecs(double ms);

#endif
