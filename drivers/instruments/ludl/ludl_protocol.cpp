/*
 * Builds controller command lines and splits controller replies into two leading words and up to
 * four integers, with no I/O.
 */
#include "drivers/instruments/ludl/ludl_protocol.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace dulo_ludl {

// %i prints the value signed, so a negative target goes out as "can 2 65 0 -5\r"; 96 bytes holds
// any such line.
std::string command(unsigned address, unsigned command, unsigned index, int value) {
  char text[96];
  std::snprintf(text, sizeof text, "can %u %u %u %i\r", address, command, index, value);
  return text;
}

namespace {

// Skips blanks, then takes up to kWordMax characters of a word. False when
// there is no word.
bool take_word(const char **at, char *out) {
  const char *p = *at;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  int n = 0;
  // out needs kWordMax + 1 bytes. A longer word is cut at kWordMax and the rest stays at *at for
  // the next call, so 40 letters give 31 and 9.
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)) && n < kWordMax) {
    out[n++] = *p++;
  }
  out[n] = '\0';
  *at = p;
  return n > 0;
}

}  // namespace

bool parse_reply(const char *text, Reply *reply) {
  *reply = Reply{};
  const char *at = text;
  // Only the first word is required; a one-word reply succeeds with no fields read.
  if (!take_word(&at, reply->word[0])) return false;
  if (!take_word(&at, reply->word[1])) return true;
  for (int i = 0; i < 4; ++i) {
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts 0x hex and leading-0 octal; "08" reads as 0 and leaves 8 for the next field.
    const long v = std::strtol(at, &end, 0);
    if (end == at) break;
    // Overflow fails the whole reply, although the earlier fields are already filled in.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    reply->field[i] = static_cast<int>(v);
    reply->fields_read = i + 1;
    at = end;
  }
  return true;
}

}  // namespace dulo_ludl
