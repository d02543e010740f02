// The few JSON pieces the messages to the browser are made of. Whatever a
// device sends (names, texts, numbers) comes out as JSON that the page's
// JSON.parse takes and as UTF-8 that a WebSocket text frame may carry.
#ifndef DULO_WEB_JSON_TEXT_H
#define DULO_WEB_JSON_TEXT_H

#include <cstddef>
#include <string>

// Appends `text` (`len` bytes) as a JSON string with its quotes: '"', '\\'
// and control characters escaped; bytes that do not form UTF-8 each become
// U+FFFD, so the result is always valid UTF-8.
void dulo_web_json_string(const char *text, size_t len, std::string *out);
inline void dulo_web_json_string(const std::string &text, std::string *out) {
  dulo_web_json_string(text.data(), text.size(), out);
}

// Appends a number in the shortest of %.6g and %.9g that reads back to the
// same float (at most 9 significant digits); NaN and the infinities, which
// JSON cannot hold, become null.
void dulo_web_json_number(double value, std::string *out);

#endif
