// Well-formed UTF-8, the one rule the page's texts and the websocket's text
// frames are held to: shortest forms only, no surrogates, nothing above
// U+10FFFF.
#ifndef DULO_WEB_UTF8_H
#define DULO_WEB_UTF8_H

#include <cstddef>
#include <cstdint>

// Length (2 to 4) of the well-formed multi-byte sequence at s[0..n), or 0
// when s[0] does not start one (ASCII included) or the sequence is cut,
// overlong or not a character.
inline size_t dulo_utf8_sequence(const unsigned char *s, size_t n) {
  const unsigned char c = s[0];
  size_t more;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    cp = c & 0x1f;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    cp = c & 0x0f;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n <= more) return 0;
  for (size_t k = 1; k <= more; k++) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[k] & 0x3f);
  }
  if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return more + 1;
}

#endif
