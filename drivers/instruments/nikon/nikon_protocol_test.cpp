// Golden tables of the Nikon focus drive's replies, error names and move
// commands.
#include "drivers/instruments/nikon/nikon_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace dulo_nikon;

TEST(NikonProtocol, Replies) {
  struct Case {
    const char *text;
    Reply reply;
    Problem problem;
    int64_t value;
  };
  const Case cases[] = {
      {"aSPR1234\r\n", Reply::kFocus, Problem::kNone, 1234},
      {"aSPR-250\r\n", Reply::kFocus, Problem::kNone, -250},
      {"aSPR0\r\n", Reply::kFocus, Problem::kNone, 0},
      {"aSPR9223372036854775807\r\n", Reply::kFocus, Problem::kNone, INT64_MAX},
      {"aSPR9223372036854775808\r\n", Reply::kUnparsed, Problem::kUnknown, 0},
      {"aSPR\r\n", Reply::kUnparsed, Problem::kUnknown, 0},
      {"aSPR12x\r\n", Reply::kUnparsed, Problem::kUnknown, 0},
      {"nSPR3\r\n", Reply::kError, Problem::kNone, 3},
      {"nSMV5\r\n", Reply::kError, Problem::kNone, 5},
      {"nSMV\r\n", Reply::kError, Problem::kNone, 0},
      {"nSMV99999999999\r\n", Reply::kError, Problem::kNone, 0},
      {"qSMVA\r\n", Reply::kAccepted, Problem::kNone, 0},
      {"oSMV\r\n", Reply::kMoveDone, Problem::kNone, 0},
      {"oSMVxyz\r\n", Reply::kMoveDone, Problem::kNone, 0},
      {"qSMV\r\n", Reply::kUnparsed, Problem::kUnknown, 0},
      {"xyz\r\n", Reply::kUnparsed, Problem::kUnknown, 0},
      {"aSPR1234", Reply::kUnparsed, Problem::kNoCrLf, 0},
      {"aSPR1234\n\r", Reply::kUnparsed, Problem::kNoCrLf, 0},
      {"a", Reply::kUnparsed, Problem::kTooShort, 0},
      {"", Reply::kUnparsed, Problem::kTooShort, 0},
      {"\r\n", Reply::kUnparsed, Problem::kUnknown, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The length comes from the string, so the empty text is parsed with a length of 0.
    const Parsed p = parse_reply(c.text, std::string(c.text).size());
    EXPECT_EQ(static_cast<int>(p.reply), static_cast<int>(c.reply));
    EXPECT_EQ(static_cast<int>(p.problem), static_cast<int>(c.problem));
    EXPECT_EQ(p.value, c.value);
  }
}

TEST(NikonProtocol, ErrorNames) {
  // Codes 0 and 8 lie just outside the named range 1 to 7.
  const char *const names[] = {"unknown error",
                               "Command error",
                               "Operand error",
                               "Procedding timout error",
                               "Receive buffer overflow error",
                               "Device not mounted",
                               "Drive count overflow error",
                               "Processing prohibited error",
                               "unknown error"};
  for (int code = 0; code <= 8; ++code) EXPECT_STREQ(error_name(code), names[code]) << code;
  EXPECT_STREQ(error_name(-3), "unknown error");
}

TEST(NikonProtocol, MoveCommands) {
  struct Case {
    double value;
    const char *command;  // null: refused
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Values are truncated toward zero: 2000.6 gives 2000 and -2000.6 gives -2000; 2147483647.5
  // truncates to INT32_MAX and is accepted, while 2147483648.0 is one past it and is refused.
  const Case cases[] = {
      {2000.6, "fSMV2000\r"},        {-2000.6, "fSMV-2000\r"},
      {0, "fSMV0\r"},                {2147483647.5, "fSMV2147483647\r"},
      {2147483648.0, nullptr},       {-2147483649.0, nullptr},
      {std::nan(""), nullptr},       {inf, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    // The "untouched" text checks that a refused value leaves the output string as it was.
    std::string command = "untouched";
    EXPECT_EQ(move_command(c.value, &command), c.command != nullptr);
    EXPECT_EQ(command, c.command != nullptr ? c.command : "untouched");
  }
}

}  // namespace
