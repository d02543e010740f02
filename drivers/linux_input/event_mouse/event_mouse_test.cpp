// dulo_Event_Mouse on a pipe holding input_event records, and on the
// emulator's FIFO.
#include "drivers/linux_input/event_mouse/event_mouse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/linux_input/event_mouse/event_mouse_emulator.h"
#include "drivers/linux_input/input_driver_test.h"

namespace {

using dulo_test::DeviceRecords;
using dulo_test::input_record;
using dulo_test::kAnalogRecords;
using dulo_test::kButtonRecords;
using dulo_test::kTextRecords;
using dulo_test::RecordPipe;

// Runs dulo_Event_Mouse through the InputDriverTest helpers, with a pipe of raw input_event
// records as its event file.
class EventMouseTest : public dulo_test::InputDriverTest<dulo_Event_Mouse> {
 protected:
  double time_scale() const override { return 0.01; }
  // The pipe's read end as an event file path.
  std::string pipe_path() { return "/proc/self/fd/" + std::to_string(pipe.read_end()); }
  // All the records go in one write, and the test stops at once if the pipe refuses them.
  void write_events(const std::vector<input_event> &events) {
    ASSERT_TRUE(pipe.write(events.data(), events.size() * sizeof(input_event)));
  }
  RecordPipe pipe;
};

// A missing file gives state -2 and one open diagnostic, and a null path gives the "No file name"
// diagnostic. Neither device ever reports values or complains of short reads.
TEST_F(EventMouseTest, NoFileLeavesTheDeviceWithout) {
  dulo_Event_Mouse *m = make_driver("Mouse0", "/nonexistent/event9");
  EXPECT_EQ(m->state, -2);
  EXPECT_EQ(diagnostics().count("dulo_Event_Analog: Failed to open event interface file."), 1);
  make_driver("Mouse1", static_cast<const char *>(nullptr));
  EXPECT_EQ(diagnostics().count("dulo_Event_Analog: No file name."), 1);
  DeviceRecords &r = watch("Mouse1", kAnalogRecords | kButtonRecords);
  run_passes(5);
  EXPECT_TRUE(r.analogs.empty());
  EXPECT_FALSE(diagnostics().contains("short read"));
}

// The X deltas 5 and -3 sum to 2 in the first report, and BTN_RIGHT arrives as button 1.
TEST_F(EventMouseTest, BatchesReachClientsOnce) {
  dulo_Event_Mouse *m = make_driver("Mouse0", pipe_path().c_str());
  ASSERT_EQ(m->state, -1);
  DeviceRecords &r = watch("Mouse0", kAnalogRecords | kButtonRecords);
  write_events({input_record(EV_REL, REL_X, 5), input_record(EV_REL, REL_X, -3),
                input_record(EV_KEY, BTN_RIGHT, 1), input_record(EV_SYN, 0, 0)});
  ASSERT_TRUE(run_until([&] { return !r.analogs.empty() && !r.buttons.empty(); }));
  EXPECT_EQ(r.analogs[0].channel_count, 3);
  EXPECT_EQ(r.analogs[0].values[0], 2);
  EXPECT_EQ(r.buttons[0].button, 1);
  EXPECT_EQ(r.buttons[0].state, 1);

  // The same motion again is new motion; a batch without motion reports
  // the channels back at 0 once.
  write_events({input_record(EV_REL, REL_X, 2)});
  // This +2 equals the X of the previous report but still produces a new record, because the batch
  // moved an axis.
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 2; }));
  EXPECT_EQ(r.analogs[1].values[0], 2);
  write_events({input_record(EV_SYN, 0, 0)});
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 3; }));
  // A batch with only SYN_REPORT resets the channels to 0, a change from 2, so exactly one more
  // report follows.
  EXPECT_EQ(r.analogs[2].values[0], 0);
  run_passes(10);
  EXPECT_EQ(r.analogs.size(), 3u);  // no stale motion re-sent
}

// Closing the pipe's only writer makes the driver read end of file. After 20 passes the loss has
// been reported exactly once, both as a diagnostic and as a text record to clients, and the state
// is -2.
TEST_F(EventMouseTest, AClosedFileIsSaidOnce) {
  make_driver("Mouse0", pipe_path().c_str());
  DeviceRecords &r = watch("Mouse0", kTextRecords);
  pipe.close_writer();
  run_passes(20);
  EXPECT_EQ(diagnostics().count("dulo_Event_Analog: Lost the event file (end of file)"), 1);
  EXPECT_EQ(r.count_text("dulo_Event_Analog: Lost the event file (end of file)"), 1);
  EXPECT_EQ(driver()->state, -2);
}

// click_ms of 100 shortens the wait for a press and a release. The first button record is the
// press because the emulator starts released.
TEST_F(EventMouseTest, TheEmulatedMouseCirclesAndClicks) {
  dulo_input::EventMouseConfig config;
  config.click_ms = 100;
  auto *mouse = play_new<dulo_input::EventMouseEmulator>(config);
  make_driver("Mouse0", mouse->device_path().c_str());
  DeviceRecords &r = watch("Mouse0", kAnalogRecords | kButtonRecords);
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 10 && r.buttons.size() >= 2; }))
      << r.analogs.size() << " " << r.buttons.size();
  EXPECT_EQ(r.buttons[0].state, 1);
  EXPECT_EQ(r.buttons[1].state, 0);
}

}  // namespace
