// Golden tables of the LUDL controller's commands, replies and motion bits.
#include "drivers/instruments/ludl/ludl_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dulo_ludl;

// Each command ends in a bare carriage return and prints its value signed, as the -5 case shows.
TEST(LudlProtocol, Commands) {
  EXPECT_EQ(command(1, 84, 5, 0), "can 1 84 5 0\r");
  EXPECT_EQ(command(2, 65, 0, 1000), "can 2 65 0 1000\r");
  EXPECT_EQ(command(1, 65, 7, 100000), "can 1 65 7 100000\r");
  EXPECT_EQ(command(32, 84, 63, 0), "can 32 84 63 0\r");
  EXPECT_EQ(command(2, 65, 0, -5), "can 2 65 0 -5\r");
  EXPECT_EQ(command(1, 83, 5, 694576), "can 1 83 5 694576\r");
}

// Each case gives the parse result, both words, the count of fields read and the four fields;
// fields not read stay 0.
TEST(LudlProtocol, Replies) {
  // Forty letters exercise the word cut: the first word keeps 31, the second takes the other 9,
  // and the integers follow.
  const std::string long_word(40, 'w');
  struct Case {
    std::string text;
    bool ok;
    std::string word0, word1;
    int fields_read;
    int field[4];
  };
  // "08" shows octal base 0 stopping at 8; "x" ends the integers after two; 99999999999 overflows
  // int and fails; empty or blank text has no first word.
  const Case cases[] = {
      {":A can 1 84 5 1234\r", true, ":A", "can", 4, {1, 84, 5, 1234}},
      {":A can 1 84 5 0x1F", true, ":A", "can", 4, {1, 84, 5, 31}},
      {":A can 1 84 5 010", true, ":A", "can", 4, {1, 84, 5, 8}},
      {":A can 1 84 5 -42", true, ":A", "can", 4, {1, 84, 5, -42}},
      {"A B 08 9", true, "A", "B", 3, {0, 8, 9, 0}},
      {":A can 1 84", true, ":A", "can", 2, {1, 84, 0, 0}},
      {":A can 1 84 x 7", true, ":A", "can", 2, {1, 84, 0, 0}},
      {":A", true, ":A", "", 0, {0, 0, 0, 0}},
      {long_word + " 1 2 3 4", true, std::string(31, 'w'), std::string(9, 'w'), 4, {1, 2, 3, 4}},
      {"A B 1 2 3 99999999999", false, "", "", 0, {0, 0, 0, 0}},
      {"", false, "", "", 0, {0, 0, 0, 0}},
      {" \r\n", false, "", "", 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Reply r;
    ASSERT_EQ(parse_reply(c.text.c_str(), &r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.word[0], c.word0);
    EXPECT_EQ(r.word[1], c.word1);
    EXPECT_EQ(r.fields_read, c.fields_read);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.field[i], c.field[i]) << i;
  }
}

// Status 1 is bit 0, which belongs to no axis, so neither axis 1 nor axis 2 reads as moving.
TEST(LudlProtocol, MotionBits) {
  struct Case {
    int status;
    bool axis1, axis2;
  };
  const Case cases[] = {{6, true, true}, {4, false, true}, {2, true, false}, {0, false, false},
                        {1, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(axis_moving(c.status, 1), c.axis1);
    EXPECT_EQ(axis_moving(c.status, 2), c.axis2);
  }
}

}  // namespace
