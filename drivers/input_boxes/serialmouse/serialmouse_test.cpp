// The serial-mouse button box against an emulated mouse on a terminal, and
// the mouse device that has no source.
#include "drivers/input_boxes/serialmouse/serialmouse.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/serialmouse/serialmouse_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::SerialMouseConfig;
using dulo_emu::SerialMouseEmulator;
using dulo_serialmouse::Buttons;

class SerialMouseTest : public dulo_test::SerialDriverTest<dulo_Button_SerialMouse> {
 protected:
  // The harness runs with a time scale of 0.1.
  double time_scale() const override { return 0.1; }
};

TEST_F(SerialMouseTest, TypeZeroButtonsStampedWhenTheirPacketArrives) {
  // A packet every 30 ms. With the buttons held released, the first 100 ms bring packets but no
  // button reports.
  auto *mouse = play_new<SerialMouseEmulator>(SerialMouseConfig{0, 30});
  mouse->set_buttons(Buttons{0, 0, 0});
  make_driver("Mouse0", mouse->device_path(), 1200, 0);
  auto &seen = watch("Mouse0");
  run_for(100);
  EXPECT_TRUE(seen.buttons.empty());
  timeval before;
  gettimeofday(&before, nullptr);
  // Pressing left and right together gives two reports, and the test expects index 0 before index
  // 2.
  mouse->set_buttons(Buttons{1, 0, 1});
  ASSERT_TRUE(run_until([&] { return seen.buttons.size() >= 2; }));
  EXPECT_EQ(seen.buttons[0].button_index, 0);
  EXPECT_EQ(seen.buttons[1].button_index, 2);
  EXPECT_EQ(seen.buttons[1].pressed, 1);
  // Not the construction time: the time the packet was read.
  EXPECT_GE(dulo_TimevalDurationSeconds(seen.buttons[0].report_time, before), 0.0);
  EXPECT_EQ(seen.count_text("failure"), 0);
}

TEST_F(SerialMouseTest, TypeOneMiddleButtonFromARepeatedPacket) {
  auto *mouse = play_new<SerialMouseEmulator>(SerialMouseConfig{1, 30});
  // With streaming off, only the bytes sent by hand reach the driver.
  mouse->set_streaming(false);
  dulo_Button_SerialMouse *m = make_driver("Mouse0", mouse->device_path(), 1200, 1);
  auto &seen = watch("Mouse0");
  // 0xE0 presses left; the two 0x80 bytes are skipped.
  mouse->send_bytes("\xE0\x80\x80");
  ASSERT_TRUE(run_until([&] { return seen.buttons.size() >= 1; }));
  EXPECT_EQ(seen.buttons[0].button_index, 0);
  // Sent in a later pass with the same left and right, this packet toggles the middle from 0 to 1.
  // It is reported as index 1, and `last_middle` follows `decoder_.last`.
  mouse->send_bytes("\xE0\x80\x80");
  ASSERT_TRUE(run_until([&] { return seen.buttons.size() >= 2; }));
  EXPECT_EQ(seen.buttons[1].button_index, 1);
  EXPECT_EQ(seen.buttons[1].pressed, 1);
  EXPECT_EQ(m->last_middle, 1);
}

TEST_F(SerialMouseTest, MissingPortSaysSoOnceAndNeverReports) {
  // The path does not exist, so the port cannot open and `status` stays -1.
  dulo_Button_SerialMouse *m = make_driver("Mouse0", "/nonexistent/mouse-port", 1200, 0);
  auto &seen = watch("Mouse0");
  // Twenty passes, yet exactly one diagnostic line and one failure text are expected.
  run_passes(20);
  EXPECT_EQ(m->status, -1);
  EXPECT_EQ(diagnostics().count("dulo_Button_SerialMouse: Cannot open serial port\n"), 1);
  EXPECT_EQ(seen.count_text("dulo_Button_SerialMouse failure!"), 1);
  EXPECT_TRUE(seen.buttons.empty());
}

// Drives `dulo_Mouse` directly, one `mainloop` per pass.
class MouseTest : public dulo_test::DriverHarness {
 protected:
  void driver_pass() override {
    if (mouse_) mouse_->mainloop();
  }
  void TearDown() override {
    // Destroys the device before the harness's own teardown runs.
    mouse_.reset();
    DriverHarness::TearDown();
  }
  std::unique_ptr<dulo_Mouse> mouse_;
};

TEST_F(MouseTest, AnnouncesItselfAndSendsNothing) {
  mouse_ = std::make_unique<dulo_Mouse>("Mouse0", connection());
  EXPECT_EQ(diagnostics().count("dulo_Mouse::dulo_Mouse() Not implement on this architecture\n"), 1);
  auto &seen = watch("Mouse0");
  // `get_report` changes nothing, so neither analog nor button reports are expected.
  run_passes(20);
  EXPECT_TRUE(seen.analogs.empty());
  EXPECT_TRUE(seen.buttons.empty());
  EXPECT_EQ(mouse_->channel_count, 2);
  EXPECT_EQ(mouse_->dulo_Button::button_count, 3);
}

}  // namespace
