// The TNG-3 driver against an emulated box on a terminal.
#include "drivers/input_boxes/tng3/tng3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/input_boxes/tng3/tng3_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::Tng3Config;
using dulo_emu::Tng3Emulator;

class Tng3Test : public dulo_test::SerialDriverTest<dulo_Tng3> {
 protected:
  double time_scale() const override { return 0.05; }
};

TEST_F(Tng3Test, LocksOnAndFollowsTheAlternation) {
  // A frame every 5 ms.
  auto *box = play_new<Tng3Emulator>(Tng3Config{5});
  box->set_analog(0, 0x80);
  // Fixing the digital byte at 0xFE presses button 0 only and stops the counting pattern, so
  // exactly one button report is expected.
  box->set_digital(0xFE);
  testing::internal::CaptureStdout();
  dulo_Tng3 *t = make_driver("Tng0", box->device_path(), 19200, 8, 8);
  auto &seen = watch("Tng0");
  const bool ok = run_until([&] { return box->frames() > 0 && !seen.buttons.empty(); });
  // The count after the first report is the base for waiting 30 more frames of steady reading.
  const long frames = box->frames();
  ASSERT_TRUE(ok);
  ASSERT_TRUE(run_until([&] { return box->frames() >= frames + 30; }));
  const std::string out = testing::internal::GetCapturedStdout();
  // The driver is expected to print both lines, one after the other, once it has locked on.
  EXPECT_NE(out.find("dulo_Tng3 found\nTNG3B found\n"), std::string::npos) << out;
  EXPECT_EQ(seen.analogs.back().values[0], 128.0);
  ASSERT_EQ(seen.buttons.size(), 1u);
  EXPECT_EQ(seen.buttons[0].button_index, 0);
  // No warning over 30 or more frames means every sync byte matched the alternation.
  EXPECT_EQ(seen.count_text("Resyncing"), 0);
  // Still out of the resetting state, so the watchdog never fired.
  EXPECT_NE(t->state, dulo_BOX_RESETTING);
}

TEST_F(Tng3Test, WrongSyncIsDroppedWithResyncing) {
  auto *box = play_new<Tng3Emulator>(Tng3Config{5});
  make_driver("Tng0", box->device_path(), 19200, 8, 8);
  auto &seen = watch("Tng0");
  ASSERT_TRUE(run_until([&] { return seen.analogs.size() >= 3; }));
  // Breaks the alternation once, after three good reports. The driver must warn, then go on
  // reporting (five more reports).
  box->skip_alternation();
  ASSERT_TRUE(run_until([&] { return seen.count_text("Resyncing") >= 1; }));
  const size_t n = seen.analogs.size();
  ASSERT_TRUE(run_until([&] { return seen.analogs.size() >= n + 5; }));
}

TEST_F(Tng3Test, SplitFrameIsStampedWithItsSyncByte) {
  auto *box = play_new<Tng3Emulator>(Tng3Config{5});
  make_driver("Tng0", box->device_path(), 19200, 8, 8);
  auto &seen = watch("Tng0");
  ASSERT_TRUE(run_until([&] { return !seen.analogs.empty(); }));
  // From now on every frame comes in halves 40 ms apart (the box is locked
  // on already): its stamp stays well before it is complete even when the
  // pass that reads the first half is late.
  box->set_split(true, 40);
  seen.clear();
  std::vector<timeval> arrivals;
  ASSERT_TRUE(run_until([&] {
    timeval now;
    gettimeofday(&now, nullptr);
    while (arrivals.size() < seen.analogs.size()) arrivals.push_back(now);
    return seen.analogs.size() >= 4;
  }));
  for (size_t i = 1; i < arrivals.size(); ++i) {
    // Each stamp is taken at the frame's sync byte, about 40 ms before the second half arrives. So
    // it must lie at least 15 ms before the report was seen.
    EXPECT_GE(dulo_TimevalDurationSeconds(arrivals[i], seen.analogs[i].report_time), 0.015);
  }
  EXPECT_EQ(seen.count_text("Resyncing"), 0);
}

TEST_F(Tng3Test, SilentBoxFailsTheResetThenTheWatchdogCatchesAStop) {
  auto *box = play_new<Tng3Emulator>(Tng3Config{5});
  // With no stream, reset cannot lock on, and the 2 s timeout below is expected.
  box->set_silent(true);
  dulo_Tng3 *t = make_driver("Tng0", box->device_path(), 19200, 2, 2);
  auto &seen = watch("Tng0");
  ASSERT_TRUE(run_until([&] { return diagnostics().count("dulo_Tng3::syncDatastream timeout expired: 2 secs\n") >= 1; }));
  EXPECT_EQ(t->state, dulo_BOX_RESETTING);
  box->set_silent(false);
  // Once the stream resumes, the driver must lock on again and report.
  ASSERT_TRUE(run_until([&] { return t->state == dulo_BOX_SYNCING && !seen.analogs.empty(); }));
  box->set_silent(true);
  // Silence after lock-on must trip the watchdog exactly once, with one read-failure line.
  ASSERT_TRUE(run_until([&] { return seen.count_text("Too long since last report, resetting") == 1; }));
  EXPECT_EQ(diagnostics().count("TNG3 failed to read... current_time="), 1);
}

TEST_F(Tng3Test, CountsAboveEightAreCut) {
  auto *box = play_new<Tng3Emulator>(Tng3Config{5});
  // 9 and 12 are both above 8, so each is cut to 8 with its own diagnostic line.
  dulo_Tng3 *t = make_driver("Tng0", box->device_path(), 19200, 9, 12);
  EXPECT_EQ(diagnostics().text(),
            "dulo_Tng3: Can only support 8 buttons, not 9\n"
            "dulo_Tng3: Can only support 8 analog channels, not 12\n");
  EXPECT_EQ(t->num_buttons, 8);
  EXPECT_EQ(t->channel_count, 8);
  // Negative counts give 0.
  dulo_Tng3 *n = make_driver("Tng1", box->device_path(), 19200, -1, -4);
  EXPECT_EQ(n->num_buttons, 0);
  EXPECT_EQ(n->channel_count, 0);
}

}  // namespace
