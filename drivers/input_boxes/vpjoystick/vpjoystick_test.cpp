// The eight-button joystick against an emulated stick on a terminal.
#include "drivers/input_boxes/vpjoystick/vpjoystick.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/vpjoystick/vpjoystick_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::VPJoystickConfig;
using dulo_emu::VPJoystickEmulator;

class VPJoystickTest : public dulo_test::SerialDriverTest<dulo_VPJoystick> {
 protected:
  double time_scale() const override { return 0.1; }
};

TEST_F(VPJoystickTest, GarbageThenASplitPacketIsReportedOnceWithItsSyncTime) {
  // Period 0: nothing but the send_bytes bytes reaches the driver.
  auto *stick = play_new<VPJoystickEmulator>(VPJoystickConfig{0});
  dulo_VPJoystick *j = make_driver("Stick0", stick->device_path(), 9600);
  auto &seen = watch("Stick0");
  // Two stray bytes, then the sync byte and the first byte of the button word. The driver skips
  // the strays and holds a half packet with buffer_count 2.
  stick->send_bytes(std::string("\x01\x02\xFF\xEF", 4));
  const bool got_half = run_until([&] { return j->status == 1 && j->buffer_count == 2; });
  ASSERT_TRUE(got_half) << j->status << " " << j->buffer_count << " " << int(j->buffer[0]) << " " << stick->received().size();
  timeval sync_read;
  gettimeofday(&sync_read, nullptr);
  // An incomplete packet must not report, however long it waits.
  run_for(60);
  EXPECT_TRUE(seen.buttons.empty());
  // Completes FF EF FF 00, whose word has only bit 12 clear: button 0 pressed.
  stick->send_bytes(std::string("\xFF\x00", 2));
  ASSERT_TRUE(run_until([&] { return !seen.buttons.empty(); }));
  // Extra passes show that the finished packet is reported only once.
  run_for(50);
  ASSERT_EQ(seen.buttons.size(), 1u);
  EXPECT_EQ(seen.buttons[0].button_index, 0);
  EXPECT_EQ(seen.buttons[0].pressed, 1);
  // Stamped when the sync byte came, not at construction nor at completion.
  EXPECT_LE(dulo_TimevalDurationSeconds(sync_read, seen.buttons[0].report_time), 0.05);
  EXPECT_GE(dulo_TimevalDurationSeconds(sync_read, seen.buttons[0].report_time), 0.0);
}

TEST_F(VPJoystickTest, StreamedPacketsAreReported) {
  auto *stick = play_new<VPJoystickEmulator>(VPJoystickConfig{10});
  // Fixing buttons 2 and 7 stops the walking pattern. Both changes come in one packet and are
  // expected in index order.
  stick->set_button(2, true);
  stick->set_button(7, true);
  make_driver("Stick0", stick->device_path(), 9600);
  auto &seen = watch("Stick0");
  ASSERT_TRUE(run_until([&] { return seen.buttons.size() >= 2; }));
  EXPECT_EQ(seen.buttons[0].button_index, 2);
  EXPECT_EQ(seen.buttons[1].button_index, 7);
  run_for(100);
  EXPECT_EQ(seen.buttons.size(), 2u);  // unchanged packets send nothing
}

TEST_F(VPJoystickTest, MissingPortIsSaidOnce) {
  // With no port, the constructor's line and the mainloop's line must each appear once over 30
  // passes.
  make_driver("Stick0", "/nonexistent/stick-port", 9600);
  run_passes(30);
  EXPECT_EQ(diagnostics().count("dulo_VPJoystick: Cannot Open serial port\n"), 1);
  EXPECT_EQ(diagnostics().count("Bad serial port descriptor"), 1);
}

}  // namespace
