// The 16-sensor glove against its emulator on a scripted line (time at
// 1/20: the 2 s watchdog is 100 ms, well above the 20 ms between packets),
// and the button server reading it on the same connection.
#include "drivers/input_boxes/5dt16/5dt16.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/input_boxes/5dt16/5dt16_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_fivedt16;
using dulo_emu::FiveDt16Config;
using dulo_emu::FiveDt16Emulator;

class FiveDt16Test : public dulo_test::SerialDriverTest<dulo_5dt16> {
 protected:
  // Time runs at 1/20, so the 2 s watchdog lasts 100 ms.
  double time_scale() const override { return 0.05; }
  dulo_5dt16 *make_glove() {
    dulo_5dt16 *g = make_driver("Glove16", port(), 19200);
    seen = &watch("Glove16");
    return g;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(FiveDt16Test, InfoThenSensors) {
  auto *glove = script().emulate<FiveDt16Emulator>(FiveDt16Config{});
  glove->set_sensor(0, 0x0100);
  glove->set_sensor(15, 0xFFFF);
  make_glove();
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  const _dulo_ANALOGCB &a = seen->analogs.back();
  ASSERT_EQ(a.channel_count, 17);
  EXPECT_EQ(a.values[0], 256.0);
  EXPECT_EQ(a.values[15], 65535.0);
  EXPECT_EQ(a.values[16], 0.0);
  EXPECT_EQ(seen->count_text("Hardware Version 1.03"), 1);
  EXPECT_EQ(seen->count_text("A right glove is ready"), 1);
  EXPECT_EQ(seen->count_text("no wireless glove"), 1);
  // No per-packet text floods the clients.
  run_for(100);
  // Exactly the three reset notices; get_report sends no text for data packets.
  EXPECT_EQ(seen->texts.size(), 3u);
}

TEST_F(FiveDt16Test, InfoPacketInTheStreamIsSkipped) {
  auto *glove = script().emulate<FiveDt16Emulator>(FiveDt16Config{});
  glove->set_sensor(3, 77);
  dulo_5dt16 *g = make_glove();
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty() && g->buffer_count == 0; }));
  glove->announce();
  glove->set_sensor(3, 78);
  // The sensor changes only after the injected information packet, so seeing 78 means a data
  // packet behind it was decoded.
  ASSERT_TRUE(run_until([&] { return seen->analogs.back().values[3] == 78; }));
  // The information packet broke exactly one packet boundary, so there is exactly one recovery
  // message.
  EXPECT_EQ(seen->count_text("Unexpected first character in report, probably info packet (recovering)"), 1);
  EXPECT_EQ(g->glove_state, 1);
}

TEST_F(FiveDt16Test, LoneLessThanCannotHoldTheReset) {
  // A glove that says '<' and then nothing: the reset gives up in 2-3 s.
  script().send("<");
  dulo_5dt16 *g = make_glove();
  timeval start = dulo_deadline_now();
  run_passes(1);
  // The whole-second deadline gives 2 to 3 s; 3.5 leaves slack for the pass itself.
  const double waited = dulo_TimevalDurationSeconds(dulo_deadline_now(), start);
  EXPECT_GE(waited, 2.0);
  EXPECT_LE(waited, 3.5);
  EXPECT_EQ(diagnostics().count("dulo_5dt16::reset(): Timeout during reset\n"), 1);
  EXPECT_EQ(seen->count_text("dulo_Analog_5dt: Cannot reset the glove!"), 1);
  EXPECT_EQ(g->glove_state, -1);
}

TEST_F(FiveDt16Test, MissingInfoBytesGiveNoNotices) {
  // "<I" is followed by one of the five information bytes, so read_answer comes up short.
  script().send("<I\x01");
  dulo_5dt16 *g = make_glove();
  run_passes(1);
  EXPECT_EQ(g->glove_state, 1);
  EXPECT_TRUE(seen->texts.empty());
}

TEST_F(FiveDt16Test, SilentGloveIsReset) {
  // A 100 s period means no second packet arrives before the watchdog fires.
  auto *glove = script().emulate<FiveDt16Emulator>(FiveDt16Config{100000, true});
  make_glove();
  ASSERT_TRUE(run_until([&] { return glove->packets() >= 1; }));
  ASSERT_TRUE(run_until([&] { return seen->saw_text_starting("dulo_5dt16::mainloop: Timeout... current_time="); }));
}

TEST_F(FiveDt16Test, ButtonServerPressesAboveTheThreshold) {
  auto *glove = script().emulate<FiveDt16Emulator>(FiveDt16Config{});
  for (int i = 0; i < kSensors; ++i) glove->set_sensor(i, 0);
  glove->set_sensor(0, 100);  // equal to its threshold: released
  glove->set_sensor(1, 101);
  make_glove();
  double thresholds[16];
  for (double &t : thresholds) t = 100;
  thresholds[2] = -1;  // 0 > -1: pressed
  auto server = std::make_unique<dulo_Button_5DT_Server>("Bend0", "Glove16", connection(), thresholds);
  also_run(server.get());
  dulo_test::DeviceRecords &bend = watch("Bend0");
  ASSERT_TRUE(run_until([&] { return bend.buttons.size() >= 2; }));
  run_for(50);
  // Only buttons 1 and 2 changed from released; the repeated analog reports add nothing.
  ASSERT_EQ(bend.buttons.size(), 2u);  // changes only
  EXPECT_EQ(bend.buttons[0].button_index + bend.buttons[1].button_index, 3);  // 1 and 2
  EXPECT_EQ(bend.buttons[0].pressed + bend.buttons[1].pressed, 2);
  glove->set_sensor(0, 101);
  ASSERT_TRUE(run_until([&] { return bend.buttons.size() >= 3; }));
  EXPECT_EQ(bend.buttons[2].button_index, 0);
  EXPECT_EQ(bend.buttons[2].pressed, 1);
  drop_driver_clients();
}

}  // namespace
