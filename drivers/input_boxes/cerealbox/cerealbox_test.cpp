// The CerealBox driver against an emulated box, its reports read back
// through analog, button and dial clients on a loopback connection.
//
// Most tests play the box on a scripted line, whose answers are there
// before the driver reads, at 1/100 of real time (the 2 s watchdog fires
// after 20 ms). Tests that need a terminal (split writes in real time, a
// port that appears or vanishes) play it on a pseudo-terminal at 1/10.
#include "drivers/input_boxes/cerealbox/cerealbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/input_boxes/cerealbox/cerealbox_emulator.h"
#include "emulators/serial_driver_test.h"
#include "emulators/test_support.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_cerealbox;
using dulo_emu::CerealBoxConfig;
using dulo_emu::CerealBoxEmulator;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

class CerealBoxTest : public dulo_test::SerialDriverTest<dulo_CerealBox> {
 protected:
  double time_scale() const override { return 0.01; }

  // The driver on port() and its clients; the answers to the clients'
  // pings (the cleared values) are dropped.
  dulo_CerealBox *make_box(int buttons, int channels, int encoders) {
    return make_box_on(port(), buttons, channels, encoders);
  }
  dulo_CerealBox *make_box_on(const std::string &path, int buttons, int channels, int encoders) {
    dulo_CerealBox *b = make_driver("Box0", path, 115200, buttons, channels, encoders);
    seen = &watch("Box0");
    return b;
  }
  // A box on the scripted line that answers "T" and the configuration
  // command for `counts`.
  void scripted_box(const Counts &counts) {
    script().on("T", identification_answer('B'));
    const auto command = config_command(counts);
    script().on(std::string(command.begin(), command.end()), ack_answer());
  }
  int count_text(const std::string &text) const { return seen->count_text(text); }

  dulo_test::DeviceRecords *seen = nullptr;
};

class CerealBoxOnTerminalTest : public CerealBoxTest {
 protected:
  double time_scale() const override { return 0.1; }
};

TEST_F(CerealBoxTest, ResetsAndReportsAnalogButtonsAndDials) {
  auto *emulator = script().emulate<CerealBoxEmulator>(CerealBoxConfig{5, 3, 1, 'Q'});
  for (int i = 0; i < 8; ++i) emulator->set_button(i, i == 0 || i == 4);
  emulator->set_analog_raw(0, 0);
  emulator->set_analog_raw(1, 4095);
  emulator->set_analog_raw(2, 2048);
  emulator->set_encoder_delta(0, 1);
  testing::internal::CaptureStdout();
  dulo_CerealBox *box = make_box(5, 3, 1);
  const bool ok = run_until([&] { return seen->dials.size() >= 3 && seen->buttons.size() >= 2; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);

  EXPECT_NE(out.find("dulo_CerealBox: Box of type Q found\nCerealBox reset complete.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(box->expected_length, 14);
  const std::string command = bytes({'c', 0x28, 0x31, '!', '!', 0x22, 0x22, '!', '!', 0x0A});
  EXPECT_EQ(script().written().substr(0, 13), "T" + command + "pE");
  ASSERT_FALSE(seen->analogs.empty());
  const _dulo_ANALOGCB &a = seen->analogs.front();
  ASSERT_EQ(a.channel_count, 3);
  EXPECT_EQ(a.values[0], -1.0);
  EXPECT_EQ(a.values[1], 1.0);
  EXPECT_DOUBLE_EQ(a.values[2], 2.0 * 2048 / 4095 - 1);
  ASSERT_EQ(seen->buttons.size(), 2u);  // only the changes from "all released"
  EXPECT_EQ(seen->buttons[0].button_index, 0);
  EXPECT_EQ(seen->buttons[1].button_index, 4);
  EXPECT_EQ(seen->buttons[1].pressed, 1);
  for (const _dulo_DIALCB &d : seen->dials) {
    EXPECT_EQ(d.dial_index, 0);
    EXPECT_EQ(d.change, 1.0 / 4096);
  }
  // One report, one time stamp on all three kinds.
  EXPECT_TRUE(dulo_TimevalEqual(a.report_time, seen->buttons[0].report_time));
  EXPECT_TRUE(dulo_TimevalEqual(a.report_time, seen->dials[0].report_time));
  EXPECT_NE(box->state, dulo_BOX_RESETTING);
  EXPECT_EQ(diagnostics().text(), "");
}

TEST_F(CerealBoxTest, StrayByteCostsOnePass) {
  auto *emulator = script().emulate<CerealBoxEmulator>(CerealBoxConfig{8, 1, 0, 'B'});
  make_box(8, 1, 0);
  ASSERT_TRUE(run_until([&] { return emulator->polls() >= 3; }));
  emulator->inject_garbage(1);
  const long polls = emulator->polls();
  ASSERT_TRUE(run_until([&] { return emulator->polls() >= polls + 5; }));
  EXPECT_EQ(diagnostics().count("dulo_CerealBox: Syncing (looking for 'p', got '#')\n"), 1)
      << diagnostics().text();
  EXPECT_EQ(diagnostics().count("failed to read"), 0);
  EXPECT_EQ(count_text("Too long since last report, resetting"), 0);
}

TEST_F(CerealBoxTest, BadRecordIsDroppedAndTheWatchdogResetsTheBox) {
  const Counts counts{0, 1, 0};
  scripted_box(counts);
  BoxValues mid;
  mid.analog_raw[0] = 2048;
  std::string bad = encode_report(counts, mid);
  bad.back() = 'X';
  BoxValues full;
  full.analog_raw[0] = 4095;
  script().on("pE", encode_report(counts, BoxValues{}), 1);  // raw 0: -1.0
  script().on("pE", bad, 1);
  script().on("pE", encode_report(counts, full));  // then +1.0 for ever
  make_box(0, 1, 0);
  // After the watchdog's reset the +1.0 reports come.
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty() && seen->analogs.back().values[0] == 1.0; }));
  EXPECT_EQ(diagnostics().count("dulo_CerealBox: No carriage return in record\n"), 1);
  EXPECT_EQ(diagnostics().count("CerealBox failed to read... current_time="), 1);
  EXPECT_EQ(count_text("Too long since last report, resetting"), 1);
  // The bad record's value never reached a client.
  ASSERT_EQ(seen->analogs.size(), 2u);
  EXPECT_EQ(seen->analogs[0].values[0], -1.0);
  const std::string written = script().written();
  EXPECT_EQ(written.find("pET"), written.find("pE") + 2) << "no poll after the bad record";
}

TEST_F(CerealBoxOnTerminalTest, SplitReportIsStampedWithItsFirstByte) {
  auto *emulator = play_new<CerealBoxEmulator>(CerealBoxConfig{0, 2, 2, 'B'});
  emulator->set_split(true, 30);
  emulator->set_encoder_delta(1, -1);
  make_box(0, 2, 2);
  std::vector<timeval> arrivals;
  ASSERT_TRUE(run_until([&] {
    timeval now;
    gettimeofday(&now, nullptr);
    while (arrivals.size() < seen->analogs.size()) arrivals.push_back(now);
    return seen->analogs.size() >= 2 && seen->dials.size() >= 2;
  }));
  for (size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_GE(dulo_TimevalDurationSeconds(arrivals[i], seen->analogs[i].report_time), 0.025);
  }
  for (const _dulo_DIALCB &d : seen->dials) {
    if (d.dial_index == 1) {
      EXPECT_EQ(d.change, -1.0 / 4096);
    }
  }
  EXPECT_EQ(count_text("Too long since last report, resetting"), 0);
}

TEST_F(CerealBoxTest, BadVersionFailsTheResetAndTheNextPassRetries) {
  script().emulate<CerealBoxEmulator>(CerealBoxConfig{0, 1, 0, 'B'})->corrupt_answers(1);
  make_box(0, 1, 0);
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  EXPECT_EQ(diagnostics().count("dulo_CerealBox: Bad EEPROM version (want 3.07, got 3.06)\n"), 1)
      << diagnostics().text();
  EXPECT_EQ(script().written().substr(0, 3), "TTc");
}

TEST_F(CerealBoxTest, CountsAboveTheLimitsAreCut) {
  script().emulate<CerealBoxEmulator>(CerealBoxConfig{24, 8, 8, 'B'});
  dulo_CerealBox *box = make_box(30, 9, 12);
  EXPECT_EQ(diagnostics().text(),
            "dulo_CerealBox: Can only support 24 buttons, not 30\n"
            "dulo_CerealBox: Can only support 8 analogs, not 9\n"
            "dulo_CerealBox: Can only support 8 encoders, not 12\n");
  EXPECT_EQ(box->num_buttons, 24);
  EXPECT_EQ(box->num_channels, 8);
  EXPECT_EQ(box->num_encoders, 8);
  EXPECT_EQ(box->dulo_Button::button_count, 24);
  EXPECT_EQ(box->channel_count, 8);
  EXPECT_EQ(box->dial_count, 8);
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  EXPECT_EQ(box->expected_length, 56);
  EXPECT_EQ(seen->analogs.back().channel_count, 8);
}

TEST_F(CerealBoxOnTerminalTest, MissingPortIsRetriedWithoutFlooding) {
  auto *emulator = play_new<CerealBoxEmulator>(CerealBoxConfig{0, 1, 0, 'B'});
  dulo_test::TempDir dir;
  const std::string link = dir.file("box");
  dulo_CerealBox *box = make_box_on(link, 0, 1, 0);
  run_for(250);  // about two retries
  EXPECT_EQ(box->port_fd, -1);
  EXPECT_EQ(box->state, dulo_BOX_RESETTING);
  EXPECT_LE(diagnostics().lines().size(), 8u) << diagnostics().text();
  ASSERT_EQ(symlink(emulator->device_path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
}

// A box whose device vanishes (a USB adapter pulled out) is a device
// failure: one message, the port closed, and one attempt to open it again a
// second, each with its one line; never a message per pass.
TEST_F(CerealBoxOnTerminalTest, AVanishedBoxGivesOneMessagePerReopen) {
  // The box through a link of its own: the freed terminal's number may be
  // taken by another process's terminal at once.
  auto *emulator = play_new<CerealBoxEmulator>(CerealBoxConfig{0, 1, 0, 'B'});
  dulo_test::TempDir dir;
  const std::string link = dir.file("box");
  ASSERT_EQ(symlink(emulator->device_path().c_str(), link.c_str()), 0);
  dulo_CerealBox *box = make_box_on(link, 0, 1, 0);
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 3; }));
  diagnostics().clear();
  unplug();
  ASSERT_EQ(unlink(link.c_str()), 0);
  // The box falls silent; its watchdog resets it, and the reset's first
  // write fails. Then 4.5 s of device time: four or five reopens.
  ASSERT_TRUE(run_until([&] { return box->port_fd < 0; }));
  run_for(450);
  EXPECT_EQ(box->port_fd, -1);
  const int failures = diagnostics().count("dulo_CerealBox: Error reading") +
                       diagnostics().count("dulo_CerealBox: Cannot write");
  EXPECT_EQ(failures, 1) << diagnostics().text();
  const int watchdog = diagnostics().count("CerealBox failed to read...");
  EXPECT_LE(watchdog, 1);
  const int reopens = diagnostics().count("cannot open serial port");
  EXPECT_GE(reopens, 3) << diagnostics().text();
  EXPECT_LE(reopens, 6) << diagnostics().text();
  EXPECT_EQ(diagnostics().lines().size(), static_cast<size_t>(failures + watchdog + reopens))
      << diagnostics().text();
}

// The same on the scripted line, where the vanished device shows as a write
// that fails: the reset's write closes the port instead of being retried
// on every pass.
TEST_F(CerealBoxTest, AFailedWriteClosesThePortUntilTheNextSecond) {
  scripted_box({0, 1, 0});
  script().on("pE", encode_report({0, 1, 0}, BoxValues{}));
  dulo_CerealBox *box = make_box(0, 1, 0);
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  script().hang_up();
  diagnostics().clear();
  run_for(100);  // 10 s of device time
  EXPECT_EQ(box->port_fd, -1);
  EXPECT_EQ(diagnostics().count("dulo_CerealBox: Cannot write poll to box: Broken pipe\n"), 1)
      << diagnostics().text();
  const int reopens = diagnostics().count("cannot open serial port");
  EXPECT_GE(reopens, 4);
  EXPECT_LE(reopens, 11);
  EXPECT_EQ(diagnostics().lines().size(), static_cast<size_t>(1 + reopens))
      << diagnostics().text();
}

}  // namespace
