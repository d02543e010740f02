/*
 * Table tests for the JSON helpers. Each string case checks the exact escaped output and also that
 * the output passes the WebSocket UTF-8 check. Each number case checks the printed text, including
 * null for NaN and both infinities.
 */
#include "web/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "web/websocket.h"

namespace {

TEST(JsonTextTest, StringsAreEscapedAndAlwaysUtf8) {
  struct Case {
    std::string input;
    std::string json;
  } cases[] = {
      {"Tracker0", "\"Tracker0\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"two\nlines\tand tab", "\"two\\nlines\\tand tab\""},
      {std::string("\x01\x1b[2J\x7f", 6), "\"\\u0001\\u001b[2J\\u007f\""},
      {"</script>", "\"</script>\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are no UTF-8: a stray byte, a cut sequence, an overlong
      // NUL, a surrogate, a code point past U+10FFFF.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"x\xe2\x82", "\"x\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  // The overlong-NUL case gives two replacements: 0xC0 is never accepted as a lead byte, and the
  // 0x80 after it is a lone continuation byte.
  for (const Case &c : cases) {
    std::string out;
    dulo_web_json_string(c.input, &out);
    EXPECT_EQ(out, c.json) << c.input;
    // Every output, replaced bytes included, is held to the same check that the server applies to
    // incoming text frames.
    EXPECT_TRUE(dulo_ws_valid_utf8(out)) << c.input;
  }
}

TEST(JsonTextTest, NumbersAreShortAndNeverInvalidJson) {
  struct Case {
    double value;
    const char *json;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-2, "-2"},
      {0.1, "0.1"},
      {1e-7, "1e-07"},
      {123456789, "123456789"},
      {0.123456789, "0.123456789"},  // beyond six digits
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // 123456789 also takes the fallback: %.6g gives 1.23457e+08, which as a float differs from
  // 123456789 as a float, so %.9g prints all nine digits.
  for (const Case &c : cases) {
    std::string out;
    dulo_web_json_number(c.value, &out);
    EXPECT_EQ(out, c.json) << c.value;
  }
}

}  // namespace
