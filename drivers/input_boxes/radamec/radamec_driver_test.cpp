// The Radamec head's driver against the emulated head on a scripted line at
// 1/100 of real time (the 2 s watchdog fires after 20 ms), channels and
// texts read back through clients.
#include "drivers/input_boxes/radamec/radamec.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/radamec/radamec_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::RadamecConfig;
using dulo_emu::RadamecEmulator;
using namespace dulo_radamec;

class RadamecTest : public dulo_test::SerialDriverTest<dulo_Radamec_SPI> {
 protected:
  // At 1/100 of real time, the 2 s watchdog fires after 20 ms.
  double time_scale() const override { return 0.01; }
  RadamecEmulator *emulate(uint8_t type) {
    // The head streams `type`; the first test reads its camera back as 1.
    return script().emulate<RadamecEmulator>(RadamecConfig{type, 1000, 1});
  }
  dulo_Radamec_SPI *make_head() {
    dulo_Radamec_SPI *h = make_driver("Head0", port(), 38400);
    seen = &watch("Head0", dulo_test::kAnalogRecords | dulo_test::kTextRecords);
    return h;
  }
  int texts_starting(const std::string &prefix) const {
    int n = 0;
    // rfind(prefix, 0) == 0 is a test for the prefix.
    for (const _dulo_TEXTCB &t : seen->texts) n += std::string(t.text).rfind(prefix, 0) == 0;
    return n;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(RadamecTest, ResetsThenSendsTheChannelsOfEachPacketType) {
  RadamecEmulator *head = emulate(0xA2);
  RawHead h;
  h.pan = 0x080383;
  h.zoom = 77;
  h.x_integer = 2;
  h.x_fraction = 0x8000;
  h.orientation = 9000;
  head->set_head(h);
  dulo_Radamec_SPI *d = make_head();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 3; }));
  // The first eight bytes written are the two four-byte set-up commands. They name camera 0xFF
  // because camera_id starts at -1.
  EXPECT_EQ(script().written().substr(0, 8), reset_commands(0xFF));
  EXPECT_EQ(head->bad_commands(), 0);
  ASSERT_GE(seen->texts.size(), 1u);
  EXPECT_STREQ(seen->texts[0].text, "reset complete (this is good)");
  EXPECT_EQ(seen->texts[0].severity, 1);  // a warning
  const _dulo_ANALOGCB &a = seen->analogs.back();
  // 0xA2 packets carry 8 channels.
  ASSERT_EQ(a.channel_count, 8);
  EXPECT_DOUBLE_EQ(a.values[0], 1.0);
  EXPECT_DOUBLE_EQ(a.values[1], 0.0);
  EXPECT_EQ(a.values[2], 77);
  EXPECT_DOUBLE_EQ(a.values[5], 0.0025);
  // The raw orientation of 9000 reads back as 90.0.
  EXPECT_DOUBLE_EQ(a.values[7], 90.0);
  EXPECT_EQ(d->camera_id, 1);

  // Switching to 0xA0 drops the reports to 4 channels, and the next three reports stay at 4.
  head->set_type(0xA0);
  ASSERT_TRUE(run_until([&] { return seen->analogs.back().channel_count == 4; }));
  const size_t n = seen->analogs.size();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= n + 3; }));
  for (size_t i = n; i < seen->analogs.size(); ++i) EXPECT_EQ(seen->analogs[i].channel_count, 4);
  // Every good packet reports all its channels, changed or not.
  EXPECT_DOUBLE_EQ(seen->analogs.back().values[0], 1.0);
}

TEST_F(RadamecTest, BadChecksumWarnsAndTheNextPacketIsRead) {
  RadamecEmulator *head = emulate(0xA0);
  make_head();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 2; }));
  const long sent_before = head->frames_sent(dulo_emu::FrameKind::kData);
  const size_t reports_before = seen->analogs.size();
  // The next three packets go out with their last byte flipped.
  head->bad_checksums(3);
  ASSERT_TRUE(run_until([&] {
    return head->frames_sent(dulo_emu::FrameKind::kData) >= sent_before + 10 &&
           seen->analogs.size() >= reports_before + 7;
  }));
  // Each bad packet warns once. The single reset text shows that none of them reset the head.
  EXPECT_EQ(seen->count_text("Bad CRC in report (ignoring this report)"), 3);
  for (const _dulo_TEXTCB &t : seen->texts) {
    if (std::string(t.text) == "Bad CRC in report (ignoring this report)") {
      EXPECT_EQ(t.severity, 1);
    }
  }
  EXPECT_EQ(texts_starting("reset complete"), 1);
}

TEST_F(RadamecTest, UnhandledPacketsResetWithTheCameraNumber) {
  for (uint8_t type : {0xA3, 0xA5}) {
    SCOPED_TRACE(type);
    // Camera 7 lets the second reset be told apart from the first, which names 0xFF.
    RadamecEmulator *head = script().emulate<RadamecEmulator>(RadamecConfig{0xA0, 1000, 7});
    dulo_Radamec_SPI *d = make_head();
    ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 2; }));
    head->send_unhandled(type);
    char want[80];
    std::snprintf(want, sizeof want, "dulo_Radamec_SPI: Unhandled command (0x%02x), resetting\n",
                  type);
    // The unhandled packet resets the head, so a second reset text follows.
    ASSERT_TRUE(run_until([&] { return texts_starting("reset complete") >= 2; }));
    EXPECT_EQ(seen->count_text(want), 1);
    // The second reset names the camera of the last good packet.
    EXPECT_EQ(head->good_commands().back(), with_crc(std::string("\xA4\x07\x01", 3)));
    EXPECT_EQ(d->camera_id, 7);
    break;  // one scripted line a test: 0xA5 below
  }
}

TEST_F(RadamecTest, An0xA5PacketAlsoResets) {
  RadamecEmulator *head = emulate(0xA1);
  make_head();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 2; }));
  // 0xA1 packets carry 5 channels.
  EXPECT_EQ(seen->analogs.back().channel_count, 5);
  head->send_unhandled(0xA5);
  ASSERT_TRUE(run_until([&] { return texts_starting("reset complete") >= 2; }));
  // %02x writes the type in lowercase.
  EXPECT_EQ(seen->count_text("dulo_Radamec_SPI: Unhandled command (0xa5), resetting\n"), 1);
}

TEST_F(RadamecTest, StrayBytesAreDroppedOneAPassWithoutAMessage) {
  // The reset commands are answered with nothing, once.
  script().on(reset_commands(0xFF), "", 1);
  dulo_Radamec_SPI *d = make_head();
  run_passes(1);
  ASSERT_EQ(d->state, dulo_BOX_SYNCING);
  // Four stray bytes go ahead of a good 0xA0 packet from camera 2.
  script().send(std::string("\x00\x9F\xA7\xFF", 4) +
                encode_packet(0xA0, 2, RawHead{}));
  // One stray byte is dropped per pass, so after four passes none is left and the buffer is empty.
  run_passes(4);
  EXPECT_TRUE(seen->analogs.empty());
  EXPECT_EQ(d->buffer_count, 0);
  // The fifth pass reads the whole packet.
  run_passes(1);
  ASSERT_EQ(seen->analogs.size(), 1u);
  EXPECT_EQ(seen->analogs[0].channel_count, 4);
  EXPECT_EQ(seen->texts.size(), 1u);  // the reset's only
  // Dropping stray bytes writes no diagnostics either.
  EXPECT_EQ(diagnostics().text(), "");
}

TEST_F(RadamecTest, SilentHeadIsResetEveryTwoSecondsByText) {
  RadamecEmulator *head = emulate(0xA0);
  make_head();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 1; }));
  head->set_silent(true);
  // The three reset texts are the first reset plus two from the watchdog; each watchdog reset
  // comes with a timeout text at severity 2.
  ASSERT_TRUE(run_until([&] { return texts_starting("reset complete") >= 3; }));
  EXPECT_EQ(texts_starting("Timeout... current_time="), 2);
  for (const _dulo_TEXTCB &t : seen->texts) {
    if (std::string(t.text).rfind("Timeout", 0) == 0) {
      EXPECT_EQ(t.severity, 2);
    }
  }
  // Silence is handled by the watchdog, not as a read failure.
  EXPECT_FALSE(diagnostics().contains("failed to read"));
  head->set_silent(false);
  const size_t n = seen->analogs.size();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() > n; }));
}

TEST_F(RadamecTest, UnknownStateIsToldByText) {
  emulate(0xA0);
  dulo_Radamec_SPI *d = make_head();
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 1; }));
  // 9 matches none of the box states.
  d->state = 9;
  run_passes(1);
  EXPECT_EQ(seen->count_text("Unknown mode (internal error)"), 1);
  // The message goes to clients only, not to diagnostics.
  EXPECT_FALSE(diagnostics().contains("Unknown mode"));
}

}  // namespace
