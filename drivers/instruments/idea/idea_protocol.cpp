/*
 * Works as pure text functions for the drive's language. Builders format commands into a fixed
 * buffer with snprintf and leave them unmade when a number does not fit or the text overflows the
 * buffer. Reply parsers first check that a reply is complete, then read the signed integer after
 * the backquote and letter. read_integer is shared with parse_command_fields, which reads commands
 * on the emulator's side. reply produces exactly the shape the parsers accept.
 */
#include "drivers/instruments/idea/idea_protocol.h"

#include <cstdio>
#include <limits>

#include "drivers/instruments/analog_output_requests.h"

namespace dulo_idea {

namespace {

// These int64 bounds limit counts in the move and set-position commands.
const int64_t kInt64Min = std::numeric_limits<int64_t>::min();
const int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// A decimal integer (optional sign, at least one digit) at text[*at], within
// int64; *at moves past it.
bool read_integer(const char *text, size_t len, size_t *at, int64_t *value) {
  size_t i = *at;
  bool negative = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t first_digit = i;
  // Accumulate as a negative number so that int64's minimum fits too.
  int64_t v = 0;
  while (i < len && text[i] >= '0' && text[i] <= '9') {
    const int digit = text[i] - '0';
    // This checks before multiplying that v*10 - digit stays at or above int64's minimum. For
    // "-9223372036854775808", the last step has v = -922337203685477580 and digit 8, which just
    // fits.
    if (v < (kInt64Min + digit) / 10) return false;
    v = v * 10 - digit;
    ++i;
  }
  // No digit means failure, and *at is left untouched, sign included.
  if (i == first_digit) return false;
  if (!negative) {
    // "9223372036854775808" accumulates to the minimum, whose positive value does not exist.
    if (v == kInt64Min) return false;
    v = -v;
  }
  *value = v;
  *at = i;
  return true;
}

Command formatted(int length, const Command &c) {
  Command out = c;
  // snprintf returns a negative value on error, or a length at or beyond the buffer when it
  // truncated; both mark the command unmade. Lengths 127-191 stay made but not sendable.
  out.length = length >= 0 && static_cast<size_t>(length) < kCommandBufferSize ? length : -1;
  return out;
}

}  // namespace

// ---- Replies.

bool reply_complete(const char *text, size_t len) {
  if (len == 0 || text[len - 1] != '\r') return false;
  int returns = 0;
  // "`l640\r" has one CR and so is still incomplete.
  for (size_t i = 0; i < len; ++i) returns += text[i] == '\r';
  return returns >= 2;
}

bool parse_reply(const char *text, size_t len, char letter, int64_t *value) {
  // The length is checked before text[0] and text[1] are read.
  if (len < 2 || text[0] != kReplyStart || text[1] != letter) return false;
  size_t at = 2;
  return read_integer(text, len, &at, value);
}

int parse_position(const char *text, size_t len, double *position) {
  // Incompleteness is tested before shape, so a partial reply returns 0 and can wait for more
  // bytes.
  if (!reply_complete(text, len)) return 0;
  int64_t counts = 0;
  if (!parse_reply(text, len, 'l', &counts)) return -1;
  *position = static_cast<double>(counts) / kCountsPerUnit;
  return 1;
}

int parse_inputs(const char *text, size_t len, int *bits) {
  if (!reply_complete(text, len)) return 0;
  int64_t value = 0;
  if (!parse_reply(text, len, ':', &value)) return -1;
  *bits = static_cast<int>(value & 15);
  return 1;
}

// Unlike reply_complete, this does not count the CRs.
bool answer_shaped(const char *text, size_t len) { return len >= 8 && text[len - 1] == '\r'; }

MoveStatus parse_move_status(const char *text, size_t len) {
  if (!answer_shaped(text, len) || text[0] != kReplyStart || text[1] != 'o') {
    return MoveStatus::kBad;
  }
  // answer_shaped guarantees len ≥ 8, so text[2] exists. Anything but 'Y', such as '0', counts as
  // stopped.
  return text[2] == 'Y' ? MoveStatus::kMoving : MoveStatus::kStopped;
}

// ---- Commands.

int output_value(const int settings[kInputs]) {
  int n = 0;
  for (int k = 1; k <= kInputs; ++k) {
    const int s = settings[k - 1];
    if (s < 0) continue;
    // Settings {-1,-1,0,1}: output 3 sets bit 6 (64); output 4 sets bits 7 and 3 (128 + 8). The
    // value is 200.
    n |= 1 << (k + 3);
    if (s != 0) n |= 1 << (k - 1);
  }
  return n;
}

Command output_command(const int settings[kInputs]) {
  Command c;
  return formatted(std::snprintf(c.text, sizeof c.text, "O%d", output_value(settings)), c);
}

InterruptFields interrupt_fields(double location, double position, int high_limit_input,
                                 int low_limit_input) {
  InterruptFields f;
  // Indices 8-11 (fields 9-12) are 1 for every move.
  for (int i = 8; i < 12; ++i) f.field[i] = 1;
  // Equal location and position arm neither limit.
  if (location > position && is_limit_input(high_limit_input)) {
    f.field[high_limit_input - 1] = 2;
    f.field[4 + high_limit_input - 1] = 1024;
  }
  if (location < position && is_limit_input(low_limit_input)) {
    f.field[low_limit_input - 1] = 2;
    f.field[4 + low_limit_input - 1] = 2048;
  }
  return f;
}

Command interrupt_command(const InterruptFields &f) {
  Command c;
  const int *v = f.field;
  return formatted(std::snprintf(c.text, sizeof c.text, "i%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d",
                                 v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                                 v[11]),
                   c);
}

bool move_into_limit(double location, double position, int high_limit_input, int low_limit_input,
                     const int buttons[kInputs]) {
  // is_limit_input is checked first, so buttons is never indexed with a number outside 1-4.
  if (location > position && is_limit_input(high_limit_input) &&
      buttons[high_limit_input - 1] != 0) {
    return true;
  }
  return location < position && is_limit_input(low_limit_input) &&
         buttons[low_limit_input - 1] != 0;
}

Command move_command(double location, const int params[kMoveParams], double scale) {
  Command c;
  int64_t counts = 0;
  // Counts are truncated toward zero: -1.99 gives -127. A non-fitting or non-finite value returns
  // the unmade default.
  if (!dulo_scaled_integer(location, kCountsPerUnit, kInt64Min, kInt64Max, &counts)) return c;
  int64_t scaled[8] = {};
  // Only params[1..8] are scaled; params[0], [9] and [10] are copied as they are.
  for (int i = 0; i < 8; ++i) {
    if (!dulo_scaled_integer(params[1 + i], scale, std::numeric_limits<int>::min(),
                             std::numeric_limits<int>::max(), &scaled[i])) {
      return c;
    }
  }
  // Even the longest values fit the 192-byte buffer, but may exceed kMaxCommandLength.
  return formatted(
      std::snprintf(c.text, sizeof c.text, "M%lld,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d",
                    static_cast<long long>(counts), params[0], static_cast<int>(scaled[0]),
                    static_cast<int>(scaled[1]), static_cast<int>(scaled[2]),
                    static_cast<int>(scaled[3]), static_cast<int>(scaled[4]),
                    static_cast<int>(scaled[5]), static_cast<int>(scaled[6]),
                    static_cast<int>(scaled[7]), params[9], params[10]),
      c);
}

Command set_position_command(double position) {
  Command c;
  int64_t counts = 0;
  // 20.0 gives 1280; -0.01 gives -0.64, which becomes 0.
  if (!dulo_scaled_integer(position, kCountsPerUnit, kInt64Min, kInt64Max, &counts)) return c;
  return formatted(std::snprintf(c.text, sizeof c.text, "Z%lld", static_cast<long long>(counts)),
                   c);
}

// ---- The other side.

bool parse_command_fields(const char *text, size_t len, char letter, int64_t *fields, int count) {
  if (len < 1 || text[0] != letter) return false;
  size_t at = 1;
  for (int i = 0; i < count; ++i) {
    // Commas go only between fields. "M1,,2" fails because the second field has no digit.
    if (i > 0) {
      if (at >= len || text[at] != ',') return false;
      ++at;
    }
    if (!read_integer(text, len, &at, &fields[i])) return false;
  }
  // Trailing text fails, so twelve fields parsed as eleven are rejected.
  return at == len;
}

std::string reply(char letter, const std::string &value) {
  std::string r;
  r += kReplyStart;
  r += letter;
  r += value;
  r += '\r';
  r += kReplyStart;
  r += letter;
  r += "#\r";
  return r;
}

}  // namespace dulo_idea
