// The Biosciences controller's driver against an emulated controller on a
// scripted line: the reset's commands, the six readings in turn, signed and
// invalid readings, replies that never end, client requests (set points
// rounded or refused, control on and off, bad outputs), silence and a
// vanished line.
#include "drivers/instruments/biosciences/biosciences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/device_registry.h"
#include "core/device_test_support.h"
#include "drivers/instruments/actuator_test_support.h"
#include "drivers/instruments/biosciences/biosciences_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_emu::BiosciencesConfig;
using dulo_emu::BiosciencesEmulator;
using dulo_instrument_test::from_line;
using Strings = std::vector<std::string>;

class BiosciencesTest : public dulo_instrument_test::ActuatorTest<
                            dulo_test::SerialDriverTest<dulo_BiosciencesTools>> {
 protected:
  const char *device() const override { return "Temp0"; }
  BiosciencesEmulator *emulate() {
    emulator_ = script().emulate<BiosciencesEmulator>(BiosciencesConfig{});
    return emulator_;
  }
  // The driver, reset and reading.
  dulo_BiosciencesTools *start(float temp1, float temp2, bool control_on) {
    dulo_BiosciencesTools *d = make_driver("Temp0", port(), temp1, temp2, control_on);
    seen = &watch("Temp0");
    EXPECT_TRUE(run_until([&] { return resets() >= 1 && seen->analogs.size() >= 6; }))
        << diagnostics().text();
    return d;
  }
  int resets() const { return seen->count_text("reset complete (this is normal)"); }
  // The last value reported on `channel`.
  double last(int channel) const {
    return seen->analogs.empty() ? std::nan("") : seen->analogs.back().values[channel];
  }

  BiosciencesEmulator *emulator_ = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(BiosciencesTest, ResetSendsSetPointsControlAndTheFirstRequest) {
  emulate();
  start(37.5f, 20.0f, true);
  EXPECT_EQ(script().written().rfind("S1 0375\rS2 0200\rON\rT1\r", 0), 0u) << script().written();
  ASSERT_EQ(seen->count_text("reset complete (this is normal)"), 1);
  for (const _dulo_TEXTCB &t : seen->texts) {
    if (std::string(t.text) == "reset complete (this is normal)") {
      EXPECT_EQ(t.severity, 1);
    }
  }
  EXPECT_EQ(emulator_->set_point(1), 37.5);
  EXPECT_TRUE(emulator_->control_on());
  // Button 0 is the control status.
  EXPECT_EQ(driver()->button_states[0], 1);
}

TEST_F(BiosciencesTest, ResetTakesTheControlStatusFromOutputTwo) {
  // Reference temperature 1 is not 0, the control is configured off: the
  // heater stays off.
  emulate();
  start(37.5f, 20.0f, false);
  EXPECT_EQ(emulator_->commands(), (Strings{"S1 0375", "S2 0200", "OFF"}));
  EXPECT_FALSE(emulator_->control_on());
}

TEST_F(BiosciencesTest, SixTemperaturesAreReadInTurnOneReportPerReading) {
  emulate();
  start(37.5f, 20.0f, false);
  ASSERT_TRUE(run_until([&] { return emulator_->requests().size() >= 8; }));
  const Strings asked = emulator_->requests();
  const Strings want = {"T1", "T2", "T3", "T4", "T5", "T6", "T1", "T2"};
  EXPECT_EQ(Strings(asked.begin(), asked.begin() + 8), want);
  // The first six readings each changed one channel: six reports, each
  // filling in one more temperature.
  ASSERT_GE(seen->analogs.size(), 6u);
  const BiosciencesConfig start_values;
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(seen->analogs[r].channel_count, 6);
    EXPECT_EQ(seen->analogs[r].values[r], start_values.temperatures[r]) << r;
    if (r + 1 < 6) {
      EXPECT_EQ(seen->analogs[r].values[r + 1], 0) << r;
    }
  }
}

TEST_F(BiosciencesTest, ReadingsKeepTheirSign) {
  emulate();
  start(37.5f, 20.0f, false);
  emulator_->set_temperature(2, -12.5);
  ASSERT_TRUE(run_until([&] { return last(2) == -12.5; })) << last(2);
  EXPECT_EQ(seen->count_text("Invalid report, channel 2, resetting"), 0);
  EXPECT_EQ(resets(), 1);
}

TEST_F(BiosciencesTest, LettersOnlyReportAnInvalidReadingAndReset) {
  emulate();
  dulo_BiosciencesTools *d = start(37.5f, 20.0f, true);
  run_passes(5);
  emulator_->set_letters_only(true);
  ASSERT_TRUE(run_until([&] { return seen->saw_text_starting("Invalid report, channel "); }));
  // The bad reading is reported as -1000 on its channel, then the
  // controller is reset.
  bool saw_invalid_value = false;
  for (const _dulo_ANALOGCB &a : seen->analogs) {
    for (int i = 0; i < 6; ++i) saw_invalid_value |= a.values[i] == -1000.0;
  }
  EXPECT_TRUE(saw_invalid_value);
  emulator_->set_letters_only(false);
  ASSERT_TRUE(run_until([&] { return resets() >= 2; }));
  // The reset sent the set points and the control status again.
  const Strings sent = emulator_->commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "S1 0375"), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ON"), 2);
  EXPECT_TRUE(run_until([&] { return d->state == 0 && last(0) > 0; }));
}

TEST_F(BiosciencesTest, ReplyWithoutItsReturnIsCutAtItsBoundAndResets) {
  emulate();
  dulo_BiosciencesTools *d = start(37.5f, 20.0f, false);
  emulator_->set_silent(true);
  run_passes(3);
  script().send(std::string(200, '7'));
  ASSERT_TRUE(run_until([&] {
    return seen->saw_text_starting("Reply of 127 characters without a carriage return, channel ");
  }));
  emulator_->set_silent(false);
  ASSERT_TRUE(run_until([&] { return resets() >= 2 && d->state == 0; }));
  // Nothing of the long reply was reported as a reading.
  for (const _dulo_ANALOGCB &a : seen->analogs) {
    for (int i = 0; i < 6; ++i) EXPECT_LT(a.values[i], 1000);
  }
}

TEST_F(BiosciencesTest, RequestsSetTheControllerOrAreRefused) {
  emulate();
  dulo_BiosciencesTools *d = start(37.5f, 20.0f, true);
  const double nan = std::numeric_limits<double>::quiet_NaN();

  change(0, 37.3);
  change(1, 99.9);
  EXPECT_EQ(emulator_->commands(), (Strings{"S1 0375", "S2 0200", "ON", "S1 0373", "S2 0999"}));
  EXPECT_EQ(d->output_values[0], 37.3);

  // Set points the command cannot carry: an error text each, nothing sent,
  // the output as it was.
  struct Refused {
    double value;
    const char *text;
  } refused[] = {
      {-1, "dulo_BiosciencesTools::set_specified_channel(): Reference temperature -1 cannot be "
           "sent (0 to 999.9), ignored"},
      {1000, "dulo_BiosciencesTools::set_specified_channel(): Reference temperature 1000 cannot "
             "be sent (0 to 999.9), ignored"},
  };
  for (const Refused &r : refused) {
    change(0, r.value);
    EXPECT_EQ(seen->count_text(r.text), 1) << r.value;
  }
  change(0, nan);
  EXPECT_TRUE(seen->saw_text_starting(
      "dulo_BiosciencesTools::handle_request_message(): Value nan for channel 0"));
  EXPECT_EQ(emulator_->commands().size(), 5u);
  EXPECT_EQ(d->output_values[0], 37.3);

  // Outputs 3 and up do not exist.
  change(3, 1);
  EXPECT_EQ(seen->count_text("dulo_BiosciencesTools::handle_request_message(): Index out of bounds "
                             "(3 of 3), value 1\n"),
            1);
  // Three values at once; a refused one leaves its output alone.
  request("Analog Output Change Channels", be32(3) + be32(0) + be64(30) + be64(-5) + be64(1));
  EXPECT_EQ(emulator_->commands().back(), "ON");
  EXPECT_EQ(d->output_values[0], 30.0);
  EXPECT_EQ(d->output_values[1], 99.9);
  EXPECT_EQ(emulator_->set_point(1), 30.0);
  EXPECT_EQ(emulator_->set_point(2), 99.9);
  EXPECT_EQ(emulator_->commands().size(), 7u);
}

TEST_F(BiosciencesTest, ControlOffClearsTheButtonInTheNextReport) {
  emulate();
  dulo_BiosciencesTools *d = start(37.5f, 20.0f, true);
  // The controller holds back its next reading while the control goes off.
  emulator_->set_silent(true);
  run_passes(3);
  const size_t buttons = seen->buttons.size();
  change(2, 0);
  EXPECT_EQ(emulator_->commands().back(), "OFF");
  EXPECT_EQ(d->output_values[2], 0.0);
  EXPECT_EQ(d->button_states[0], 0);
  EXPECT_EQ(seen->buttons.size(), buttons);
  script().send("55.5C\r");
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() > buttons; }));
  const _dulo_BUTTONCB &b = seen->buttons.back();
  EXPECT_EQ(b.button_index, 0);
  EXPECT_EQ(b.state, 0);
  // Stamped like the reading it came with.
  ASSERT_FALSE(seen->analogs.empty());
  const _dulo_ANALOGCB &a = seen->analogs.back();
  EXPECT_EQ(a.values[d->current_channel == 0 ? 5 : d->current_channel - 1], 55.5);
  EXPECT_EQ(b.report_time.tv_sec, a.report_time.tv_sec);
  EXPECT_EQ(b.report_time.tv_usec, a.report_time.tv_usec);
  emulator_->set_silent(false);
  change(2, 2.5);
  EXPECT_EQ(emulator_->commands().back(), "ON");
  EXPECT_EQ(d->button_states[0], 1);
}

TEST_F(BiosciencesTest, SilenceResetsWithTheSetPointsClientsGave) {
  emulate();
  dulo_BiosciencesTools *d = start(37.5f, 20.0f, true);
  change(0, 42.0);
  change(2, 0);
  emulator_->set_silent(true);
  ASSERT_TRUE(run_until([&] { return seen->saw_text_starting("Timeout... current_time="); }));
  emulator_->set_silent(false);
  ASSERT_TRUE(run_until([&] { return resets() >= 2 && d->state == 0; }));
  const Strings sent = emulator_->commands();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(Strings(sent.end() - 3, sent.end()), (Strings{"S1 0420", "S2 0200", "OFF"}));
}

TEST_F(BiosciencesTest, VanishedLineFailsTheDevice) {
  emulate();
  dulo_BiosciencesTools *d = start(37.5f, 20.0f, false);
  script().hang_up();
  // Whichever comes first, the read or the next request, fails.
  ASSERT_TRUE(run_until([&] {
    return seen->count_text("Error reading") >= 1 ||
           seen->saw_text_starting("Can't request reading, channel ");
  }));
  run_passes(5);
  EXPECT_EQ(d->state, -1);
  EXPECT_EQ(d->port_fd, -1);  // closed, to be opened again a second later
}

TEST_F(BiosciencesTest, ConfigurationLinesAreChecked) {
  struct Case {
    std::vector<std::string> words;
    bool made;
  };
  const Case cases[] = {
      {{"dulo_BiosciencesTools", "T1", "/nonexistent/t", "37.5", "20", "1"}, true},
      {{"dulo_BiosciencesTools", "T2", "/nonexistent/t", "0", "999.9", "0"}, true},
      {{"dulo_BiosciencesTools", "T3", "/nonexistent/t", "-1", "20", "1"}, false},
      {{"dulo_BiosciencesTools", "T4", "/nonexistent/t", "37.5", "1000", "1"}, false},
      {{"dulo_BiosciencesTools", "T5", "/nonexistent/t", "37.5", "20", "2"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[1]);
    std::string error;
    dulo_BaseClass *d = from_line(connection(), c.words, &error);
    EXPECT_EQ(d != nullptr, c.made) << error << diagnostics().text();
    delete d;
  }
  EXPECT_TRUE(diagnostics().contains("dulo_BiosciencesTools: test:1: temp2 must be 0 to 999.9 "
                                     "degrees, not 1000\n"));
}

TEST_F(BiosciencesTest, ConfiguredSetPointOutOfRangeIsNotSent) {
  emulate();
  start(1500.0f, 20.0f, false);
  EXPECT_TRUE(diagnostics().contains("dulo_BiosciencesTools: reference temperature 1 of 1500 "
                                     "cannot be sent"));
  EXPECT_EQ(emulator_->commands(), (Strings{"S2 0200", "OFF"}));
}

}  // namespace
