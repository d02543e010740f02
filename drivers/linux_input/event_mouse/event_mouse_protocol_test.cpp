/*
 * A table-driven check of decode_batch. Each Batch gives its records, the button states before the
 * call, and the channels, buttons and moved result expected after it.
 */
#include "drivers/linux_input/event_mouse/event_mouse_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/linux_input/input_driver_test.h"

namespace {

using namespace dulo_event_mouse;
using dulo_test::input_record;

// buttons_before seeds the buttons array, because decode_batch leaves unchanged any button the
// batch does not press or release; the channels need no seed because they are reset.
struct Batch {
  const char *what;
  std::vector<input_event> events;
  unsigned char buttons_before[3];
  double channels[3];
  unsigned char buttons[3];
  bool moved;
};

TEST(EventMouseProtocol, BatchesToChannelsAndButtons) {
  // In "a side button skips only itself", code 0x113 is one past BTN_MIDDLE, so button_of gives -1
  // and only that record is dropped; the REL_X and BTN_MIDDLE records after it still apply. In
  // "buttons take values 0 and 1", right starts at 1, is pressed and then released, and ends at 0.
  const Batch cases[] = {
      {"motion of three axes", {input_record(EV_REL, REL_X, 5), input_record(EV_REL, REL_Y, -7),
        input_record(EV_REL, REL_WHEEL, 1), input_record(EV_SYN, 0, 0)},
       {0, 0, 0}, {5, -7, 1}, {0, 0, 0}, true},
      {"deltas of one axis are summed", {input_record(EV_REL, REL_X, 5), input_record(EV_REL, REL_X, -3)},
       {0, 0, 0}, {2, 0, 0}, {0, 0, 0}, true},
      {"two equal deltas", {input_record(EV_REL, REL_Y, 4), input_record(EV_REL, REL_Y, 4)},
       {0, 0, 0}, {0, 8, 0}, {0, 0, 0}, true},
      {"other axes are skipped", {input_record(EV_REL, REL_HWHEEL, 3), input_record(EV_REL, 2, 3)},
       {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
      {"buttons take values 0 and 1", {input_record(EV_KEY, BTN_LEFT, 1), input_record(EV_KEY, BTN_RIGHT, 1),
        input_record(EV_KEY, BTN_MIDDLE, 1), input_record(EV_KEY, BTN_RIGHT, 0)},
       {0, 1, 0}, {0, 0, 0}, {1, 0, 1}, false},
      {"a repeat keeps the state", {input_record(EV_KEY, BTN_LEFT, 2)}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, false},
      {"press and release in one batch", {input_record(EV_KEY, BTN_LEFT, 1), input_record(EV_KEY, BTN_LEFT, 0)},
       {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
      {"a side button skips only itself", {input_record(EV_KEY, 0x113, 1), input_record(EV_REL, REL_X, 1),
        input_record(EV_KEY, BTN_MIDDLE, 1)},
       {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, true},
      {"a code below the mouse buttons never indexes", {input_record(EV_KEY, 0x100, 1),
        input_record(EV_KEY, 0x10F, 1), input_record(EV_KEY, KEY_A, 1)},
       {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
      {"an unknown value mid-batch skips only itself", {input_record(EV_KEY, BTN_LEFT, 7),
        input_record(EV_KEY, BTN_RIGHT, 1), input_record(EV_KEY, BTN_LEFT, -1)},
       {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, false},
  };
  for (const Batch &b : cases) {
    SCOPED_TRACE(b.what);
    // The 99s show up in a failure if decode_batch leaves a channel without resetting it.
    double channels[3] = {99, 99, 99};  // the last batch's motion
    unsigned char buttons[3] = {b.buttons_before[0], b.buttons_before[1], b.buttons_before[2]};
    // moved is true only for batches with an EV_REL record on X, Y or the wheel; REL_HWHEEL and
    // code 2 leave it false.
    EXPECT_EQ(decode_batch(b.events.data(), static_cast<int>(b.events.size()), channels, buttons),
              b.moved);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(channels[i], b.channels[i]) << "channel " << i;
      EXPECT_EQ(buttons[i], b.buttons[i]) << "button " << i;
    }
  }
}

}  // namespace
