// Arithmetic on timeval time stamps, sleeping, and the byte order of doubles.
//
// A time value is normalised when its microseconds lie in -999 999 ... 999 999
// and, when both fields are non-zero, both have the same sign (a negative
// interval of 1.3 s is {-1, -300 000}). Every function here is stateless,
// allocation-free and safe to call from any thread.
#ifndef DULO_FOUNDATION_TIME_VALUE_H
#define DULO_FOUNDATION_TIME_VALUE_H

#include <sys/time.h>

#include <cstdint>
#include <cstring>

// True when the host stores the most significant byte first. Fixed before main
// runs; false on x86-64, where every conversion to network order swaps bytes.
inline constexpr bool dulo_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Carries whole seconds out of the microseconds in one step; the remaining
// microseconds keep their sign ({2, -2 500 000} -> {0, -500 000}).
timeval dulo_TimevalNormalize(const timeval &in);

// a + b and a - b of two normalised values; the result is normalised
// (an interval below one second may be {0, negative microseconds}).
timeval dulo_TimevalSum(const timeval &a, const timeval &b);
timeval dulo_TimevalDiff(const timeval &a, const timeval &b);

// t x factor: the fractional seconds of sec x factor move into the
// microseconds, which are then carried as dulo_TimevalNormalize does.
timeval dulo_TimevalScale(const timeval &t, double factor);

// a strictly later than b (seconds first, then microseconds).
bool dulo_TimevalGreater(const timeval &a, const timeval &b);
bool dulo_TimevalEqual(const timeval &a, const timeval &b);

// Microseconds from start to end. An end earlier than the start wraps to a
// very large number (one microsecond early is 2^64 - 1), so a test of the form
// "duration > limit" is then true.
uint64_t dulo_TimevalDuration(const timeval &end, const timeval &start);

// Seconds from start to end; negative when end is earlier.
double dulo_TimevalDurationSeconds(const timeval &end, const timeval &start);

// The value in milliseconds.
double dulo_TimevalMsecs(const timeval &t);

// Milliseconds to a time value with floor seconds and non-negative
// microseconds (-1500 ms -> {-2, 500 000}).
timeval dulo_MsecsTimeval(double ms);

// Waits `ms` milliseconds (times the time seam's scale, see time_seam.h) in a
// select() with no descriptors. A signal may end the wait early; nothing is
// retried. Zero or negative waits return at once.
void dulo_SleepMsecs(double ms);

// A double between host and network (big-endian) byte order. The two are the
// same operation; both exist so that call sites read as packing or unpacking.
inline double dulo_htond(double value) {
  if constexpr (dulo_big_endian) {
    return value;
  } else {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = __builtin_bswap64(bits);
    std::memcpy(&value, &bits, sizeof bits);
    return value;
  }
}

inline double dulo_ntohd(double value) { return dulo_htond(value); }

#endif
