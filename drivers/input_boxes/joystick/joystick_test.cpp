// The two-byte joystick driver against an emulated box on a terminal.
#include "drivers/input_boxes/joystick/joystick.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/joystick/joystick_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_joystick;
using dulo_emu::JoystickConfig;
using dulo_emu::JoystickEmulator;

// Runs dulo_Joystick against an emulated box on a terminal.
class JoystickTest : public dulo_test::SerialDriverTest<dulo_Joystick> {
 protected:
  double time_scale() const override { return 0.05; }
};

TEST_F(JoystickTest, ResetTakesTheRestPositionThenPairsAreReported) {
  // Period 0 means the box sends pairs only when the test pushes them.
  auto *box = play_new<JoystickEmulator>(JoystickConfig{0});
  box->set_raw(3, 600);
  box->set_raw(0, 100);
  dulo_Joystick *j = make_driver("Joy0", box->device_path(), 9600, 0.0);
  auto &seen = watch("Joy0");
  // Both conditions are needed: the driver leaves reset before the box has seen "j".
  ASSERT_TRUE(run_until([&] { return j->state == dulo_Joystick::kWaitFirst && box->streaming(); }));
  EXPECT_EQ(box->received(), "rj");
  EXPECT_EQ(j->centers[3], 600);
  // The reset answer carried raw 100 for channel 0, but its centre is still 512.
  EXPECT_EQ(j->centers[0], 512);
  seen.clear();
  box->send_bytes(encode_pair(3, 425) + encode_pair(0, 1023) + encode_buttons(true, false));
  ASSERT_TRUE(run_until([&] { return seen.analogs.size() >= 3 && !seen.buttons.empty(); }));
  // (600 - 425) / 350 = 0.5.
  EXPECT_DOUBLE_EQ(seen.analogs[0].values[3], 0.5);
  EXPECT_EQ(seen.analogs[0].channel_count, 7);
  // The second report comes from the channel-0 pair: (512 - 1023) / 1019 clamps to -0.5 and is
  // negated to 0.5.
  EXPECT_DOUBLE_EQ(seen.analogs[1].values[0], 0.5);
  EXPECT_EQ(seen.buttons[0].button_index, 0);
  EXPECT_EQ(seen.buttons[0].pressed, 1);
  // Rate 0: nothing more without data.
  const size_t n = seen.analogs.size();
  // With rate 0, no periodic reports are sent without data.
  run_for(100);
  EXPECT_EQ(seen.analogs.size(), n);
}

TEST_F(JoystickTest, PeriodicReportWithoutData) {
  auto *box = play_new<JoystickEmulator>(JoystickConfig{0});
  dulo_Joystick *j = make_driver("Joy0", box->device_path(), 9600, 10.0);  // every 100 ms
  auto &seen = watch("Joy0");
  ASSERT_TRUE(run_until([&] { return j->state == dulo_Joystick::kWaitFirst; }));
  seen.clear();
  // At 100 ms intervals, 550 ms holds about five reports. The bounds of 3 to 7 leave room for
  // timing slack.
  run_for(550);
  EXPECT_GE(seen.analogs.size(), 3u);
  EXPECT_LE(seen.analogs.size(), 7u);
}

TEST_F(JoystickTest, ShortResetAnswerRetriesWithoutHoldingTheLoop) {
  auto *box = play_new<JoystickEmulator>(JoystickConfig{0});
  // The box's answers to "r" are cut to 12 of the 16 bytes.
  box->set_reset_answer_length(12);
  dulo_Joystick *j = make_driver("Joy0", box->device_path(), 9600, 0.0);
  // Passes go on while the answer is awaited: the reset never sleeps
  // through its second in one pass.
  int passes = 0;
  ASSERT_TRUE(run_until([&] {
    ++passes;
    return diagnostics().count("should be 16") >= 1;
  }));
  // More than three passes show that reset returned between its checks instead of waiting inside
  // one call.
  EXPECT_GT(passes, 3);
  EXPECT_EQ(diagnostics().count(
                "dulo_Joystick::reset: got only 12 char from joystick, should be 16, trying again\n"),
            1)
      << diagnostics().text();
  EXPECT_EQ(j->state, dulo_Joystick::kResetFailed);
  // With the whole answer restored, the next reset succeeds.
  box->set_reset_answer_length(-1);
  ASSERT_TRUE(run_until([&] { return j->state == dulo_Joystick::kWaitFirst; }));
}

TEST_F(JoystickTest, ResyncAndALoneSecondByteIsNotPairedWithAStaleFirst) {
  auto *box = play_new<JoystickEmulator>(JoystickConfig{0});
  dulo_Joystick *j = make_driver("Joy0", box->device_path(), 9600, 0.0);
  auto &seen = watch("Joy0");
  ASSERT_TRUE(run_until([&] { return j->state == dulo_Joystick::kWaitFirst && box->streaming(); }));
  // Channel 1 rests at 512 from the reset answer, so raw 462 gives 50 / 200 = 0.25.
  box->send_bytes(encode_pair(1, 462));
  ASSERT_TRUE(run_until([&] { return seen.analogs.size() >= 1; }));
  seen.clear();
  // A stray second byte: dropped with the re-sync line, never decoded
  // against the channel-1 byte still in the buffer.
  box->send_bytes("\x81");
  // 0x81 has bit 7 set, so it can only be a second byte.
  ASSERT_TRUE(run_until([&] { return diagnostics().count("re-syncing") >= 1; }));
  run_for(50);
  EXPECT_TRUE(seen.analogs.empty());
  // A first byte followed by another first byte: the second starts the pair.
  box->send_bytes(std::string("\x08") + encode_pair(2, 472));
  ASSERT_TRUE(run_until([&] { return seen.analogs.size() >= 1; }));
  EXPECT_DOUBLE_EQ(seen.analogs[0].values[2], 0.2);
  // (512 - 472) / 200 = 0.2 for channel 2, while channel 1 keeps its earlier 0.25.
  EXPECT_DOUBLE_EQ(seen.analogs[0].values[1], 0.25);
}

}  // namespace
