// The SGI button and dial box driver against an emulated box on a terminal.
#include "drivers/input_boxes/sgibox/sgibox.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/sgibox/sgibox_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_sgibox;
using dulo_emu::SGIBoxConfig;
using dulo_emu::SGIBoxEmulator;

class SGIBoxTest : public dulo_test::SerialDriverTest<dulo_raw_SGIBox> {
 protected:
  // Time for this fixture runs at 0.02 of real time, which shortens the one-second reset waits.
  double time_scale() const override { return 0.02; }
  SGIBoxEmulator *box_up() {
    auto *e = play_new<SGIBoxEmulator>(SGIBoxConfig{false});
    sgi = make_driver("SGI0", e->device_path());
    seen = &watch("SGI0");
    // The first lamp pattern ends the constructor's reset. The short run and the clear drop the
    // start-up reports.
    EXPECT_TRUE(run_until([&] { return e->lamp_patterns() >= 1; }));
    run_for(30);
    seen->clear();
    return e;
  }
  dulo_raw_SGIBox *sgi = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(SGIBoxTest, ResetConfiguresTheBoxThenButtonsAndKnobsReport) {
  auto *e = box_up();
  EXPECT_GE(e->resets(), 2);   // the reset byte, twice
  // One dial enable, then two rounds of enable and activate: 1 + 2 × 2 = 5.
  EXPECT_GE(e->enables(), 5);  // dials, then buttons enabled and activated twice
  e->press(2);
  e->release(2);
  e->press(27);
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 3; }));
  EXPECT_EQ(seen->buttons[0].button_index, 2);
  EXPECT_EQ(seen->buttons[0].pressed, 1);
  EXPECT_EQ(seen->buttons[1].pressed, 0);
  EXPECT_EQ(seen->buttons[2].button_index, 27);
  timeval before;
  gettimeofday(&before, nullptr);
  e->turn(0, 100);
  ASSERT_TRUE(run_until([&] { return !seen->dials.empty() && !seen->analogs.empty(); }));
  EXPECT_EQ(seen->dials[0].dial_index, 0);
  // Position 100 from centre 0 is half a turn at 200 counts per turn, and 100 / 400 = 0.25 in the
  // window.
  EXPECT_DOUBLE_EQ(seen->dials[0].change, 0.5);
  EXPECT_DOUBLE_EQ(seen->analogs.back().values[0], 0.25);
  // Stamped when the knob byte was read, not left at some old time.
  EXPECT_GE(dulo_TimevalDurationSeconds(seen->analogs.back().report_time, before), 0.0);
  EXPECT_GE(dulo_TimevalDurationSeconds(seen->dials[0].report_time, before), 0.0);
  // 350 drags the centre to 150, so the move back to 150 gives value 0.
  e->turn(0, 350);
  e->turn(0, 150);
  ASSERT_TRUE(run_until([&] { return seen->dials.size() >= 3; }));
  EXPECT_DOUBLE_EQ(seen->analogs.back().values[0], 0.0);
}

TEST_F(SGIBoxTest, LampsFollowTheToggles) {
  auto *e = box_up();
  sgi->set_toggle(0);
  sgi->set_toggle(9);
  const long before = e->lamp_patterns();
  e->press(0);
  e->release(0);
  e->press(9);
  e->release(9);
  ASSERT_TRUE(run_until([&] { return e->lamps() == (std::array<uint8_t, 4>{0x01, 0x02, 0, 0}); }));
  // Each toggle flip, from press 0 and then press 9, sends one pattern.
  EXPECT_EQ(e->lamp_patterns(), before + 2);
  e->press(0);  // toggles button 0 off
  ASSERT_TRUE(run_until([&] { return e->lamps() == (std::array<uint8_t, 4>{0x00, 0x02, 0, 0}); }));
}

TEST_F(SGIBoxTest, SurprisesResetTheBox) {
  auto *e = box_up();
  struct Case {
    const char *what;
    std::string bytes;
    const char *line;
  } cases[] = {
      {"reset answer", std::string(1, '\x20'), "Got reset response when we didn't expect it"},
      {"unknown byte", std::string(1, '\x41'), "unrecognized command from sgiBox"},
      {"knob without its position", std::string(1, '\x31'), "message wasn't completed"},
  };
  // Every surprise triggers a reset that ends with a lamp pattern, so a new pattern shows the
  // reset has finished.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const long patterns = e->lamp_patterns();
    e->send_bytes(c.bytes);
    ASSERT_TRUE(run_until([&] { return e->lamp_patterns() > patterns; }));
    EXPECT_EQ(diagnostics().count(c.line), 1) << diagnostics().text();
  }
  // Reading goes on after the resets.
  e->press(5);
  ASSERT_TRUE(run_until([&] { return !seen->buttons.empty(); }));
}

TEST_F(SGIBoxTest, MissingPortIsSaidOnceAndTriedWithoutWaiting) {
  dulo_raw_SGIBox *b = make_driver("SGI0", "/nonexistent/sgibox-port");
  // port_fd is -1 when the port cannot be opened.
  EXPECT_EQ(b->port_fd, -1);
  timeval start;
  gettimeofday(&start, nullptr);
  run_passes(200);
  timeval end;
  gettimeofday(&end, nullptr);
  // Two hundred passes finishing well under the reset's one-second wait shows that no pass blocks
  // on the missing port.
  EXPECT_LT(dulo_TimevalDurationSeconds(end, start), 2.0);
  EXPECT_EQ(diagnostics().count("dulo_raw_SGIBox: error opening serial port: /nonexistent/sgibox-port"), 1)
      << diagnostics().text();
  // No reset ran, since the port never opened.
  EXPECT_EQ(diagnostics().count("Can't read or no data"), 0);
}

}  // namespace
