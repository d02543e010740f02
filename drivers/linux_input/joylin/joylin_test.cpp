// dulo_Joylin on a fake joystick interface (a pipe and canned query
// answers), and on the emulator's FIFO.
#include "drivers/linux_input/joylin/joylin.h"

#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "drivers/linux_input/input_driver_test.h"
#include "drivers/linux_input/joylin/joylin_emulator.h"

namespace {

using dulo_input::js_record;
using dulo_test::DeviceRecords;
using dulo_test::kAnalogRecords;
using dulo_test::kButtonRecords;
using dulo_test::kTextRecords;
using dulo_test::RecordPipe;

// A joystick whose node is a pipe (made anew for each open) and whose
// queries answer what the test set, or fail.
class FakeJoysticks : public dulo_input::JoystickSystem {
 public:
  // When this is false, every open fails with ENOENT, which stands for an unplugged or missing
  // joystick.
  bool present = true;
  // When this is false, every query fails, as it does on a FIFO.
  bool answers = true;
  int axes = 8;
  int buttons = 12;
  std::string name = "Fake Pad";
  // Every open attempt is counted, whether it succeeds or fails, so tests can see the retries.
  int opens = 0;
  std::unique_ptr<RecordPipe> pipe;

  int open_joystick(const char *) override {
    ++opens;
    if (!present) {
      errno = ENOENT;
      return -1;
    }
    pipe = std::make_unique<RecordPipe>();
    // A duplicate descriptor is returned because the driver closes what it gets, while the
    // RecordPipe keeps and closes its own ends.
    return pipe->dup_read_end();
  }
  void close_joystick(int fd) override { close(fd); }
  int query_version(int, int *version) override {
    if (!answers) return -1;
    *version = 0x020100;
    return 0;
  }
  int query_axes(int, unsigned char *n) override {
    if (!answers) return -1;
    *n = static_cast<unsigned char>(axes);
    return 0;
  }
  int query_buttons(int, unsigned char *n) override {
    if (!answers) return -1;
    *n = static_cast<unsigned char>(buttons);
    return 0;
  }
  int query_name(int, char *out, size_t length) override {
    if (!answers) return -1;
    // The buffer is left with no terminator, whether the name fills it or is padded with 'x', so
    // the driver has to terminate it itself.
    std::memset(out, 'x', length);  // no terminator, as when the name fills the buffer
    std::memcpy(out, name.data(), std::min(name.size(), length));
    return 0;
  }
};

class JoylinTest : public dulo_test::InputDriverTest<dulo_Joylin> {
 protected:
  // Time in these tests runs a thousand times faster, so the 5 s reopen delay lasts 5 ms.
  double time_scale() const override { return 0.001; }
  // Records go to the pipe of the latest open, so a reopened device receives them.
  void send(const std::string &records) { ASSERT_TRUE(joysticks.pipe->write(records)); }
  FakeJoysticks joysticks;
};

TEST_F(JoylinTest, QueriesSetCountsAndName) {
  joysticks.name = std::string(200, 'N');
  dulo_Joylin *j = make_driver("Joystick0", "/dev/input/js0", joysticks);
  ASSERT_GE(j->device_fd, 0);
  EXPECT_EQ(j->channel_count, 8);
  EXPECT_EQ(j->button_count, 12);
  EXPECT_EQ(j->version, 0x020100);
  // A 200-character name is cut to 127 characters plus the terminator.
  EXPECT_EQ(std::strlen(j->device_name), 127u);  // terminated

  joysticks.axes = 255;  // more than the device holds
  j = make_driver("Joystick1", "/dev/input/js0", joysticks);
  // 255 axes are clamped to 128, the number of channels the analog device holds.
  EXPECT_EQ(j->channel_count, 128);

  joysticks.answers = false;  // a FIFO answers no query
  j = make_driver("Joystick2", "/dev/input/js0", joysticks);
  EXPECT_EQ(j->channel_count, 2);
  EXPECT_EQ(j->button_count, 2);
  // With no answers, the defaults stay: 2 channels, 2 buttons and version 2048.
  EXPECT_EQ(j->version, 2048);

  joysticks.present = false;
  j = make_driver("Joystick3", "/dev/input/js9", joysticks);
  EXPECT_LT(j->device_fd, 0);
  EXPECT_TRUE(diagnostics().contains("dulo_Joylin constructor could not open /dev/input/js9"));
  EXPECT_TRUE(diagnostics().contains(" joystick device"));
  const int opens = joysticks.opens;
  run_passes(20);
  // The failed constructor open leaves reopening off, so twenty passes make no further open.
  EXPECT_EQ(joysticks.opens, opens);  // a joystick never opened is not tried again
}

TEST_F(JoylinTest, EveryEventIsReportedAtOnce) {
  make_driver("Joystick0", "/dev/input/js0", joysticks);
  DeviceRecords &r = watch("Joystick0", kAnalogRecords | kButtonRecords);
  // The init record sets channel 1 to the 0 it already held, and axis 200 decodes as kOther. So
  // only the two real axis moves produce analog reports.
  send(js_record(JS_EVENT_AXIS | JS_EVENT_INIT, 1, 0) + js_record(JS_EVENT_AXIS, 1, 16384) +
       js_record(JS_EVENT_AXIS, 1, -32767) + js_record(JS_EVENT_BUTTON, 5, 1) +
       js_record(JS_EVENT_BUTTON, 5, 0) + js_record(JS_EVENT_AXIS, 200, 5));
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 2 && r.buttons.size() >= 2; }));
  // A few extra passes make sure nothing more arrives after the awaited reports.
  run_passes(3);
  ASSERT_EQ(r.analogs.size(), 2u);  // the initial 0 changed nothing
  EXPECT_EQ(r.analogs[0].channel_count, 8);
  EXPECT_NEAR(r.analogs[0].values[1], 0.500015, 1e-6);
  EXPECT_DOUBLE_EQ(r.analogs[1].values[1], -1.0);
  ASSERT_EQ(r.buttons.size(), 2u);  // a press and its release in one read: both
  EXPECT_EQ(r.buttons[0].button, 5);
  EXPECT_EQ(r.buttons[0].state, 1);
  EXPECT_EQ(r.buttons[1].state, 0);
}

TEST_F(JoylinTest, AnUnpluggedJoystickIsSaidOnceAndOpenedAgain) {
  dulo_Joylin *j = make_driver("Joystick0", "/dev/input/js0", joysticks);
  DeviceRecords &r = watch("Joystick0", kTextRecords | kButtonRecords);
  // Five bytes of an eight-byte record are read, dropped, and noted in one diagnostic.
  send(js_record(JS_EVENT_BUTTON, 0, 1).substr(0, 5));  // part of a record
  run_passes(3);
  EXPECT_EQ(diagnostics().count("dropped a partial joystick record (5 bytes)"), 1);

  joysticks.present = false;
  // Closing the writer gives end of file on the next read, which the driver treats as an unplugged
  // joystick.
  joysticks.pipe->close_writer();  // unplugged
  const int opens = joysticks.opens;
  const auto start = std::chrono::steady_clock::now();
  run_passes(3);
  EXPECT_LT(j->device_fd, 0);
  // The reopen is scheduled rather than waited for, so the three passes finish quickly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));  // no sleep
  EXPECT_EQ(r.count_text("Error reading from joystick"), 1);
  // Tried again every 5 s (5 ms here), quietly, while it is missing.
  ASSERT_TRUE(run_until([&] { return joysticks.opens >= opens + 3; }));
  EXPECT_EQ(r.count_text("Error reading from joystick"), 1);
  // Retries open quietly, so the constructor's message never appears.
  EXPECT_FALSE(diagnostics().contains("constructor could not open"));

  // Plugged in again: served again.
  joysticks.present = true;
  // The next retry that falls due finds the device present, opens a fresh pipe and clears
  // reopening_.
  ASSERT_TRUE(run_until([&] { return j->device_fd >= 0; }));
  // The record is sent on the new pipe, which shows that the reopened descriptor is being read.
  send(js_record(JS_EVENT_BUTTON, 3, 1));
  ASSERT_TRUE(run_until([&] { return !r.buttons.empty(); }));
  EXPECT_EQ(r.buttons[0].button, 3);
}

TEST_F(JoylinTest, TheEmulatedJoystickSwingsAndPresses) {
  dulo_input::JoystickConfig config;
  config.press_ms = 20;
  // Without a JoystickSystem argument the driver uses the kernel interface on the emulator's FIFO,
  // which answers no query.
  auto *stick = play_new<dulo_input::JoystickEmulator>(config);
  dulo_Joylin *j = make_driver("Joystick0", stick->device_path().c_str());
  EXPECT_EQ(j->channel_count, 2);  // the FIFO answers no query
  EXPECT_EQ(j->button_count, 2);
  diagnostics().clear();
  DeviceRecords &r = watch("Joystick0", kAnalogRecords | kButtonRecords);
  ASSERT_TRUE(run_until([&] { return r.analogs.size() >= 5 && r.buttons.size() >= 4; }));
  for (const _dulo_ANALOGCB &a : r.analogs) {
    EXPECT_LE(std::fabs(a.values[0]), 1.0);
    EXPECT_LE(std::fabs(a.values[1]), 1.0);
  }
  // An empty diagnostics text means there were no dropped partial records and no read errors while
  // the emulator ran.
  EXPECT_EQ(diagnostics().text(), "");
}

}  // namespace
