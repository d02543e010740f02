/*
 * Pure functions for the drive's text protocol: parse_reply sorts one reply into a Parsed,
 * error_name names a drive error code, and move_command builds the move text. parse_reply checks
 * the length and the ending CR LF first, so every prefix is matched against the body alone.
 */
#include "drivers/instruments/nikon/nikon_protocol.h"

#include <cstdint>
#include <cstring>

#include "drivers/instruments/analog_output_requests.h"

namespace dulo_nikon {

namespace {

// Compares only within len, so a body shorter than the prefix never matches; the body "qSMV" does
// not match "qSMVA".
bool begins(const char *text, size_t len, const char *prefix) {
  const size_t n = std::strlen(prefix);
  return len >= n && std::memcmp(text, prefix, n) == 0;
}

// A decimal integer, optionally signed, filling text[0 .. len).
bool whole_integer(const char *text, size_t len, int64_t *value) {
  size_t i = 0;
  bool negative = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == len) return false;
  uint64_t magnitude = 0;
  // A negative number may reach a magnitude of 2^63, so INT64_MIN parses. The overflow test runs
  // before multiplying: for 9223372036854775808 the last digit is 8, the magnitude so far is
  // 922337203685477580, and (limit - 8) / 10 is 922337203685477579, so the number is refused.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// The leading decimal digits of text[0 .. len) as an error code; 0 when
// there are none (a code that long is no code the drive has).
int64_t error_code(const char *text, size_t len) {
  int64_t code = 0;
  for (size_t i = 0; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Checked before each new digit, so a code that has grown past a million gives 0 rather than
    // overflowing.
    if (code > 1000000) return 0;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

}  // namespace

Parsed parse_reply(const char *text, size_t len) {
  Parsed p;
  if (len < 2) {
    p.problem = Problem::kTooShort;
    return p;
  }
  if (text[len - 2] != '\r' || text[len - 1] != '\n') {
    p.problem = Problem::kNoCrLf;
    return p;
  }
  const size_t body = len - 2;  // without the CR LF
  if (begins(text, body, "aSPR")) {
    if (!whole_integer(text + 4, body - 4, &p.value)) {
      p.problem = Problem::kUnknown;
      p.value = 0;
      return p;
    }
    p.reply = Reply::kFocus;
  } else if (begins(text, body, "nSPR") || begins(text, body, "nSMV")) {
    p.reply = Reply::kError;
    // Reading stops at the first non-digit, so "nSPR3x" gives code 3.
    p.value = error_code(text + 4, body - 4);
  } else if (begins(text, body, "qSMVA")) {
    p.reply = Reply::kAccepted;
  } else if (begins(text, body, "oSMV")) {
    p.reply = Reply::kMoveDone;
  } else {
    p.problem = Problem::kUnknown;
  }
  return p;
}

const char *error_name(int64_t code) {
  static const char *const kNames[] = {
      "Command error",
      "Operand error",
      "Procedding timout error",
      "Receive buffer overflow error",
      "Device not mounted",
      "Drive count overflow error",
      "Processing prohibited error",
  };
  // The bounds keep code - 1 within the seven names.
  if (code < 1 || code > 7) return "unknown error";
  return kNames[code - 1];
}

bool move_command(double value, std::string *command) {
  int64_t n = 0;
  // The bounds limit n to 32-bit signed integers; the command ends in a CR only, with no LF.
  if (!dulo_scaled_integer(value, 1.0, INT32_MIN, INT32_MAX, &n)) return false;
  *command = "fSMV" + std::to_string(n) + "\r";
  return true;
}

}  // namespace dulo_nikon
