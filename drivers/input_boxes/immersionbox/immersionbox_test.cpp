// The ImmersionBox driver against the emulated box on a pseudo-terminal
// (its packets stream in real time), time at 1/20.
#include "drivers/input_boxes/immersionbox/immersionbox.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/immersionbox/immersionbox_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_immersionbox;
using dulo_emu::ImmersionBoxConfig;
using dulo_emu::ImmersionBoxEmulator;

class ImmersionBoxTest : public dulo_test::SerialDriverTest<dulo_ImmersionBox> {
 protected:
  double time_scale() const override { return 0.05; }
  dulo_ImmersionBox *make_box(int buttons, int channels, int encoders) {
    // seen points at the records kept for IBox0, which fill as the driver reports.
    dulo_ImmersionBox *b = make_driver("IBox0", port(), 9600, buttons, channels, encoders);
    seen = &watch("IBox0");
    return b;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(ImmersionBoxTest, FoundOnTheThirdTryAndButtonsStampedAtTheHeader) {
  // With answer_on_try 3, the first two IMMC get no echo, so the driver has to repeat the
  // handshake.
  auto *box = play_new<ImmersionBoxEmulator>(ImmersionBoxConfig{3, 20});
  // With 0x05 fixed, buttons 0 and 2 are down in every packet, so the first two button records are
  // indexes 0 and 2.
  box->set_buttons(0x05);
  testing::internal::CaptureStdout();
  dulo_ImmersionBox *b = make_box(7, 2, 4);
  std::vector<timeval> arrivals;
  const bool ok = run_until([&] {
    timeval now;
    gettimeofday(&now, nullptr);
    while (arrivals.size() < seen->buttons.size()) arrivals.push_back(now);
    return seen->buttons.size() >= 2;
  });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_NE(out.find("dulo_ImmersionBox found\nImmersionBox reset complete.\n"), std::string::npos);
  // command_byte(2, 4) = 0x04 | 2 = 0x06, and packet_length(0x06) = 4 + 8 = 12.
  EXPECT_EQ(box->stream_command(), 0x06);  // 2 channels, 4 encoders
  EXPECT_EQ(b->packet_length, 12);
  EXPECT_STREQ(b->ibox_name, "IBOX text 0");
  EXPECT_STREQ(b->ibox_version, "IBOX text 6");
  EXPECT_EQ(seen->buttons[0].button_index, 0);
  EXPECT_EQ(seen->buttons[1].button_index, 2);
  // The driver's report time and the moment the record appeared must be between 0 and 0.5 s apart.
  EXPECT_LE(dulo_TimevalDurationSeconds(arrivals[0], seen->buttons[0].report_time), 0.5);
  EXPECT_GE(dulo_TimevalDurationSeconds(arrivals[0], seen->buttons[0].report_time), 0);
  // No watchdog reset may happen while packets stream every 20 ms.
  EXPECT_EQ(seen->count_text("Too long since last report, resetting"), 0);
}

TEST_F(ImmersionBoxTest, BadIdentificationReplyFailsTheReset) {
  auto *box = play_new<ImmersionBoxEmulator>(ImmersionBoxConfig{1, 20});
  // The CMD_GETMODL reply comes with bit 7 clear, so the driver must log the problem and stay in
  // resetting.
  box->spoil_answer_to(CMD_GETMODL);
  dulo_ImmersionBox *b = make_box(1, 0, 0);
  ASSERT_TRUE(run_until([&] { return diagnostics().count("problems with ibox command CMD_GETMODL\n") >= 1; }));
  EXPECT_EQ(b->state, dulo_BOX_RESETTING);
}

TEST_F(ImmersionBoxTest, SilentBoxTimesOut) {
  // answer_on_try is so large that IMMC is never echoed and the driver's sync wait runs out.
  auto *box = play_new<ImmersionBoxEmulator>(ImmersionBoxConfig{1000000, 20});
  dulo_ImmersionBox *b = make_box(1, 0, 0);
  run_passes(1);  // 10 s of device time
  EXPECT_EQ(diagnostics().count("dulo_ImmersionBox::syncBaudrate timeout expired: 10.000000 secs \n"), 1);
  EXPECT_EQ(b->state, dulo_BOX_RESETTING);
  (void)box;
}

// Slower time, so that the 2 s watchdog (1 s here) leaves room for
// packets played by hand.
class ImmersionBoxSlowTest : public ImmersionBoxTest {
 protected:
  double time_scale() const override { return 0.5; }
};

TEST_F(ImmersionBoxSlowTest, ShortPacketIsDroppedAndTheHuntGoesOn) {
  // A 100000 ms period keeps the emulator's own packets from arriving during the test, so only the
  // bytes sent by hand reach the driver.
  auto *box = play_new<ImmersionBoxEmulator>(ImmersionBoxConfig{1, 100000});
  box->set_buttons(0);
  dulo_ImmersionBox *b = make_box(7, 0, 0);
  ASSERT_TRUE(run_until([&] { return b->state == dulo_BOX_SYNCING; }));
  run_for(50);
  // With no channels and no encoders, a packet is a header and one button byte.
  box->send_raw(std::string("\x80", 1));  // a header, and nothing after it
  run_for(100);
  // A full packet with buttons 0 and 1 down follows, and the records must show exactly those two
  // buttons in order.
  box->send_raw(std::string("\x80\x03", 2));
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 2; }));
  EXPECT_EQ(seen->buttons[0].button_index, 0);
  EXPECT_EQ(seen->buttons[1].button_index, 1);
}

TEST_F(ImmersionBoxTest, CountsAreCut) {
  play_new<ImmersionBoxEmulator>(ImmersionBoxConfig{1, 20});
  // Counts above 7, 8 and 6 are each reported and cut to that maximum.
  dulo_ImmersionBox *b = make_box(9, 10, 7);
  EXPECT_EQ(diagnostics().text(),
            "dulo_ImmersionBox: Can only support 7 buttons, not 9\n"
            "dulo_ImmersionBox: Can only support 8 analog channels, not 10\n"
            "dulo_ImmersionBox: Can only support 6 encoders, not 7\n");
  EXPECT_EQ(b->num_buttons, 7);
  EXPECT_EQ(b->num_channels, 8);
  EXPECT_EQ(b->num_encoders, 6);
}

}  // namespace
