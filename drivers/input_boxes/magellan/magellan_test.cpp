// The Magellan driver against the emulated device on a scripted line, time
// at 1/1000, its reports read back by analog, button and text clients.
#include "drivers/input_boxes/magellan/magellan.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/magellan/magellan_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using namespace dulo_magellan;
using dulo_emu::MagellanConfig;
using dulo_emu::MagellanEmulator;

class MagellanTest : public dulo_test::SerialDriverTest<dulo_Magellan> {
 protected:
  // At 1/1000 time, the driver's one-second waits (construction, echo deadline) take about a
  // millisecond of test time.
  double time_scale() const override { return 0.001; }
  dulo_Magellan *make_device(bool alt) {
    dulo_Magellan *m = make_driver("Mag0", port(), 9600, alt);
    seen = &watch("Mag0");
    return m;
  }
  dulo_test::DeviceRecords *seen = nullptr;

  void check_stream(bool alt) {
    auto *device = script().emulate<MagellanEmulator>(MagellanConfig{});
    // 0x8009 is raw 9, just outside the default band of 8; 0x8008 is raw 8, on its edge and so 0;
    // 0x0000 is the negative extreme.
    device->set_axis_raw(0, 0x8009);
    device->set_axis_raw(1, 0x8008);
    device->set_axis_raw(5, 0x0000);
    make_device(alt);
    ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
    // The line must carry exactly the chosen reset set and nothing else: no nudges and no repeated
    // commands.
    EXPECT_EQ(script().written(), reset_commands(alt));
    const _dulo_ANALOGCB &a = seen->analogs.back();
    EXPECT_EQ(a.values[0], 9 / 7500.0);
    EXPECT_EQ(a.values[1], 0);
    EXPECT_EQ(a.values[5], -32768 / 7500.0);
    device->set_button(6, true);
    ASSERT_TRUE(run_until([&] { return !seen->buttons.empty(); }));
    EXPECT_EQ(seen->buttons[0].button_index, 6);
    EXPECT_EQ(diagnostics().text(), "");
  }

  // A byte sequence that must make the driver reset the device.
  void check_resets_on(const std::string &bytes) {
    // A 1000 ms period keeps axis packets rare, so the injected bytes arrive largely on their own.
    auto *device = script().emulate<MagellanEmulator>(MagellanConfig{1000});
    dulo_Magellan *m = make_device(false);
    // Waiting for the first reset and the syncing state ensures the bytes land in the stream
    // rather than in the echo check.
    ASSERT_TRUE(run_until([&] { return device->resets() == 1 && m->state == dulo_BOX_SYNCING; }));
    device->send_raw(bytes);
    // A second completed reset shows the driver sent the whole command set again.
    ASSERT_TRUE(run_until([&] { return device->resets() == 2; }));
  }
};

TEST_F(MagellanTest, OrdinaryResetStartsTheStream) { check_stream(false); }
TEST_F(MagellanTest, AlternativeResetStartsTheStream) { check_stream(true); }

TEST_F(MagellanTest, DeadBandFollowsTheDevice) {
  auto *device = script().emulate<MagellanEmulator>(MagellanConfig{5});
  // Raw 1 lies inside the default band of 8, so it reads 0 until the device sends a narrower band.
  device->set_axis_raw(2, 0x8001);
  make_device(false);
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  EXPECT_EQ(seen->analogs.back().values[2], 0);
  // The low nibble of '0' is 0, so the band drops to 0 and the next axis packet reports 1 / 7500.
  device->send_raw("n0\r");
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty() && seen->analogs.back().values[2] != 0; }));
  EXPECT_EQ(seen->analogs.back().values[2], 1 / 7500.0);
}

TEST_F(MagellanTest, StrayByteResets) {
  check_resets_on("x");
  EXPECT_EQ(diagnostics().count("dulo_Magellan: Unknown command (x), resetting\n"), 1);
}

TEST_F(MagellanTest, MouseModeResets) {
  check_resets_on("m8\r");
  EXPECT_EQ(seen->count_text("dulo_Magellan: Was put into mouse mode, resetting"), 1);
}

TEST_F(MagellanTest, ModePacketWithoutTheMouseBitChangesNothing) {
  auto *device = script().emulate<MagellanEmulator>(MagellanConfig{1000});
  dulo_Magellan *m = make_device(false);
  ASSERT_TRUE(run_until([&] { return device->resets() == 1 && m->state == dulo_BOX_SYNCING; }));
  // '3' has bit 3 clear, so this mode packet is consumed without a reset; 20 passes give the
  // driver room to react if it wrongly did.
  device->send_raw("m3\r");
  run_passes(20);
  EXPECT_EQ(device->resets(), 1);
  EXPECT_EQ(seen->count_text("mouse mode"), 0);
}

TEST_F(MagellanTest, PacketWithoutCarriageReturnIsDropped) {
  auto *device = script().emulate<MagellanEmulator>(MagellanConfig{1000});
  dulo_Magellan *m = make_device(false);
  ASSERT_TRUE(run_until([&] { return device->resets() == 1 && m->state == dulo_BOX_SYNCING; }));
  // "k111x" is taken as a 5-byte key packet whose last byte is not a carriage return and is
  // dropped, so its 'x' never counts as a stray byte. The following packet's 0x31 presses button
  // 1.
  device->send_raw("k111xk\x31\x30\x30\r");
  ASSERT_TRUE(run_until([&] { return !seen->buttons.empty(); }));
  EXPECT_EQ(seen->count_text("dulo_Magellan: No carriage return in record"), 1);
  ASSERT_EQ(seen->buttons.size(), 1u);
  EXPECT_EQ(seen->buttons[0].button_index, 1);
  EXPECT_EQ(device->resets(), 1);
}

TEST_F(MagellanTest, WrongEchoFailsTheResetWhichIsRetried) {
  // A device that answers the ordinary set with the alternative's echo.
  script().on("bH\r", reset_answer(true), 1);
  // The first "bH" gets the alternative echo and later ones the right echo, so the first reset
  // fails and the retry succeeds.
  script().on("bH\r", reset_answer(false));
  dulo_Magellan *m = make_device(false);
  ASSERT_TRUE(run_until([&] { return m->state == dulo_BOX_SYNCING; }));
  // The wrong echo may be caught as too short or as wrong content; either way, exactly one failure
  // is expected.
  EXPECT_EQ(seen->count_text("dulo_Magellan reset: Got less than expected number of characters") +
                seen->count_text("dulo_Magellan reset: Bad reset string"),
            1);
}

}  // namespace
