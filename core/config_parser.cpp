/*
 * Turns configuration text into logical lines of words, reads configuration files with a size
 * bound, and formats words for messages. dulo_parse_config_text cuts the text at newlines, drops a
 * carriage return before each line end and hands every physical line to split_physical_line, which
 * appends words to the open logical line and reports whether a continuation follows. Once a
 * physical line faults, the rest of its logical line is only scanned by ends_in_backslash, so its
 * continuation lines are skipped without raising more problems. The quoting helpers share
 * is_control with the parser.
 */
#include "core/config_parser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Tab is excluded because the parser treats it as a blank; DEL (0x7f) counts as control
  // alongside 0x00 to 0x1f.
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

std::string control_message(char c) {
  char text[64];
  // The byte goes through unsigned char first so the value prints as two hex digits, e.g. a NUL
  // gives "unexpected control character 0x00".
  std::snprintf(text, sizeof text, "unexpected control character 0x%02x",
                static_cast<unsigned>(static_cast<unsigned char>(c)));
  return text;
}

// Splits one physical line (without its line end) into words appended to
// `words`. Sets *continues when the line ends in a continuation backslash.
// Returns an empty string, or what is wrong with the line.
std::string split_physical_line(std::string_view line, std::vector<std::string> *words,
                                bool *continues) {
  *continues = false;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    // Only a '#' at the start of a word is seen here; one glued to a bare word ends that word in
    // the inner loop and is seen here on the next pass.
    if (c == '#') return {};  // comment to the end of the line
    if (c == '\\') {
      size_t j = i + 1;
      while (j < n && is_blank(line[j])) ++j;
      if (j != n) return "a backslash outside quotes must be the last character of the line";
      *continues = true;
      return {};
    }
    std::string word;
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char q = line[i];
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q == '\\') {
          // A backslash that is the line's last character leaves `closed` false, so a quoted
          // string can never be continued onto the next line.
          if (i + 1 >= n) break;  // unterminated
          const char e = line[i + 1];
          char decoded;
          switch (e) {
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case 'r': decoded = '\r'; break;
            case 'n': decoded = '\n'; break;
            case 't': decoded = '\t'; break;
            default:
              return "unknown escape \\" + std::string(1, e) +
                     " in a quoted string (known: \\\" \\\\ \\r \\n \\t)";
          }
          word.push_back(decoded);
          i += 2;
          continue;
        }
        if (is_control(q)) return control_message(q);
        word.push_back(q);
        ++i;
      }
      if (!closed) return "unterminated quoted string (a quote must close on its own line)";
      // After a closing quote, only a blank, a '#' or the line end may follow: "\"b\"# c" is
      // accepted, "\"b\"c" is a fault.
      if (i < n && !is_blank(line[i]) && line[i] != '#') {
        return "expected a blank after a closing quote";
      }
    } else {
      while (i < n && !is_blank(line[i]) && line[i] != '#') {
        const char b = line[i];
        if (b == '"') return "a quote may only begin a word";
        // `i` is left on the backslash, so the check above decides on the next pass: "ab\" yields
        // the word "ab" and then a continuation.
        if (b == '\\') break;  // a continuation or a fault: decided above
        if (is_control(b)) return control_message(b);
        word.push_back(b);
        ++i;
      }
    }
    // An empty quoted word ("") is still pushed, as an empty string.
    words->push_back(std::move(word));
  }
  return {};
}

// True when the physical line, read without regard to its words, ends in a
// backslash: used to skip the rest of a faulty logical line.
bool ends_in_backslash(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && is_blank(line[end - 1])) --end;
  // Quotes and comments are ignored here, so this only decides whether a skipped logical line goes
  // on to the next physical line.
  return end > 0 && line[end - 1] == '\\';
}

}  // namespace

void dulo_parse_config_text(std::string_view text, std::vector<dulo_ConfigLine> *lines,
                            std::vector<dulo_ConfigProblem> *problems) {
  dulo_ConfigLine current;
  bool in_logical = false;  // a continued logical line is open
  bool skipping = false;    // the open logical line had a fault
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // When no newline is left, `end` is the text size and `pos` moves past it, ending the loop; a
    // final newline therefore adds no empty line.
    pos = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // A new logical line starts only when the previous one did not continue, and it is numbered by
    // its first physical line.
    if (!in_logical) {
      current = dulo_ConfigLine{};
      current.line_number = number;
      skipping = false;
    }
    bool continues = false;
    if (skipping) {
      continues = ends_in_backslash(line);
    } else {
      std::string fault = split_physical_line(line, &current.words, &continues);
      if (!fault.empty()) {
        // The problem carries the physical line of the fault. Because `skipping` stops further
        // splitting, each logical line reports at most one problem.
        problems->push_back({number, std::move(fault)});
        skipping = true;
        continues = ends_in_backslash(line);
      }
    }
    in_logical = continues;
    if (!continues && !skipping && !current.words.empty()) lines->push_back(std::move(current));
  }
  if (in_logical && !skipping) {
    // A faulty logical line that was still continued at the end of the text gets no second
    // problem.
    problems->push_back({number, "the last line ends in a continuation backslash"});
  }
}

int dulo_read_config_file(const char *path, std::string *text, std::string *error) {
  text->clear();
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return -1;
  }
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    // The bound is checked before appending, so `text` never exceeds dulo_MAX_CONFIG_BYTES; an
    // endless source stops at the first block that would cross it.
    if (text->size() + got > dulo_MAX_CONFIG_BYTES) {
      std::fclose(file);
      text->clear();
      *error = "larger than " + std::to_string(dulo_MAX_CONFIG_BYTES) + " bytes";
      return -1;
    }
    text->append(block, got);
  }
  // ferror tells a read failure apart from end of file, and errno is saved before fclose can
  // change it.
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::fclose(file);
  if (failed) {
    *error = std::strerror(saved);
    return -1;
  }
  return 0;
}

std::string dulo_quote_config_word(std::string_view word) {
  std::string out = "\"";
  const bool cut = word.size() > dulo_QUOTED_WORD_MAX;
  // A 1 MiB word becomes a quote, 80 characters, a quote and "...".
  if (cut) word = word.substr(0, dulo_QUOTED_WORD_MAX);
  for (char c : word) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (is_control(c) || c == '\t') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  if (cut) out += "...";
  return out;
}

std::string dulo_show_config_word(std::string_view word) {
  // A word is shown bare only if it has at most dulo_QUOTED_WORD_MAX characters and none of the
  // characters that quoting would escape.
  bool plain = word.size() <= dulo_QUOTED_WORD_MAX;
  for (char c : word) {
    if (is_control(c) || c == '\t' || c == '"' || c == '\\') plain = false;
  }
  return plain ? std::string(word) : dulo_quote_config_word(word);
}
