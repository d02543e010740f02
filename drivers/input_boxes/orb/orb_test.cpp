// The Orb driver against the emulated Orb on a scripted line, time at
// 1/1000 (the 5 s and 10 s watchdog stages take 5 and 10 ms).
#include "drivers/input_boxes/orb/orb.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/orb/orb_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using namespace dulo_orb;
using dulo_emu::OrbConfig;
using dulo_emu::OrbEmulator;

class OrbTest : public dulo_test::SerialDriverTest<dulo_GlobalHapticsOrb> {
 protected:
  // Time runs at 1/1000, so the 5 s and 10 s watchdog stages take 5 and 10 ms.
  double time_scale() const override { return 0.001; }
  dulo_GlobalHapticsOrb *make_orb() {
    dulo_GlobalHapticsOrb *o = make_driver("Orb0", port(), 9600);
    seen = &watch("Orb0");
    return o;
  }
  // Adds up the changes of every dial report for one dial.
  double dial_sum(int index) const {
    double sum = 0;
    for (const _dulo_DIALCB &d : seen->dials) {
      if (d.dial_index == index) sum += d.change;
    }
    return sum;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(OrbTest, StepsReachTheClientOnceAndTheAnalogValueIsClamped) {
  // play is false, so only the bytes the test queues reach the driver.
  auto *orb = script().emulate<OrbEmulator>(OrbConfig{false, 50});
  dulo_GlobalHapticsOrb *o = make_orb();
  ASSERT_TRUE(run_until([&] { return o->orb_state == 0; }));
  EXPECT_EQ(seen->count_text("dulo_GlobalHapticsOrb::reset(): Reset complete (this is good)"), 1);
  orb->rotate(0, 16);
  orb->rotate(1, -3);
  // The wait expects 19 dial reports, as many as the 16 + 3 bytes sent.
  ASSERT_TRUE(run_until([&] { return seen->dials.size() >= 19; }));
  // Extra passes give any duplicate report time to appear before the sums are checked.
  run_passes(5);
  EXPECT_NEAR(dial_sum(0), 16.0 / 15, 1e-12);
  EXPECT_NEAR(dial_sum(1), -3.0 / 164, 1e-12);
  // 16 steps of 1/15 add up to 16/15. The dial sum keeps the full turn, but the analog value stops
  // at 1.0.
  EXPECT_EQ(seen->analogs.back().values[0], 1.0);
  EXPECT_NEAR(seen->analogs.back().values[1], -3.0 / 164, 1e-12);
}

TEST_F(OrbTest, ButtonsPressAndRelease) {
  auto *orb = script().emulate<OrbEmulator>(OrbConfig{false, 50});
  dulo_GlobalHapticsOrb *o = make_orb();
  ASSERT_TRUE(run_until([&] { return o->orb_state == 0; }));
  // 0x89 presses button 0, 0xB9 releases it, and 0x91 presses button 29.
  orb->send_raw("\x89\xb9\x91");
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 3; }));
  EXPECT_EQ(seen->buttons[0].button_index, 0);
  EXPECT_EQ(seen->buttons[0].pressed, 1);
  EXPECT_EQ(seen->buttons[1].button_index, 0);
  EXPECT_EQ(seen->buttons[1].pressed, 0);
  EXPECT_EQ(seen->buttons[2].button_index, 29);
}

TEST_F(OrbTest, UnknownByteResets) {
  auto *orb = script().emulate<OrbEmulator>(OrbConfig{false, 50});
  dulo_GlobalHapticsOrb *o = make_orb();
  ASSERT_TRUE(run_until([&] { return o->orb_state == 0; }));
  // 0x55 decodes as unknown, which sends the driver back to resetting, so the emulator sees a
  // second 0x81.
  orb->send_raw("\x55");
  ASSERT_TRUE(run_until([&] { return orb->resets() >= 2; }));
  EXPECT_EQ(seen->count_text("dulo_GlobalHapticsOrb::get_report(): Unknown character"), 1);
}

TEST_F(OrbTest, SilenceNudgesThenResets) {
  // Only the first 0x81 is answered; later ones get silence.
  script().on(std::string(1, '\x81'), std::string(1, '\xfc'), 1);
  dulo_GlobalHapticsOrb *o = make_orb();
  run_passes(1);
  ASSERT_EQ(o->orb_state, 0);
  // The unanswered nudges keep the driver running until the 10 ms stage sends it back to
  // resetting.
  ASSERT_TRUE(run_until([&] { return o->orb_state == -1; }));
  const std::string written = script().written();
  // The reset, then at least one nudge between 5 and 10 s of silence.
  EXPECT_GE(written.size(), 2u);
  EXPECT_EQ(written, std::string(written.size(), '\x81'));
  EXPECT_EQ(seen->count_text("Too long since last report, resetting"), 1);
}

TEST_F(OrbTest, BadAnswerFailsTheReset) {
  script().on(std::string(1, '\x81'), std::string(1, '\xfd'), 1);
  script().on(std::string(1, '\x81'), std::string(1, '\xfc'));
  dulo_GlobalHapticsOrb *o = make_orb();
  // The first reset gets 0xFD and fails; the retry gets 0xFC and reaches running.
  ASSERT_TRUE(run_until([&] { return o->orb_state == 0; }));
  EXPECT_EQ(seen->count_text("dulo_GlobalHapticsOrb::reset(): Bad response from Orb (FD)"), 1);
}

}  // namespace
