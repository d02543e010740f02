// Golden tables of the IDEA drive's commands and replies.
#include "drivers/instruments/idea/idea_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace dulo_idea;

std::string text_of(const Command &c) { return c.made() ? std::string(c.text, c.length) : "<none>"; }

TEST(IdeaProtocol, InterruptFieldsFollowDirectionAndLimits) {
  struct Case {
    const char *what;
    double location, position;
    int high, low;
    const char *command;
  };
  // The last three cases use limit numbers outside 1-4 (0, -1, 5), which arm nothing.
  const Case cases[] = {
      {"to the current position", 5, 5, 2, 1, "i0,0,0,0,0,0,0,0,1,1,1,1"},
      {"up, high limit on input 2", 6, 5, 2, 1, "i0,2,0,0,0,1024,0,0,1,1,1,1"},
      {"down, low limit on input 1", 4, 5, 2, 1, "i2,0,0,0,2048,0,0,0,1,1,1,1"},
      {"up, high limit on input 4", 10, 0, 4, 3, "i0,0,0,2,0,0,0,1024,1,1,1,1"},
      {"down, low limit on input 3", -10, 0, 4, 3, "i0,0,2,0,0,0,2048,0,1,1,1,1"},
      {"up, no high limit", 6, 5, 0, 1, "i0,0,0,0,0,0,0,0,1,1,1,1"},
      {"down, no low limit", 4, 5, 2, 0, "i0,0,0,0,0,0,0,0,1,1,1,1"},
      {"down, low limit -1 is none", 4, 5, 2, -1, "i0,0,0,0,0,0,0,0,1,1,1,1"},
      {"up, limit 5 addresses no input", 6, 5, 5, 0, "i0,0,0,0,0,0,0,0,1,1,1,1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_of(interrupt_command(interrupt_fields(c.location, c.position, c.high, c.low))),
              c.command);
  }
}

TEST(IdeaProtocol, MoveCommandScalesFieldsThreeToTenOnly) {
  // The values are distinct, so a field scaled that should not be shows at once.
  const int params[kMoveParams] = {1000, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 10, 11};
  struct Case {
    const char *what;
    double location, scale;
    const char *command;
  };
  // Toward zero: -1.99×64 = -127.36 gives -127, and 0.3333×3000 = 999.9 gives 999. 1.5e17×64 =
  // 9.6e18 exceeds int64. 8000×1e7 overflows an int.
  const Case cases[] = {
      {"scale 1", 10.0, 1.0, "M640,1000,1000,2000,3000,4000,5000,6000,7000,8000,10,11"},
      {"scale 0.5", 10.0, 0.5, "M640,1000,500,1000,1500,2000,2500,3000,3500,4000,10,11"},
      {"counts toward zero", -1.99, 1.0, "M-127,1000,1000,2000,3000,4000,5000,6000,7000,8000,10,11"},
      {"scaled toward zero", 0, 0.3333, "M0,1000,333,666,999,1333,1666,1999,2333,2666,10,11"},
      {"location too far", 1.5e17, 1.0, "<none>"},
      {"location NaN", std::nan(""), 1.0, "<none>"},
      {"scale overflows an int", 0, 1e7, "<none>"},
      {"scale NaN", 0, std::nan(""), "<none>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Command m = move_command(c.location, params, c.scale);
    EXPECT_EQ(text_of(m), c.command);
    // Each move made from these inputs fits within kMaxCommandLength.
    if (m.made()) {
      EXPECT_TRUE(m.sendable());
    }
  }
}

TEST(IdeaProtocol, LongestMoveIsTooLongToSend) {
  const int big = std::numeric_limits<int>::min();
  const int params[kMoveParams] = {big, big, big, big, big, big, big, big, big, big, big};
  // -1.4e17×64 = -8.96e18 still fits int64. Its 20 characters plus eleven ",-2147483648" fields
  // total 153 characters: within the 192-byte buffer but over 126.
  const Command m = move_command(-1.4e17, params, 1.0);
  ASSERT_TRUE(m.made());
  EXPECT_GT(static_cast<size_t>(m.length), kMaxCommandLength);
  EXPECT_FALSE(m.sendable());
}

TEST(IdeaProtocol, OutputsAndPositionCommands) {
  struct Case {
    int settings[4];
    const char *command;
  };
  // "O34": output 2 with setting 5 sets bit 5 (32) and bit 1 (2). "O240": all zero settings set
  // only bits 4-7.
  const Case cases[] = {
      {{-1, -1, -1, -1}, "O0"},  {{0, -1, -1, -1}, "O16"}, {{1, -1, -1, -1}, "O17"},
      {{-1, 0, -1, -1}, "O32"},  {{-1, 5, -1, -1}, "O34"}, {{-1, -1, 0, 1}, "O200"},
      {{1, 1, 1, 1}, "O255"},    {{0, 0, 0, 0}, "O240"},
  };
  for (const Case &c : cases) EXPECT_EQ(text_of(output_command(c.settings)), c.command);
  EXPECT_EQ(text_of(set_position_command(20.0)), "Z1280");
  // -0.64 truncates to 0, printed "Z0".
  EXPECT_EQ(text_of(set_position_command(-0.01)), "Z0");
  // 1e300 × 64 does not fit int64, so nothing is made.
  EXPECT_EQ(text_of(set_position_command(1e300)), "<none>");
}

TEST(IdeaProtocol, LimitGuard) {
  const int none[4] = {0, 0, 0, 0};
  const int input2[4] = {0, 1, 0, 0};
  const int input1[4] = {1, 0, 0, 0};
  EXPECT_TRUE(move_into_limit(6, 5, 2, 0, input2));
  EXPECT_FALSE(move_into_limit(4, 5, 2, 0, input2));  // away from the high limit
  EXPECT_FALSE(move_into_limit(6, 5, 2, 0, none));
  EXPECT_TRUE(move_into_limit(4, 5, 2, 1, input1));
  // Equal location and position move in neither direction.
  EXPECT_FALSE(move_into_limit(5, 5, 2, 1, input1));
  EXPECT_FALSE(move_into_limit(4, 5, 2, -1, input1));  // -1 is none, never button[-2]
  EXPECT_FALSE(move_into_limit(4, 5, 2, 0, input1));
}

TEST(IdeaProtocol, Replies) {
  struct Case {
    const char *what;
    std::string text;
    int position_result;
    double position;
    int inputs_result;
    int bits;
  };
  // Each text goes to both parsers. A position reply gives -1 from parse_inputs and the reverse.
  // An incomplete or empty text gives 0 from both.
  const Case cases[] = {
      {"position 640", "`l640\r`l#\r", 1, 10.0, -1, 0},
      {"negative position", "`l-96\r`l#\r", 1, -1.5, -1, 0},
      {"signed plus", "`l+64\r`l#\r", 1, 1.0, -1, 0},
      {"inputs 5", "`:5\r`:#\r", -1, 0, 1, 5},
      {"inputs keep four bits", "`:245\r`:#\r", -1, 0, 1, 5},
      {"one CR: not complete", "`l640\r", 0, 0, 0, 0},
      {"no final CR: not complete", "`l640\r`l#", 0, 0, 0, 0},
      {"other letter", "`o640\r`o#\r", -1, 0, -1, 0},
      {"no value", "`l\r`l#\r", -1, 0, -1, 0},
      {"no backquote", "l640\r`l#\r", -1, 0, -1, 0},
      {"beyond int64", "`l99999999999999999999\r`l#\r", -1, 0, -1, 0},
      {"empty", "", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    double position = 0;
    int bits = 0;
    EXPECT_EQ(parse_position(c.text.data(), c.text.size(), &position), c.position_result);
    // The output stays 0 whenever the result is not 1.
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(parse_inputs(c.text.data(), c.text.size(), &bits), c.inputs_result);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(IdeaProtocol, MovementStatus) {
  struct Case {
    std::string text;
    MoveStatus status;
  };
  // "`oY\r`\r" has only 7 characters, and "`oY\r`o#" lacks the final CR; both are kBad.
  const Case cases[] = {
      {"`oY\r`o#\r", MoveStatus::kMoving},   {"`oN\r`o#\r", MoveStatus::kStopped},
      {"`o0\r`o#\r", MoveStatus::kStopped},  {"`oY\r`o#", MoveStatus::kBad},
      {"`oY\r`\r", MoveStatus::kBad},        {"`lY\r`l#\r", MoveStatus::kBad},
      {"xoY\r`o#\r", MoveStatus::kBad},      {"", MoveStatus::kBad},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_move_status(c.text.data(), c.text.size()), c.status);
  }
}

TEST(IdeaProtocol, IntegersAtTheEdgesOfInt64) {
  int64_t v = 0;
  const std::string min = "`l-9223372036854775808\r";
  // The minimum parses because digits accumulate as a negative number.
  EXPECT_TRUE(parse_reply(min.data(), min.size(), 'l', &v));
  EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
  const std::string max = "`l9223372036854775807\r";
  EXPECT_TRUE(parse_reply(max.data(), max.size(), 'l', &v));
  EXPECT_EQ(v, std::numeric_limits<int64_t>::max());
  // One past int64's maximum.
  const std::string over = "`l9223372036854775808\r";
  EXPECT_FALSE(parse_reply(over.data(), over.size(), 'l', &v));
  // The value must be within the length given, even when more follows.
  const char cut[] = "`l12345";
  // A length of 4 stops reading at "12" though more digits follow; a length of 2 leaves no digit.
  EXPECT_TRUE(parse_reply(cut, 4, 'l', &v));
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(parse_reply(cut, 2, 'l', &v));
}

TEST(IdeaProtocol, CommandFieldsAndRepliesForTheEmulator) {
  int64_t f[12] = {};
  const std::string i = "i0,2,0,0,0,1024,0,0,1,1,1,1";
  ASSERT_TRUE(parse_command_fields(i.data(), i.size(), 'i', f, 12));
  EXPECT_EQ(f[1], 2);
  EXPECT_EQ(f[5], 1024);
  EXPECT_FALSE(parse_command_fields(i.data(), i.size(), 'i', f, 11));  // one too many
  EXPECT_FALSE(parse_command_fields(i.data(), i.size(), 'M', f, 12));
  const std::string m = "M-640,1,2";
  ASSERT_TRUE(parse_command_fields(m.data(), m.size(), 'M', f, 3));
  EXPECT_EQ(f[0], -640);
  // The empty middle field has no digit, so parsing fails.
  EXPECT_FALSE(parse_command_fields("M1,,2", 5, 'M', f, 3));
  // This is the shape that parse_position reads back as 10.0.
  EXPECT_EQ(reply('l', "640"), "`l640\r`l#\r");
  EXPECT_EQ(reply('o', "N"), "`oN\r`o#\r");
}

}  // namespace
