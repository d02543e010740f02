// The 5DT glove driver against the emulated glove: wired on a scripted line,
// wireless on a pseudo-terminal (its reports come unasked). Time runs at
// 1/20, so that the 2 s watchdog (100 ms) stays well above the emulated
// glove's 20 ms between reports.
#include "drivers/input_boxes/5dt/5dt.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/5dt/5dt_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using namespace dulo_fivedt;
using dulo_emu::FiveDtConfig;
using dulo_emu::FiveDtEmulator;

class FiveDtTest : public dulo_test::SerialDriverTest<dulo_5dt> {
 protected:
  double time_scale() const override { return 0.05; }
  dulo_5dt *make_glove(int baud, int mode, bool ten) {
    dulo_5dt *g = make_driver("Glove0", port(), baud, mode, ten);
    seen = &watch("Glove0");
    return g;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(FiveDtTest, PolledGloveAsksOncePerReport) {
  auto *glove = script().emulate<FiveDtEmulator>(FiveDtConfig{});
  const uint8_t bytes[8] = {255, 0, 128, 0, 0, 255, 0, 0};
  for (int i = 0; i < 8; ++i) glove->set_byte(i + 1, bytes[i]);
  make_glove(19200, 1, false);
  ASSERT_TRUE(run_until([&] { return glove->polls() >= 1; }));
  // A request, then the pass that reads its report: one "C" per two passes.
  const long polls = glove->polls();
  run_passes(20);
  EXPECT_EQ(glove->polls() - polls, 10);
  EXPECT_EQ(script().written(), "AG" + std::string(glove->polls(), 'C'));  // no "D" when polled
  ASSERT_FALSE(seen->analogs.empty());
  const _dulo_ANALOGCB &a = seen->analogs.front();
  ASSERT_EQ(a.channel_count, 8);
  const double want[8] = {0, 1.0, 0, 128 / 255.0, 0, 0, 180, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.values[i], want[i]) << i;
  EXPECT_EQ(seen->count_text("dulo_5dt: glove \"DG5 Ultra\"version 2.1\n"), 1);
  EXPECT_EQ(seen->count_text("A right glove is ready"), 1);
  EXPECT_EQ(seen->count_text("Pitch and Roll are available"), 1);
}

TEST_F(FiveDtTest, StreamingGloveIsToldOnce) {
  auto *glove = script().emulate<FiveDtEmulator>(FiveDtConfig{});
  make_glove(19200, 2, false);
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 3; }));
  EXPECT_EQ(script().written(), "AGD");
  EXPECT_EQ(glove->polls(), 0);
}

TEST_F(FiveDtTest, BadInitAnswerFailsTheReset) {
  auto *glove = script().emulate<FiveDtEmulator>(FiveDtConfig{});
  glove->set_init_answer('X');
  dulo_5dt *g = make_glove(19200, 2, false);
  run_passes(2);
  EXPECT_EQ(seen->count_text("dulo_5dt: Cannot get response on init command"), 2);
  EXPECT_EQ(seen->count_text("dulo_Analog_5dt: Cannot reset the glove!"), 2);
  EXPECT_EQ(g->glove_state, -1);
  glove->set_init_answer('U');
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
}

TEST_F(FiveDtTest, BadFirstByteAndSilenceReset) {
  auto *glove = script().emulate<FiveDtEmulator>(FiveDtConfig{false, false, true, 10000});
  dulo_5dt *g = make_glove(19200, 2, false);
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  // One report came at "D"; the next is 10 s away: the watchdog fires at 2 s.
  ASSERT_TRUE(run_until([&] { return seen->saw_text_starting("dulo_5dt::mainloop: Timeout... current_time="); }));
  ASSERT_TRUE(run_until([&] { return g->glove_state == 1; }));
  glove->send_raw(std::string("\x7f", 1) + std::string(8, '\0'));
  ASSERT_TRUE(run_until([&] { return seen->count_text("Unexpected first character in report, resetting") == 1; }));
  EXPECT_EQ(script().written().substr(0, 6), "AGDAGD");
}

TEST_F(FiveDtTest, WirelessGloveLocksOnWhateverTheMode) {
  auto *glove = play_new<FiveDtEmulator>(FiveDtConfig{true, false, false, 20});
  glove->set_byte(1, 51);
  dulo_5dt *g = make_glove(9600, 1, false);
  EXPECT_TRUE(g->wireless);
  EXPECT_EQ(g->mode, 2);
  EXPECT_EQ(g->expected_length, 10);
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 3; }));
  EXPECT_EQ(seen->analogs.back().values[1], 51 / 255.0);
  EXPECT_EQ(seen->count_text("Will connect to a receive-only 'wireless-type' glove - there may be a "
                             "few warnings before we succeed."),
            1);
  EXPECT_EQ(seen->count_text("A 'wireless-type' left glove is ready and reporting"), 1);
  EXPECT_EQ(glove->received(), "");  // receive-only: the driver never writes
}

}  // namespace
