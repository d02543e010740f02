/*
 * Builds the JSON pieces of browser messages by appending to a caller's string.
 * dulo_web_json_string copies well-formed multi-byte UTF-8 whole and escapes ASCII one byte at a
 * time; dulo_web_json_number prints finite doubles compactly.
 */
#include "web/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "web/utf8.h"

void dulo_web_json_string(const char *text, size_t len, std::string *out) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  out->push_back('"');
  for (size_t i = 0; i < len;) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t n = dulo_utf8_sequence(s + i, len - i);
      // A rejected lead byte is replaced alone and the scan resumes one byte on, so a cut sequence
      // "\xe2\x82" at the end gives two replacements: the lead fails because too few bytes follow,
      // and the lone 0x82 is no lead.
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
  // The shorter form is kept when it reads back to the same float, not the same double. 0.1 stays
  // "0.1", while 0.123456789 prints "0.123457" at %.6g, which differs as a float, so %.9g is used.
  if (static_cast<float>(std::strtod(buf, nullptr)) != static_cast<float>(value)) {
    std::snprintf(buf, sizeof buf, "%.9g", value);
  }
  out->append(buf);
}
