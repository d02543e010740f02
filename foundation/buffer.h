// Packing values into message payloads and taking them out again.
//
// Payloads are big-endian. A payload is written through two variables that
// the caller owns: a cursor (the next free byte, advanced by each call) and a
// remaining-length count (free bytes, decreased by each call). A packing call
// that fails writes one line to stderr and returns -1; the caller then
// abandons the message. Reading uses a cursor alone and trusts the caller for
// the length of the input (the message header gives it).
//
// Wire forms: 8-, 16- and 32-bit integers and 32-bit floats as their bytes in
// big-endian order; doubles as 8-byte IEEE 754 values in big-endian order; a
// timeval as the low 32 bits of the seconds, then of the microseconds, each a
// big-endian signed integer (sign-extended again when read).
//
// All forms are allocation-free; the fixed-width forms are inline and compile
// to a bounds check and a byte swap.
#ifndef DULO_FOUNDATION_BUFFER_H
#define DULO_FOUNDATION_BUFFER_H

#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/time_value.h"

namespace dulo_buffer_detail {

// The diagnostics of the packing calls; each returns -1.
[[gnu::cold]] int null_pointer();
[[gnu::cold]] int not_large_enough();

// The value types that have a fixed-width wire form.
template <typename T>
inline constexpr bool is_wire_type =
    (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4) ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;

template <typename T>
inline T reverse_bytes(T value) {
  if constexpr (sizeof(T) == 1) {
    return value;
  } else {
    using Bits = std::conditional_t<sizeof(T) == 2, uint16_t,
                                    std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    if constexpr (sizeof(T) == 2) {
      bits = __builtin_bswap16(bits);
    } else if constexpr (sizeof(T) == 4) {
      bits = __builtin_bswap32(bits);
    } else {
      bits = __builtin_bswap64(bits);
    }
    std::memcpy(&value, &bits, sizeof bits);
    return value;
  }
}

// Host order to big-endian and back (the same operation).
template <typename T>
inline T big_endian(T value) {
  if constexpr (std::is_same_v<T, double>) {
    return dulo_htond(value);
  } else if constexpr (dulo_big_endian) {
    return value;
  } else {
    return reverse_bytes(value);
  }
}

// Host order to little-endian and back.
template <typename T>
inline T little_endian(T value) {
  if constexpr (dulo_big_endian) {
    return reverse_bytes(value);
  } else {
    return value;
  }
}

template <typename T>
inline int put(char **insertPt, int32_t *buflen, T wire_value) {
  if (insertPt == nullptr || *insertPt == nullptr || buflen == nullptr) return null_pointer();
  if (*buflen < static_cast<int32_t>(sizeof(T))) return not_large_enough();
  std::memcpy(*insertPt, &wire_value, sizeof(T));
  *insertPt += sizeof(T);
  *buflen -= static_cast<int32_t>(sizeof(T));
  return 0;
}

template <typename T>
inline T take(const char **input) {
  T wire_value;
  std::memcpy(&wire_value, *input, sizeof(T));
  *input += sizeof(T);
  return wire_value;
}

}  // namespace dulo_buffer_detail

// Appends `value` in big-endian order. Returns 0, or -1 after
// "dulo_buffer: NULL pointer" (a null cursor or count) or "dulo_buffer: buffer
// not large enough" (fewer than sizeof(T) bytes remain; nothing is written).
// T: an 8-, 16- or 32-bit integer, float or double.
template <typename T>
inline int dulo_buffer(char **insertPt, int32_t *buflen, T value) {
  static_assert(dulo_buffer_detail::is_wire_type<T>,
                "dulo_buffer: no wire form for this type (8/16/32-bit integers, float, double)");
  return dulo_buffer_detail::put(insertPt, buflen, dulo_buffer_detail::big_endian(value));
}

// Reads a big-endian T at the cursor into *out and advances the cursor.
// Returns 0.
template <typename T>
inline int dulo_unbuffer(const char **input, T *out) {
  static_assert(dulo_buffer_detail::is_wire_type<T>,
                "dulo_unbuffer: no wire form for this type (8/16/32-bit integers, float, double)");
  *out = dulo_buffer_detail::big_endian(dulo_buffer_detail::take<T>(input));
  return 0;
}

// The little-endian twins of dulo_buffer and dulo_unbuffer, same rules.
template <typename T>
inline int dulo_buffer_le(char **insertPt, int32_t *buflen, T value) {
  static_assert(dulo_buffer_detail::is_wire_type<T>,
                "dulo_buffer_le: no wire form for this type (8/16/32-bit integers, float, double)");
  return dulo_buffer_detail::put(insertPt, buflen, dulo_buffer_detail::little_endian(value));
}

template <typename T>
inline int dulo_unbuffer_le(const char **input, T *out) {
  static_assert(dulo_buffer_detail::is_wire_type<T>,
                "dulo_unbuffer_le: no wire form for this type (8/16/32-bit integers, float, double)");
  *out = dulo_buffer_detail::little_endian(dulo_buffer_detail::take<T>(input));
  return 0;
}

// Appends a timeval (8 bytes). Fails as the fixed-width forms do; when only
// the seconds fit, they stay written, with the cursor and count moved past
// them, and -1 is returned.
inline int dulo_buffer(char **insertPt, int32_t *buflen, const timeval &t) {
  if (dulo_buffer(insertPt, buflen, static_cast<uint32_t>(t.tv_sec)) != 0) return -1;
  return dulo_buffer(insertPt, buflen, static_cast<uint32_t>(t.tv_usec));
}

// Reads a timeval (8 bytes) and advances the cursor. Returns 0.
inline int dulo_unbuffer(const char **input, timeval *t) {
  int32_t sec;
  int32_t usec;
  dulo_unbuffer(input, &sec);
  dulo_unbuffer(input, &usec);
  t->tv_sec = sec;
  t->tv_usec = usec;
  return 0;
}

// Appends `length` bytes of `string`, or with a length of -1 the NUL-terminated
// string and its NUL. Returns 0, or -1 with nothing written: after
// "dulo_buffer: NULL pointer" for a null cursor, count or source, after
// "dulo_buffer:  buffer not long enough for string." when the bytes do not fit,
// and after "dulo_buffer: invalid length" for a length below -1.
int dulo_buffer(char **insertPt, int32_t *buflen, const char *string, int32_t length);

// Takes `length` bytes (length >= 0) into `string` and advances the cursor.
// A negative length -N reads a NUL-terminated string into a destination of N
// bytes (the rest filled with NULs); if the string and its NUL do not fit in
// N bytes, returns -1 with the cursor where it was (the destination then holds
// the first N bytes, unterminated). Returns -1 for a null destination or
// cursor, else 0.
int dulo_unbuffer(const char **input, char *string, int32_t length);

// Packs and unpacks a few values in both byte orders and checks the results.
// True when all checks pass; otherwise writes which one failed to stderr.
bool dulo_test_pack_unpack();

#endif
