/*
 * Scales answer waits, keeping at least kDuloAnswerFloorMs real below scale 1.
 */
#include "foundation/answer_wait.h"

#include "foundation/time_seam.h"

double dulo_answer_real_msecs(double ms) {
  const double scale = dulo_time_scale();
  const double scaled = ms * scale;
  // !(ms > 0) also catches NaN, so zero, negative and NaN waits pass through scaled.
  if (scale >= 1.0 || !(ms > 0)) return scaled;
  return scaled > kDuloAnswerFloorMs ? scaled : kDuloAnswerFloorMs;
}

double dulo_answer_msecs(double ms) { return dulo_answer_real_msecs(ms) / dulo_time_scale(); }
