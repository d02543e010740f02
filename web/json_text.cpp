#include "web/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Length of the well-formed UTF-8 sequence at s[0..n), or 0.
size_t utf8_sequence(const unsigned char *s, size_t n) {
  unsigned char c = s[0];
  size_t more;
  unsigned cp;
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

}  // namespace

void dulo_web_json_string(const char *text, size_t len, std::string *out) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  out->push_back('"');
  for (size_t i = 0; i < len;) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t n = utf8_sequence(s + i, len - i);
      if (n == 0) {
        out->append("\xEF\xBF\xBD");
        i++;
      } else {
        out->append(text + i, n);
        i += n;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\t') {
      out->append("\\t");
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out->append(esc);
    } else {
      out->push_back(static_cast<char>(c));
    }
    i++;
  }
  out->push_back('"');
}

void dulo_web_json_number(double value, std::string *out) {
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", value);
  if (static_cast<float>(std::strtod(buf, nullptr)) != static_cast<float>(value)) {
    std::snprintf(buf, sizeof buf, "%.9g", value);
  }
  out->append(buf);
}
