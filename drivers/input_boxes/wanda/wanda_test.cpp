// The Wanda driver against an emulated wand on a terminal.
#include "drivers/input_boxes/wanda/wanda.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/wanda/wanda_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_wanda;
using dulo_emu::WandaConfig;
using dulo_emu::WandaEmulator;

class WandaTest : public dulo_test::SerialDriverTest<dulo_Wanda> {
 protected:
  double time_scale() const override { return 0.5; }

  // A wand past its identification, joystick centred, nothing streaming.
  WandaEmulator *quiet_wand() {
    // Period 20 ms with wander off: the wand sends only what a test asks for.
    auto *w = play_new<WandaEmulator>(WandaConfig{20, false});
    wand = make_driver("Wand0", w->device_path(), 1200, 60.0);
    seen = &watch("Wand0");
    // expect_id clears once "M3" is consumed; clearing the records then leaves only the test's own
    // reports.
    EXPECT_TRUE(run_until([&] { return !wand->expect_id; }));
    seen->clear();
    return w;
  }
  dulo_Wanda *wand = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(WandaTest, IdentificationThenPacketsAndTheMiddleButton) {
  auto *w = quiet_wand();
  EXPECT_EQ(diagnostics().count("Read init message from wanda\n"), 1) << diagnostics().text();
  // 0x70 sets both button bits with x 34, so buttons 0 and 2 change and channel 0 becomes -1. The
  // packet leaves packet_pos at 3, which lets a later lone byte act as its fourth.
  w->send_bytes(std::string("\x70\x22\x00", 3));
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 2 && !seen->analogs.empty(); }));
  EXPECT_EQ(seen->buttons[0].button_index, 0);
  EXPECT_EQ(seen->buttons[1].button_index, 2);
  EXPECT_DOUBLE_EQ(seen->analogs[0].values[0], -1.0);
  // The fourth byte 0x20 presses the middle button; the next packet's 0x00
  // releases it.
  w->send_bytes(std::string("\x20", 1));
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 3; }));
  EXPECT_EQ(seen->buttons[2].button_index, 1);
  EXPECT_EQ(seen->buttons[2].pressed, 1);
  // Same buttons and x as before, so only the middle button's release is new; all four bytes are
  // consumed, leaving read_count 0.
  w->send_bytes(std::string("\x70\x22\x00\x00", 4));
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 4; }));
  EXPECT_EQ(seen->buttons[3].button_index, 1);
  EXPECT_EQ(seen->buttons[3].pressed, 0);
  EXPECT_EQ(wand->read_count, 0);
}

TEST_F(WandaTest, JoystickReturnsToCentreAfterAFifthOfASecond) {
  auto *w = quiet_wand();
  w->send_bytes(std::string("\x40\x11\x00", 3));  // x = 17: channel 0 = -0.5
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  EXPECT_DOUBLE_EQ(seen->analogs[0].values[0], -0.5);
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 2; }));
  const double held = dulo_TimevalDurationSeconds(seen->analogs[1].report_time,
                                                  seen->analogs[0].report_time);
  EXPECT_EQ(seen->analogs[1].values[0], 0.0);
  // 0.2 s times time_scale(), less a tenth for timing slack.
  EXPECT_GE(held, 0.2 * 0.5 * 0.9);
  // Already centred, the joystick draws no further timeout report.
  run_for(150);
  EXPECT_EQ(seen->analogs.size(), 2u);  // centred once, not again
}

TEST_F(WandaTest, BytesBeforeAPacketAreDroppedOneLineEach) {
  auto *w = quiet_wand();
  w->send_bytes(std::string("\x01\x02\x03\x50\x00\x00", 6));
  ASSERT_TRUE(run_until([&] { return !seen->buttons.empty(); }));
  // One sync line for each of 0x01, 0x02 and 0x03; 0x50 then presses button 0 alone.
  EXPECT_EQ(diagnostics().count("synching wanda\n"), 3);
  EXPECT_EQ(seen->buttons[0].button_index, 0);
}

TEST_F(WandaTest, WrongIdentificationIsSaidAndReadingGoesOn) {
  auto *w = play_new<WandaEmulator>(WandaConfig{20, false});
  // Queued before the driver opens, so its first read holds three bytes.
  w->send_bytes("X");  // "M3X": three bytes on opening
  run_for(50);
  wand = make_driver("Wand0", w->device_path(), 1200, 60.0);
  seen = &watch("Wand0");
  ASSERT_TRUE(run_until([&] { return !wand->expect_id; }));
  EXPECT_EQ(diagnostics().count("wanda huh?  expected 2 characters on opening (got 3)\n"), 1)
      << diagnostics().text();
  // The wrong greeting is discarded like the right one, and packets then parse normally.
  w->send_bytes(std::string("\x50\x00\x00", 3));
  ASSERT_TRUE(run_until([&] { return !seen->buttons.empty(); }));
}

}  // namespace
