/*
 * Implements the strict whole-number argument parser, the check on sensor numbers against the
 * table bound with a single warning, and a two-second wait notice timed on the deadline clock.
 */
#include "clients/client_options.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

int dulo_parse_int_argument(const char *text, int *out) {
  if (text == nullptr || out == nullptr || *text == '\0') return -1;
  const char *end = text + std::strlen(text);
  // std::from_chars refuses a leading '+', so one plus sign is skipped first; a second sign after
  // it, as in "+-1", is refused.
  const char *first = (*text == '+') ? text + 1 : text;  // from_chars takes no '+'
  if (first != text && (*first == '-' || *first == '+')) return -1;
  int value = 0;
  auto result = std::from_chars(first, end, value, 10);
  // Fails on trailing text such as "3x" (ptr stops at 'x') or on a value beyond int range.
  if (result.ec != std::errc() || result.ptr != end) return -1;
  *out = value;
  return 0;
}

bool dulo_SensorGuard::accept(int sensor) {
  if (sensor < 0) return false;
  if (sensor <= dulo_CLIENT_MAX_SENSOR) return true;
  if (!warned_) {
    warned_ = true;
    std::fprintf(stderr, "%s: device %s sent sensor %d, above %d; reports of such sensors are ignored\n",
                 program_, device_, sensor, dulo_CLIENT_MAX_SENSOR);
  }
  return false;
}

dulo_WaitNotice::dulo_WaitNotice(const char *program)
    : program_(program), start_(dulo_deadline_now()) {}

bool dulo_WaitNotice::due() {
  if (checked_) return false;
  // The notice is due only after two seconds of deadline-clock time; checked_ makes it come true
  // once.
  if (dulo_TimevalDurationSeconds(dulo_deadline_now(), start_) < 2.0) return false;
  checked_ = true;
  return true;
}

void dulo_WaitNotice::say(const std::string &devices) {
  if (devices.empty()) return;
  std::fprintf(stderr, "%s: still waiting for %s (no connection to the server yet)\n", program_,
               devices.c_str());
}
