/*
 * Holds the out-of-line parts of the payload packer: the failure diagnostics that the inline
 * fixed-width forms call, the byte-string pack and unpack, and a self-test of the header's
 * templates in both byte orders. Packing follows the cursor-and-count convention: success advances
 * the cursor and lowers the count by the bytes written, and a refused call changes neither.
 */
#include "foundation/diagnostics.h"
#include "foundation/buffer.h"

#include <cstdio>

namespace dulo_buffer_detail {

int null_pointer() {
  dulo_diagnostic("%s", "dulo_buffer: NULL pointer\n");
  return -1;
}

int not_large_enough() {
  dulo_diagnostic("%s", "dulo_buffer: buffer not large enough\n");
  return -1;
}

}  // namespace dulo_buffer_detail

int dulo_buffer(char **insertPt, int32_t *buflen, const char *string, int32_t length) {
  if (insertPt == nullptr || *insertPt == nullptr || buflen == nullptr || string == nullptr) {
    return dulo_buffer_detail::null_pointer();
  }
  // Of the negative lengths, only -1 has a meaning; -2 and below are refused before anything is
  // written.
  if (length < -1) {
    dulo_diagnostic("dulo_buffer: invalid length %d\n", static_cast<int>(length));
    return -1;
  }
  size_t count;
  if (length == -1) {
    // The string and its NUL; look no further than the room there is.
    const size_t room = *buflen > 0 ? static_cast<size_t>(*buflen) : 0;
    // strnlen never looks past the free bytes, and finding no NUL there means the NUL cannot fit.
    // "abc" with 4 bytes free gives 3 letters and a count of 4; with 3 free, letters equals room
    // and the call fails.
    const size_t letters = strnlen(string, room);
    if (letters == room) {
      dulo_diagnostic("%s", "dulo_buffer:  buffer not long enough for string.\n");
      return -1;
    }
    count = letters + 1;
  } else {
    // A negative remaining count fails here for every length of 0 or more.
    if (*buflen < length) {
      dulo_diagnostic("%s", "dulo_buffer:  buffer not long enough for string.\n");
      return -1;
    }
    count = static_cast<size_t>(length);
  }
  std::memcpy(*insertPt, string, count);
  *insertPt += count;
  *buflen -= static_cast<int32_t>(count);
  return 0;
}

int dulo_unbuffer(const char **input, char *string, int32_t length) {
  if (string == nullptr || input == nullptr || *input == nullptr) return -1;
  if (length >= 0) {
    std::memcpy(string, *input, static_cast<size_t>(length));
    *input += length;
    return 0;
  }
  // A length of -N becomes a destination size of N; negating in 64 bits keeps the most negative
  // int32_t from overflowing.
  const size_t size = static_cast<size_t>(-static_cast<int64_t>(length));
  std::strncpy(string, *input, size);
  // strncpy pads with NULs up to size, so a string that fits leaves the last byte NUL. A nonzero
  // last byte means it did not fit, and the cursor stays where it was.
  if (string[size - 1] != '\0') return -1;
  *input += std::strlen(string) + 1;
  return 0;
}

namespace {

constexpr double kDouble = 42.1;
constexpr int32_t kInt = 17;
constexpr uint16_t kShort = 397;
constexpr int8_t kByte = 1;

// Packs the four test values with `pack` and reads them back with `unpack`;
// true when all four come back unchanged.
template <typename Pack, typename Unpack>
bool round_trip(char *buffer, int32_t size, Pack pack, Unpack unpack) {
  char *out = buffer;
  int32_t left = size;
  if (pack(&out, &left, kDouble) || pack(&out, &left, kInt) || pack(&out, &left, kShort) ||
      pack(&out, &left, kByte)) {
    return false;
  }
  const char *in = buffer;
  double d = 0;
  int32_t i = 0;
  uint16_t s = 0;
  int8_t b = 0;
  unpack(&in, &d);
  unpack(&in, &i);
  unpack(&in, &s);
  unpack(&in, &b);
  return d == kDouble && i == kInt && s == kShort && b == kByte;
}

}  // namespace

bool dulo_test_pack_unpack() {
  char buffer[2048];
  const int32_t size = sizeof buffer;
  const auto pack_le = [](char **p, int32_t *n, auto v) { return dulo_buffer_le(p, n, v); };
  const auto unpack_le = [](const char **p, auto *v) { return dulo_unbuffer_le(p, v); };
  const auto pack_be = [](char **p, int32_t *n, auto v) { return dulo_buffer(p, n, v); };
  const auto unpack_be = [](const char **p, auto *v) { return dulo_unbuffer(p, v); };

  if (!round_trip(buffer, size, pack_le, unpack_le)) {
    dulo_diagnostic("%s", "dulo_test_pack_unpack(): Could not unbuffer little endian\n");
    return false;
  }
  if (!round_trip(buffer, size, pack_be, unpack_be)) {
    dulo_diagnostic("%s", "dulo_test_pack_unpack(): Could not unbuffer big endian\n");
    return false;
  }
  // Packs little-endian and reads big-endian; the double must then differ, which shows the two
  // orders are not the same operation on this host.
  char *out = buffer;
  int32_t left = size;
  dulo_buffer_le(&out, &left, kDouble);
  const char *in = buffer;
  double crossed = 0;
  dulo_unbuffer(&in, &crossed);
  if (crossed == kDouble) {
    dulo_diagnostic("%s", "dulo_test_pack_unpack(): Cross-packing produced same result\n");
    return false;
  }
  return true;
}
