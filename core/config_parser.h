// The configuration file's lexical layer: text to logical lines of words.
//
// A logical line is one or more physical lines joined by a backslash at the
// end of all but the last. Words are separated by blanks (space, tab); a word
// is either bare or a double-quoted string, which may hold blanks and "#" and
// knows the escapes \" \\ \r \n \t. "#" outside quotes starts a comment that runs
// to the end of the physical line. Blank and comment-only lines give no
// logical line. Carriage returns before a line end are ignored.
//
// Nothing here knows about device classes; see server/generic_server.h for
// what the words mean.
#ifndef DULO_CORE_CONFIG_PARSER_H
#define DULO_CORE_CONFIG_PARSER_H

#include <string>
#include <string_view>
#include <vector>

struct dulo_ConfigLine {
  int line_number = 0;  // physical line (from 1) on which the logical line starts
  std::vector<std::string> words;
};

// A line that could not be split into words, with the physical line on which
// the fault lies and what was expected there.
struct dulo_ConfigProblem {
  int line_number = 0;
  std::string message;
};

// Splits `text` into logical lines, in file order. A logical line with a
// lexical fault is left out of `lines` and described once in `problems`;
// the lines after it are still read. Pure: no I/O.
void dulo_parse_config_text(std::string_view text, std::vector<dulo_ConfigLine> *lines,
                            std::vector<dulo_ConfigProblem> *problems);

// The largest configuration file read (bytes): a larger one, or a device
// that never ends, is refused rather than read into memory without end.
const size_t dulo_MAX_CONFIG_BYTES = 4u << 20;

// Reads the whole file into `text`. Returns 0, or -1 with the reason (the
// system's error text, or "larger than N bytes") in `error`.
int dulo_read_config_file(const char *path, std::string *text, std::string *error);

// Characters of a word a message quotes at most.
const size_t dulo_QUOTED_WORD_MAX = 80;

// `word` in double quotes, with the format's escapes and control characters
// written as \xNN, for messages that show what was found; of a word longer
// than dulo_QUOTED_WORD_MAX characters only the first ones, then "...".
std::string dulo_quote_config_word(std::string_view word);
// `word` as is when it is short and plain (no control characters, quotes or
// backslashes), else dulo_quote_config_word(word).
std::string dulo_show_config_word(std::string_view word);

#endif
