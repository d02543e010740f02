/*
 * Unit tests of the pure event rules: type-word parsing, the mapping of key codes to buttons, and
 * one or two passes of PassAccumulator over hand-built records. run_pass works like the driver's
 * pass loop. It stops at the first refused record and counts the records taken, so a test can feed
 * the untaken tail to a second pass together with the first pass's state.
 */
#include "drivers/linux_input/devinput/devinput_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/linux_input/input_driver_test.h"

namespace {

using namespace dulo_devinput;
using dulo_test::input_record;

// Layouts as the driver would build them: keyboard has no channels, the pointer modes use the full
// channel and button counts, and the offset is 0.
Layout keyboard(int buttons) { return {Mode::kKeyboard, 0, buttons, 0.0, 1.0}; }
Layout relative() { return {Mode::kRelative, kRelativeChannels, kPointerButtons, 0.0, 1.0}; }
Layout absolute(double scale) {
  return {Mode::kAbsolute, kAbsoluteChannels, kPointerButtons, 0.0, scale};
}

TEST(DevInputProtocol, TypeWords) {
  Mode m;
  ASSERT_TRUE(parse_mode("keyboard", &m));
  EXPECT_EQ(m, Mode::kKeyboard);
  ASSERT_TRUE(parse_mode("relative", &m));
  EXPECT_EQ(m, Mode::kRelative);
  ASSERT_TRUE(parse_mode("absolute", &m));
  EXPECT_EQ(m, Mode::kAbsolute);
  // Other case, a prefix, a trailing space and null are all refused, since matching is exact.
  for (const char *bad : {"Keyboard", "abs", "", "relative ", static_cast<const char *>(nullptr)}) {
    EXPECT_FALSE(parse_mode(bad, &m)) << (bad ? bad : "null");
  }
}

// Edges of each range: in the pointer modes 0x110 and 0x15F are the first and last buttons and
// their neighbours are refused. In keyboard mode the bound is the layout's button count, so 10 is
// refused for keyboard(10).
TEST(DevInputProtocol, ButtonIndexOfKeyCodes) {
  struct Case {
    Layout layout;
    unsigned code;
    int index;
  } cases[] = {
      {relative(), 0x10F, -1}, {relative(), 0x110, 0},   {relative(), 0x15F, 79},
      {relative(), 0x160, -1}, {relative(), 0x100, -1},  {relative(), 30, -1},
      {absolute(1), 0x111, 1}, {keyboard(256), 0, 0},    {keyboard(256), 255, 255},
      {keyboard(256), 256, -1}, {keyboard(10), 9, 9},    {keyboard(10), 10, -1},
      {keyboard(256), 0xFFFF, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(button_index(c.layout, c.code), c.index) << std::hex << c.code;
  }
}

// One pass over `events`: how many were taken, and the state after.
struct PassResult {
  int taken = 0;
  bool relative = false;
  DeviceState state;
};

PassResult run_pass(const Layout &layout, const std::vector<input_event> &events,
                    const DeviceState &start = DeviceState()) {
  PassResult r;
  r.state = start;
  PassAccumulator pass(layout);
  for (const input_event &e : events) {
    // A refused record and everything after it wait for the next pass, as in the driver.
    if (!pass.take(e, &r.state)) break;
    ++r.taken;
  }
  r.relative = pass.relative_moved();
  return r;
}

// 0x101 stores 1, because only the low byte of the value is kept.
TEST(DevInputProtocol, KeysTakeTheLowByteOfTheirValue) {
  // Press, release, automatic repeat.
  for (int value : {0, 1, 2, 0x101}) {
    const PassResult r = run_pass(keyboard(256), {input_record(EV_KEY, 30, value)});
    EXPECT_EQ(r.taken, 1);
    EXPECT_EQ(r.state.buttons[30], value & 0xFF) << value;
  }
}

TEST(DevInputProtocol, AxesInEachMode) {
  {
    // Scale 1000: 500 becomes 0.5 and -250 becomes -0.25, while code 15 lies past the 15 channels
    // and is taken without effect.
    const PassResult r = run_pass(absolute(1000), {input_record(EV_ABS, 1, 500),
                                                    input_record(EV_ABS, 15, 7),
                                                    input_record(EV_ABS, 0, -250)});
    EXPECT_EQ(r.taken, 3);
    EXPECT_DOUBLE_EQ(r.state.values[1], 0.5);
    EXPECT_DOUBLE_EQ(r.state.values[0], -0.25);
    EXPECT_EQ(r.state.values[15], 0.0);  // beyond the 15 channels
    EXPECT_FALSE(r.relative);
  }
  {
    // Relative mode has no scale: absolute events change nothing.
    const PassResult r = run_pass(relative(), {input_record(EV_ABS, 1, 500)});
    EXPECT_EQ(r.state.values[1], 0.0);
  }
  {
    // Keyboard mode has no channels.
    const PassResult r = run_pass(keyboard(8), {input_record(EV_REL, 0, 5)});
    EXPECT_EQ(r.state.values[0], 0.0);
    EXPECT_FALSE(r.relative);
  }
}

TEST(DevInputProtocol, RelativeDeltasOfOnePassAreSummed) {
  DeviceState start;
  start.values[0] = 9;  // last pass's motion of axis 0
  start.values[1] = 4;  // of axis 1
  // The start values stand for the previous pass: axis 0 is reset by its first delta and axis 1 is
  // untouched. The EV_SYN record is taken, and code 63 lies past the 63 channels.
  const PassResult r = run_pass(relative(), {input_record(EV_REL, 0, 5),
                                             input_record(EV_SYN, 0, 0),
                                             input_record(EV_REL, 0, 5),
                                             input_record(EV_REL, 0, -3),
                                             input_record(EV_REL, 62, 1),
                                             input_record(EV_REL, 63, 1)},
                                start);
  EXPECT_EQ(r.taken, 6);
  EXPECT_TRUE(r.relative);
  EXPECT_DOUBLE_EQ(r.state.values[0], 7);  // 5 + 5 - 3, not added to last pass's 9
  EXPECT_DOUBLE_EQ(r.state.values[1], 4);  // an axis that did not move keeps its value
  EXPECT_DOUBLE_EQ(r.state.values[62], 1);
  EXPECT_DOUBLE_EQ(r.state.values[63], 0);
}

TEST(DevInputProtocol, ASecondChangeOfAButtonWaitsForTheNextPass) {
  const std::vector<input_event> events = {
      input_record(EV_KEY, 0x110, 1), input_record(EV_KEY, 0x111, 1),
      input_record(EV_KEY, 0x110, 1),  // no change: taken
      input_record(EV_KEY, 0x110, 0),  // the release: next pass
      input_record(EV_REL, 0, 3)};
  // The release of 0x110 is refused as a second change, so the first pass takes three records and
  // the later motion waits as well.
  const PassResult first = run_pass(relative(), events);
  EXPECT_EQ(first.taken, 3);
  EXPECT_EQ(first.state.buttons[0], 1);
  EXPECT_EQ(first.state.buttons[1], 1);
  EXPECT_EQ(first.state.values[0], 0);
  // The second pass starts at the refused record with the first pass's state, so both the release
  // and the motion land.
  const PassResult second =
      run_pass(relative(), std::vector<input_event>(events.begin() + 3, events.end()),
               first.state);
  EXPECT_EQ(second.taken, 2);
  EXPECT_EQ(second.state.buttons[0], 0);
  EXPECT_EQ(second.state.values[0], 3);
}

}  // namespace
