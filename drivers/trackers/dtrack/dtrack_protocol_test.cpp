/*
 * Unit tests for the DTrack text protocol functions: the frame parser, the midnight fold of time
 * stamps, the joystick ramp, the fixed sensor numbering and the encoder. Every parse goes through
 * the local parse helper, which hands the parser a writable, NUL-terminated copy. Some tests reuse
 * one dulo_DTrackState across several parses. This checks what persists between frames (bodies,
 * flysticks) and what is cleared each frame (frame number). The encoder test closes the loop by
 * parsing the encoder's own output.
 */
#include "drivers/trackers/dtrack/dtrack_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The copy is needed because dulo_dtrack_parse writes NULs over line ends and needs text[length]
// to be NUL. The length passed leaves out that terminator.
bool parse(const std::string &text, dulo_DTrackState *s) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  return dulo_dtrack_parse(buf.data(), text.size(), s);
}

// "fr 0x10" must read as 16, so frame numbers accept hex. The 6dmtr and gl lines are unknown
// kinds, so they are skipped even though their contents would not parse.
TEST(DTrackParse, EachLineKind) {
  dulo_DTrackState s;
  ASSERT_TRUE(parse(
      "fr 0x10\r\n"
      "ts 3600.25\r\n"
      "6dcal 4\r\n"
      "3d 2 [7 1.0][1 2 3] [9 0.5][-4 -5 -6]\r\n"
      "6d 1 [2 0.9][100 200 300][1 0 0 0 1 0 0 0 1]\r\n"
      "6df 1 [0 1.0 3][10 20 30][1 0 0 0 1 0 0 0 1]\r\n"
      "6dmt 1\r\n"
      "6dmtr 5 whatever [[\r\n"
      "gl 1 [0 1.0 3][1 2 3]\r\n",
      &s));
  EXPECT_EQ(s.frame_number, 16u);
  EXPECT_DOUBLE_EQ(s.timestamp, 3600.25);
  EXPECT_TRUE(s.has_6dcal);
  EXPECT_EQ(s.calibrated_body_count, 4 - 1 - 1);  // less the 6df flysticks and tools
  ASSERT_EQ(s.marker_count, 2);
  EXPECT_EQ(s.markers[1].id, 9);
  EXPECT_FLOAT_EQ(s.markers[1].loc[2], -6);
  ASSERT_EQ(s.bodies.size(), 3u);  // grown to id + 1
  // Slot 0 is never named in the 6d line, so it keeps the default quality of -1.
  EXPECT_EQ(s.bodies[0].quality, -1);
  // Slot 1 is not named either, yet it carries its own index as its id.
  EXPECT_EQ(s.bodies[1].id, 1);
  EXPECT_FLOAT_EQ(s.bodies[2].quality, 0.9f);
  EXPECT_FLOAT_EQ(s.bodies[2].loc[1], 200);
  ASSERT_EQ(s.flysticks.size(), 1u);
  EXPECT_TRUE(s.flystick_format1);
  // The old form always gives 8 buttons. The bits value 3 sets the low two bits, so buttons 0 and
  // 1 read 1 and button 2 reads 0.
  EXPECT_EQ(s.flysticks[0].num_button, 8);
  EXPECT_EQ(s.flysticks[0].button[0], 1);
  EXPECT_EQ(s.flysticks[0].button[1], 1);
  EXPECT_EQ(s.flysticks[0].button[2], 0);
}

// Hat bits map to the first two channels: 0x20 gives x -1, 0x80 gives x +1, 0x10 gives y -1 and
// 0x40 gives y +1. With 0xa0 both x bits are set and x still comes out -1.
TEST(DTrackParse, OldFlystickHatBits) {
  struct {
    int bits;
    float x, y;
  } cases[] = {{0x20, -1, 0}, {0x80, 1, 0}, {0xa0, -1, 0}, {0x10, 0, -1}, {0x40, 0, 1}, {0, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bits);
    dulo_DTrackState s;
    ASSERT_TRUE(parse("6df 1 [0 1 " + std::to_string(c.bits) + "][0 0 0][1 0 0 0 1 0 0 0 1]", &s));
    EXPECT_EQ(s.flysticks[0].joystick[0], c.x);
    EXPECT_EQ(s.flysticks[0].joystick[1], c.y);
  }
}

// The button word 0x8001 over 16 buttons sets bits 0 and 15. The second flystick lists quality -1
// with no buttons or analogs, so its trailing block is empty.
TEST(DTrackParse, NewFlystickButtonsAndAnalogs) {
  dulo_DTrackState s;
  ASSERT_TRUE(parse("6df2 2 2 [0 1.0 16 2][1 2 3][1 0 0 0 1 0 0 0 1][0x8001 0.5 -0.25] "
                    "[1 -1 0 0][0 0 0][1 0 0 0 1 0 0 0 1][]",
                    &s));
  EXPECT_FALSE(s.flystick_format1);
  ASSERT_EQ(s.flysticks.size(), 2u);
  const dulo_dtrack_flystick_type &f = s.flysticks[0];
  EXPECT_EQ(f.num_button, 16);
  EXPECT_EQ(f.button[0], 1);
  EXPECT_EQ(f.button[1], 0);
  EXPECT_EQ(f.button[15], 1);
  EXPECT_FLOAT_EQ(f.joystick[0], 0.5f);
  EXPECT_FLOAT_EQ(f.joystick[1], -0.25f);
  EXPECT_EQ(s.flysticks[1].num_button, 0);
  EXPECT_EQ(s.flysticks[1].quality, -1);
}

// Frames that must fail: malformed, or ids and counts beyond the tables.
TEST(DTrackParse, BadFramesFail) {
  // The cases cover a block sought on the next line, and flystick id 5 in a line of only 2
  // flysticks. They also cover 17 buttons against a limit of 16, 9 analogs against 8, and more
  // listed flysticks than defined.
  const char *cases[] = {
      "fr x",
      "ts nope",
      "6d 1 [0 1.0][1 2",                                            // no closing bracket
      "6d 2 [0 1.0][1 2 3][1 0 0 0 1 0 0 0 1]\r\n[1 1.0][1 2 3][1 0 0 0 1 0 0 0 1]",  // next line's
      "6d 1 [-1 1.0][1 2 3][1 0 0 0 1 0 0 0 1]",                    // negative id
      "6d 1 [256 1.0][1 2 3][1 0 0 0 1 0 0 0 1]",                   // beyond the table
      "6d -1",
      "6d 100000",
      "3d 100000",
      "6df 2 [0 1 0][0 0 0][1 0 0 0 1 0 0 0 1] [5 1 0][0 0 0][1 0 0 0 1 0 0 0 1]",  // id 5
      "6df 33",
      "6df2 1 1 [0 1 17 0][0 0 0][1 0 0 0 1 0 0 0 1][1]",          // 17 buttons
      "6df2 1 1 [0 1 0 9][0 0 0][1 0 0 0 1 0 0 0 1][1 1 1 1 1 1 1 1 1]",  // 9 analogs
      "6df2 1 1 [0 1 -1 0][0 0 0][1 0 0 0 1 0 0 0 1][]",
      "6df2 0 1 [0 1 0 0][0 0 0][1 0 0 0 1 0 0 0 1][]",             // more than defined
      "6d 1 [0 x][1 2 3][1 0 0 0 1 0 0 0 1]",
      "6dcal x",
  };
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    // A fresh state for each case keeps one failure from affecting the next.
    dulo_DTrackState s;
    EXPECT_FALSE(parse(c, &s));
  }
}

TEST(DTrackParse, BodyCountNeverBelowZeroAndBodiesReset) {
  dulo_DTrackState s;
  // 6dcal 1 less two 6df flysticks would be -1, so the count is clamped at 0.
  ASSERT_TRUE(parse("6dcal 1\r\n6df 2 [0 1 0][0 0 0][1 0 0 0 1 0 0 0 1] [1 1 0][0 0 0][1 0 0 0 1 0 0 0 1]", &s));
  EXPECT_EQ(s.calibrated_body_count, 0);
  // Body 1 is tracked first. Then a line naming only body 0 resets the table, so body 1 reads
  // untracked again.
  ASSERT_TRUE(parse("6d 1 [1 0.5][1 2 3][1 0 0 0 1 0 0 0 1]", &s));
  ASSERT_TRUE(parse("6d 1 [0 0.5][1 2 3][1 0 0 0 1 0 0 0 1]", &s));
  EXPECT_EQ(s.bodies[1].quality, -1);  // reset by the new 6d line
  EXPECT_EQ(s.flysticks.size(), 2u);   // flysticks never reset
  EXPECT_EQ(s.frame_number, 0u);       // per frame
}

TEST(DTrackTimeStamp, MidnightFold) {
  // 19000 whole days after the epoch, so `day` falls on a midnight.
  const long day = 19000L * 86400;
  struct {
    double dtrack;
    long now;  // seconds after `day`'s midnight
    long expected_sec;
    long expected_usec;
  } cases[] = {
      {86399.5, 10, day - 1, 500000},           // just before midnight: the day before
      {5.25, 86390, day + 86400 + 5, 250000},   // just after: the next day
      {3600, 7200, day + 3600, 0},
      {7200 + 41399, 7200, day + 7200 + 41399, 0},   // 11.5 h ahead less a second stays
      {7200 + 41400, 7200, day + 7200 + 41400 - 86400, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dtrack);
    const timeval now = {static_cast<time_t>(day + c.now), 0};
    const timeval t = dulo_dtrack_time_stamp(c.dtrack, now);
    EXPECT_EQ(t.tv_sec, c.expected_sec);
    EXPECT_EQ(t.tv_usec, c.expected_usec);
  }
}

// At rate 0.5 per second and 60 steps per second, each step adds 0.5/60. Reaching 1 therefore
// takes 1 / (0.5/60) = 120 steps.
TEST(DTrackRamp, HatRisesOverTwoSecondsAndReleasesAtOnce) {
  bool running = false;
  float last = 0;
  const float dt = 1.0f / 60;
  float out = dulo_dtrack_ramp(1, 0.5, dt, &running, &last);
  EXPECT_NEAR(out, 0.5 / 60, 1e-6);
  int frames = 1;
  while (out < 1 && frames < 1000) {
    out = dulo_dtrack_ramp(1, 0.5, dt, &running, &last);
    ++frames;
  }
  // One step of slack allows for float rounding in the accumulated ramp.
  EXPECT_NEAR(frames, 120, 1);
  EXPECT_EQ(dulo_dtrack_ramp(1, 0.5, dt, &running, &last), 1);
  EXPECT_EQ(dulo_dtrack_ramp(0, 0.5, dt, &running, &last), 0);
  // A value short of a full stop passes as it is.
  EXPECT_FLOAT_EQ(dulo_dtrack_ramp(0.5f, 0.5, dt, &running, &last), 0.5f);
  EXPECT_FLOAT_EQ(dulo_dtrack_ramp(-1, 0.5, dt, &running, &last), -1);  // not from rest
}

// With ids {0, 2, 1}, bodies 0 and 1 take sensors 0 and 2 and the flystick takes sensor 1. With
// null ids the numbering runs in order, and each flystick's group follows its place.
TEST(DTrackFixedMaps, Table) {
  std::vector<int> sensors, groups;
  const int ids[] = {0, 2, 1};
  dulo_dtrack_fixed_maps(2, 1, ids, &sensors, &groups);
  EXPECT_EQ(sensors, (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(groups, (std::vector<int>{0}));  // sensor 1 less the body numbered 0
  dulo_dtrack_fixed_maps(1, 2, nullptr, &sensors, &groups);
  EXPECT_EQ(sensors, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(groups, (std::vector<int>{0, 1}));
}

// The parse into a fresh state must give back each field set here, including frame number, time
// stamp, 6dcal count and marker id.
TEST(DTrackEncode, RoundTrips) {
  std::vector<dulo_dtrack_body_type> bodies(1);
  bodies[0].id = 0;
  bodies[0].quality = 1;
  bodies[0].loc[0] = 12.5f;
  bodies[0].rot[0] = bodies[0].rot[4] = bodies[0].rot[8] = 1;
  std::vector<dulo_dtrack_flystick_type> sticks(1);
  sticks[0].quality = 1;
  sticks[0].num_button = 8;
  sticks[0].button[3] = 1;
  sticks[0].num_joystick = 2;
  sticks[0].joystick[1] = -0.5f;
  std::vector<dulo_dtrack_marker_type> markers(1);
  markers[0].id = 4;
  dulo_DTrackState s;
  ASSERT_TRUE(parse(dulo_dtrack_encode(42, 100.5, 2, bodies, sticks, markers), &s));
  EXPECT_EQ(s.frame_number, 42u);
  EXPECT_DOUBLE_EQ(s.timestamp, 100.5);
  EXPECT_EQ(s.calibrated_body_count, 2);
  EXPECT_FLOAT_EQ(s.bodies[0].loc[0], 12.5f);
  EXPECT_EQ(s.flysticks[0].button[3], 1);
  EXPECT_FLOAT_EQ(s.flysticks[0].joystick[1], -0.5f);
  EXPECT_EQ(s.marker_count, 1);
  EXPECT_EQ(s.markers[0].id, 4);
}

}  // namespace
