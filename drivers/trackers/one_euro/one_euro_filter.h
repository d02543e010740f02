// An adaptive low-pass filter of the One Euro kind: its cut-off frequency
// rises with the speed of the signal, so slow motion is smoothed strongly
// (little jitter) and fast motion little (little lag).
//
// Each stage low-passes with a = 1 / (1 + tau / dt), tau = 1 / (2 pi fc).
// filter(dt, x):
//   dx  = derivative of x against the last output (0 / identity the first time)
//   edx = low-pass of dx at `derivative_cutoff`
//   fc  = min_cutoff + beta * speed(edx)
//   out = low-pass of x at fc
// The first value passes through unchanged (both stages start from it). The
// filter never resets. A value with a non-finite element, or a dt that is not
// a positive finite number, leaves the state alone and returns null, so no
// NaN ever enters the state.
#ifndef DULO_DRIVERS_TRACKERS_ONE_EURO_ONE_EURO_FILTER_H
#define DULO_DRIVERS_TRACKERS_ONE_EURO_ONE_EURO_FILTER_H

#include <cmath>
#include <cstddef>

#include "foundation/quat.h"

// Smoothing factor of one stage for cut-off `cutoff` Hz over `dt` seconds.
inline double dulo_one_euro_alpha(double cutoff, double dt) {
  const double tau = 1.0 / (6.283185307179586 * cutoff);
  return 1.0 / (1.0 + tau / dt);
}

// A vector of N values of type T.
template <size_t N, class T>
struct dulo_VectorFilterable {
  static constexpr size_t kSize = N;
  using value_type = T;
  static void set_first_derivative(T *dx) {
    for (size_t i = 0; i < N; ++i) dx[i] = 0;
  }
  static void derivative(T *dx, const T *x, const T *previous, double dt) {
    for (size_t i = 0; i < N; ++i) dx[i] = static_cast<T>((x[i] - previous[i]) / dt);
  }
  static double speed(const T *dx) {
    double sum = 0;
    for (size_t i = 0; i < N; ++i) sum += static_cast<double>(dx[i]) * dx[i];
    return std::sqrt(sum);
  }
  static void low_pass(T *out, const T *x, const T *previous, double a) {
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<T>(a * x[i] + (1 - a) * previous[i]);
  }
};

// A unit quaternion (x, y, z, w).
struct dulo_QuatFilterable {
  static constexpr size_t kSize = 4;
  using value_type = double;
  static void set_first_derivative(double *dq) { q_make(dq, 1, 0, 0, 0); }
  // The rotation from the last output to q, scaled to one second: x, y, z by
  // 1/dt, w by 1/dt + (1 - 1/dt), then normalised.
  static void derivative(double *dq, const double *q, const double *previous, double dt) {
    const double r = 1.0 / dt;
    q_type inverse;
    q_invert(inverse, previous);
    q_mult(dq, q, inverse);
    dq[Q_X] *= r;
    dq[Q_Y] *= r;
    dq[Q_Z] *= r;
    dq[Q_W] = r * dq[Q_W] + (1.0 - r);
    q_normalize(dq, dq);
  }
  // The rotation angle of the derivative, radians per second. Rounding may
  // push w just past +-1: clamped, so acos stays defined.
  static double speed(const double *dq) {
    double w = dq[Q_W];
    if (w > 1) w = 1;
    if (w < -1) w = -1;
    return 2.0 * std::acos(w);
  }
  static void low_pass(double *out, const double *x, const double *previous, double a) {
    q_type result;
    q_slerp(result, previous, x, a);
    q_copy(out, result);
  }
};

template <class F>
class dulo_OneEuroFilter {
 public:
  using T = typename F::value_type;
  static constexpr size_t N = F::kSize;

  dulo_OneEuroFilter(double min_cutoff = 1.0, double beta = 0.5, double derivative_cutoff = 1.0)
      : min_cutoff_(min_cutoff), derivative_cutoff_(derivative_cutoff), beta_(beta) {}

  void set_parameters(double min_cutoff, double beta, double derivative_cutoff) {
    min_cutoff_ = min_cutoff;
    beta_ = beta;
    derivative_cutoff_ = derivative_cutoff;
  }

  // Filters `x` (N elements) taken `dt` seconds after the last value; returns
  // the new output, valid until the next call, or null when refused.
  const T *filter(double dt, const T *x) {
    for (size_t i = 0; i < N; ++i) {
      if (!std::isfinite(static_cast<double>(x[i]))) return rejected(x);
    }
    if (!(dt > 0) || !std::isfinite(dt)) return rejected(x);

    T dx[N];
    if (first_time_) {
      F::set_first_derivative(dx);
    } else {
      F::derivative(dx, x, value_.previous, dt);
    }
    const T *edx = derivative_.step(dx, dulo_one_euro_alpha(derivative_cutoff_, dt));
    const double cutoff = min_cutoff_ + beta_ * F::speed(edx);
    T next[N];
    low_pass_value(next, x, dulo_one_euro_alpha(cutoff, dt));
    // A parameter set that yields NaN (a zero cut-off, say) must not poison
    // the state for good: keep the last output.
    for (size_t i = 0; i < N; ++i) {
      if (!std::isfinite(static_cast<double>(next[i]))) {
        if (first_time_) break;
        return value_.previous;
      }
    }
    for (size_t i = 0; i < N; ++i) value_.previous[i] = next[i];
    value_.first_time = false;
    first_time_ = false;
    return value_.previous;
  }

 private:
  struct Stage {
    bool first_time = true;
    T previous[N] = {};
    const T *step(const T *x, double a) {
      if (first_time) {
        for (size_t i = 0; i < N; ++i) previous[i] = x[i];
        first_time = false;
      }
      T out[N];
      F::low_pass(out, x, previous, a);
      bool finite = true;
      for (size_t i = 0; i < N; ++i) finite = finite && std::isfinite(static_cast<double>(out[i]));
      if (finite) {
        for (size_t i = 0; i < N; ++i) previous[i] = out[i];
      }
      return previous;
    }
  };

  void low_pass_value(T *out, const T *x, double a) {
    const T *previous = value_.first_time ? x : value_.previous;
    F::low_pass(out, x, previous, a);
  }

  static const T *rejected(const T *) { return nullptr; }

  bool first_time_ = true;
  double min_cutoff_;
  double derivative_cutoff_;
  double beta_;
  Stage value_;
  Stage derivative_;
};

using dulo_OneEuroVectorFilter = dulo_OneEuroFilter<dulo_VectorFilterable<3, double>>;
using dulo_OneEuroQuatFilter = dulo_OneEuroFilter<dulo_QuatFilterable>;

#endif
