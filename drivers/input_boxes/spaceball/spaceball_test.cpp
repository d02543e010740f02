// The Spaceball driver against the emulated ball on a scripted line (time
// at 1/1000: the slow initialisation string takes well under a
// millisecond), its reports read back by analog and button clients.
#include "drivers/input_boxes/spaceball/spaceball.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/spaceball/spaceball_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using namespace dulo_spaceball;
using dulo_emu::SpaceballConfig;
using dulo_emu::SpaceballEmulator;

// At a time scale of 0.001, the driver's 5 ms wait before each initialisation byte becomes
// negligible.
class SpaceballTest : public dulo_test::SerialDriverTest<dulo_Spaceball> {
 protected:
  double time_scale() const override { return 0.001; }
  dulo_Spaceball *make_ball() {
    dulo_Spaceball *b = make_driver("Ball0", port(), 9600);
    // Client records for Ball0 are watched from the moment the driver exists.
    seen = &watch("Ball0");
    return b;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(SpaceballTest, InitialisesAndStreamsAxesAndKeys) {
  auto *ball = script().emulate<SpaceballEmulator>(SpaceballConfig{});
  // 9 and -9 lie just outside the dead band and 8 just inside it; the last two values put CR,
  // 0x11, a caret and 0x13 bytes on the line.
  const int16_t raw[kChannels] = {9, 8, 9, -9, 0x0D11, 0x5E13};  // escapes on the line
  for (int i = 0; i < kChannels; ++i) ball->set_axis_raw(i, raw[i]);
  make_ball();
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  // The driver has written exactly one initialisation string and nothing else.
  EXPECT_EQ(script().written(), std::string(kInitString, kInitLength));
  const _dulo_ANALOGCB &a = seen->analogs.back();
  ASSERT_EQ(a.channel_count, 6);
  EXPECT_EQ(a.values[0], 9 / 32768.0);
  EXPECT_EQ(a.values[1], 0);  // inside the dead band
  // Axes 2 and 5 are negated by the driver, while axis 3 keeps its own negative sign.
  EXPECT_EQ(a.values[2], -9 / 32768.0);
  EXPECT_EQ(a.values[3], -9 / 32768.0);
  EXPECT_EQ(a.values[4], 0x0D11 / 32768.0);
  EXPECT_EQ(a.values[5], -0x5E13 / 32768.0);

  ball->set_button(11, true);
  ball->set_button(0, true);
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 2; }));
  // Buttons are expected in index order, not in the order they were pressed.
  EXPECT_EQ(seen->buttons[0].button_index, 0);
  EXPECT_EQ(seen->buttons[1].button_index, 11);
  // Once the new key form came, old-form packets change nothing.
  ball->send_old_keys(0x10, 0x00);
  run_for(30);
  EXPECT_EQ(seen->buttons.size(), 2u);
  EXPECT_EQ(diagnostics().text(), "");
}

TEST_F(SpaceballTest, OldKeysCountUntilTheNewFormComes) {
  auto *ball = script().emulate<SpaceballEmulator>(SpaceballConfig{});
  make_ball();
  ASSERT_TRUE(run_until([&] { return ball->inits() == 1; }));
  // k1 0x10 gives button 8 and k2 0x20 gives button 1; the reports come in index order.
  ball->send_old_keys(0x10, 0x20);  // buttons 8 and 1
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 2; }));
  EXPECT_EQ(seen->buttons[0].button_index, 1);
  EXPECT_EQ(seen->buttons[1].button_index, 8);
}

TEST_F(SpaceballTest, BannerMakesTheDriverInitialiseAgain) {
  auto *ball = script().emulate<SpaceballEmulator>(SpaceballConfig{});
  make_ball();
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  // The banner stops the emulator's stream; only a second initialisation from the driver starts it
  // again.
  ball->announce_reset();
  ASSERT_TRUE(run_until([&] { return ball->inits() == 2; }));
  const size_t before = seen->analogs.size();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() > before; }));
}

TEST_F(SpaceballTest, OverlongBannerIsDroppedAndPacketsAfterItCount) {
  // A 1000 ms period keeps ball packets sparse while the raw bytes are read.
  auto *ball = script().emulate<SpaceballEmulator>(SpaceballConfig{1000});
  make_ball();
  ASSERT_TRUE(run_until([&] { return ball->inits() == 1; }));
  // 'E' plus 511 'x's overflows the buffer; the remaining 189 'x's open nothing, and then the '.'
  // packet with k1 0x01 presses button 7.
  ball->send_raw("E" + std::string(700, 'x') + "." + std::string("\x01\x40\r", 3));
  ASSERT_TRUE(run_until([&] { return !seen->buttons.empty(); }));
  EXPECT_EQ(seen->buttons[0].button_index, 7);
  EXPECT_EQ(diagnostics().count("dulo_Spaceball: Packet of 512 bytes without a carriage return, dropped\n"), 1);
  // An overlong packet makes the driver initialise nothing further; the count of strings received
  // stays at 1.
  EXPECT_EQ(ball->inits(), 1);
}

TEST_F(SpaceballTest, FailedInitWriteStaysResetting) {
  // The scripted line exists before the driver opens it; hang_up then makes the initialisation
  // writes fail.
  script();  // the ball on a scripted line, which then vanishes
  dulo_Spaceball *b = make_ball();
  script().hang_up();
  run_passes(5);
  EXPECT_EQ(b->state, dulo_BOX_RESETTING);
  // Five passes of retrying still yield exactly one such diagnostic.
  EXPECT_EQ(diagnostics().count("dulo_Spaceball: Cannot write to ball"), 1) << diagnostics().text();
}

}  // namespace
