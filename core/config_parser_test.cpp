/*
 * Checks the configuration lexer, word quoting and file reading against expected text. render
 * flattens the parser's two outputs into strings, so each case in the table compares lines and
 * problems together in one EXPECT_EQ. A stored line becomes its starting number, a colon and its
 * words joined by '|'; a problem becomes its number, '!' and its message. All stored lines come
 * before all problems in that output, whatever the order of the lines in the text.
 */
#include "core/config_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

// One line in the expected output: "N: word|word|word" or "N! message".
std::vector<std::string> render(const std::string &text) {
  std::vector<dulo_ConfigLine> lines;
  std::vector<dulo_ConfigProblem> problems;
  dulo_parse_config_text(text, &lines, &problems);
  std::vector<std::string> out;
  for (const auto &l : lines) {
    std::string r = std::to_string(l.line_number) + ":";
    // The first word follows a space and each later one follows '|', so an empty quoted word shows
    // as "||", e.g. "1: a||b".
    for (size_t i = 0; i < l.words.size(); ++i) r += (i == 0 ? " " : "|") + l.words[i];
    out.push_back(r);
  }
  // Problems are appended after every line, so an expectation such as "2: d" precedes "1!
  // unterminated quoted string ...".
  for (const auto &p : problems) out.push_back(std::to_string(p.line_number) + "! " + p.message);
  return out;
}

struct Case {
  const char *what;
  std::string text;
  std::vector<std::string> expected;
};

TEST(ConfigParser, TableOfGoodAndBadText) {
  // Each case pairs raw text with the exact rendered output; cases with faults show that the
  // faulty logical line is dropped and reading resumes after it.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blank and comment lines", "\n   \n# a comment\n\t# another\n", {}},
      {"one line", "dulo_Tracker_NULL Tracker0 2 60\n", {"1: dulo_Tracker_NULL|Tracker0|2|60"}},
      {"no final newline", "a b", {"1: a|b"}},
      {"tabs and runs of blanks", "\ta \t  b   c  ", {"1: a|b|c"}},
      {"carriage returns", "a b\r\nc\r\n", {"1: a|b", "2: c"}},
      {"line numbers skip blanks", "\n\na\n\nb\n", {"3: a", "5: b"}},
      {"comment after words", "a b # c d\n", {"1: a|b"}},
      {"comment glued to a word", "a b#c\n", {"1: a|b"}},
      {"quoted path with blanks", "a \"/dev/serial by id/x\" 3\n", {"1: a|/dev/serial by id/x|3"}},
      {"hash inside quotes", "a \"x # y\"\n", {"1: a|x # y"}},
      {"escapes", R"(a "say \"hi\" \\ bye")", {R"(1: a|say "hi" \ bye)"}},
      {"empty quoted word", "a \"\" b\n", {"1: a||b"}},
      {"quote then comment", "a \"b\"# c\n", {"1: a|b"}},
      {"continuation", "a b \\\n  c d\ne\n", {"1: a|b|c|d", "3: e"}},
      {"continuation with trailing blanks", "a \\  \nb\n", {"1: a|b"}},
      {"continuation over three lines", "a\\\nb\\\nc\n", {"1: a|b|c"}},
      {"a continuation ends a word", "ab\\\ncd\n", {"1: ab|cd"}},
      {"continuation into a comment line", "a \\\n# note\nb\n", {"1: a", "3: b"}},
      {"backslash in a comment is no continuation", "a # x \\\nb\n", {"1: a", "2: b"}},
      {"utf-8 is kept", "a \"Zürich\"\n", {"1: a|Zürich"}},
      // Faults: the logical line is dropped, the rest is read.
      {"unterminated quote", "a \"b c\nd\n",
       {"2: d", "1! unterminated quoted string (a quote must close on its own line)"}},
      {"a quote does not continue", "a \"b \\\nc\"\nd\n",
       {"3: d", "1! unterminated quoted string (a quote must close on its own line)"}},
      {"unknown escape", "a \"\\q\"\n",
       {"1! unknown escape \\q in a quoted string (known: \\\" \\\\ \\r \\n \\t)"}},
      {"control escapes", "a \"*2\\rP\\n\\t\"\n", {"1: a|*2\rP\n\t"}},
      {"quote inside a word", "a b\"c\"\n", {"1! a quote may only begin a word"}},
      {"text after a closing quote", "a \"b\"c\n", {"1! expected a blank after a closing quote"}},
      {"stray backslash", "a b\\c\n",
       {"1! a backslash outside quotes must be the last character of the line"}},
      {"backslash before a comment", "a \\ # x\nb\n",
       {"2: b", "1! a backslash outside quotes must be the last character of the line"}},
      {"continued at the end of the file", "a\nb \\\n",
       {"1: a", "2! the last line ends in a continuation backslash"}},
      {"fault inside a continued line skips all of it", "a \\\nb\"x\" \\\nc\nd\n",
       {"4: d", "2! a quote may only begin a word"}},
      {"control character", std::string("a b\x01 c\n", 7), {"1! unexpected control character 0x01"}},
      {"NUL byte", std::string("a \0\n", 4), {"1! unexpected control character 0x00"}},
  };
  for (const Case &c : cases) {
    // Names the case in any failure message, since every case runs inside one test.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render(c.text), c.expected);
  }
}

TEST(ConfigParser, QuoteWordEscapesWhatTheFormatEscapes) {
  EXPECT_EQ(dulo_quote_config_word("x"), "\"x\"");
  EXPECT_EQ(dulo_quote_config_word("a\"b\\c"), R"("a\"b\\c")");
  // The tab is written as \x09 even though the parser accepts it as a blank.
  EXPECT_EQ(dulo_quote_config_word(std::string("\x01\t", 2)), R"("\x01\x09")");
}

TEST(ConfigParser, ReadsAFileAndNamesTheReasonItCannot) {
  // The temporary directory gives the test a readable file, a name that does not exist and a path
  // that is a directory.
  dulo_test::TempDir dir;
  const std::string path = dir.write("x.cfg", "a b\n");
  std::string text, error;
  ASSERT_EQ(dulo_read_config_file(path.c_str(), &text, &error), 0);
  EXPECT_EQ(text, "a b\n");
  EXPECT_EQ(dulo_read_config_file(dir.file("missing.cfg").c_str(), &text, &error), -1);
  // These expectations compare against the system's error texts as strerror gives them.
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(dulo_read_config_file(dir.path().c_str(), &text, &error), -1);
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace

TEST(ConfigParser, OverLongWordsAreQuotedInPart) {
  const std::string word(1 << 20, 'w');
  const std::string quoted = dulo_quote_config_word(word);
  // The 80 characters are dulo_QUOTED_WORD_MAX; "..." follows the closing quote.
  EXPECT_EQ(quoted, "\"" + std::string(80, 'w') + "\"...");
  EXPECT_EQ(dulo_show_config_word("dulo_Foo"), "dulo_Foo");
  EXPECT_EQ(dulo_show_config_word(word), quoted);
  // The escape byte 0x1b makes the word not plain, so it is quoted and written as \x1b.
  EXPECT_EQ(dulo_show_config_word("a\x1b"), "\"a\\x1b\"");
}

TEST(ConfigParser, AFileLargerThanTheBoundIsRefused) {
  std::string text, error;
  // /dev/zero never ends, so only the size bound stops the read; the partly filled text must come
  // back empty.
  EXPECT_EQ(dulo_read_config_file("/dev/zero", &text, &error), -1);
  EXPECT_EQ(error, "larger than " + std::to_string(dulo_MAX_CONFIG_BYTES) + " bytes");
  EXPECT_TRUE(text.empty());
}
