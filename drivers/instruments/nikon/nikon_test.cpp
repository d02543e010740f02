// The Nikon focus driver against an emulated drive on a scripted line: the
// reset's focus read and its failures, moves accepted and done, requests
// for other channels refused, error replies, stray characters, a reply
// that never ends, and a quiet drive polled and reset.
#include "drivers/instruments/nikon/nikon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "drivers/instruments/actuator_test_support.h"
#include "drivers/instruments/nikon/nikon_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_emu::NikonConfig;
using dulo_emu::NikonEmulator;

// Every test builds the emulated drive with emulate(), then the driver with start(), and checks
// three things: what the drive received, the records watched under Focus0, and the diagnostics
// text.
class NikonTest
    : public dulo_instrument_test::ActuatorTest<dulo_test::SerialDriverTest<dulo_Nikon_Controls>> {
 protected:
  const char *device() const override { return "Focus0"; }
  double time_scale() const override { return 0.01; }

  // Keeps the emulator in drive_, which moves() reads, so it must run before moves() is used.
  NikonEmulator *emulate() {
    drive_ = script().emulate<NikonEmulator>(NikonConfig{});
    return drive_;
  }
  // Waits for the first reset to complete. The wait uses EXPECT rather than ASSERT, so a failed
  // wait still lets the test go on, with the diagnostics text in the failure message.
  dulo_Nikon_Controls *start() {
    dulo_Nikon_Controls *d = make_driver("Focus0", port());
    seen = &watch("Focus0");
    EXPECT_TRUE(run_until([&] { return resets_done() >= 1; })) << diagnostics().text();
    return d;
  }
  // Counts the reset's success line among the watched records. Each reset adds one, so 2 means the
  // driver has reset once more since start().
  int resets_done() const { return seen->count_text("reset complete (this is good)"); }
  // Keeps only commands beginning with fSMV and leaves out others, such as the reset's rSPR
  // request. For example, commands {"rSPR", "fSMV7"} give {"fSMV7"}.
  std::vector<std::string> moves() const {
    std::vector<std::string> out;
    for (const std::string &c : drive_->commands()) {
      if (c.compare(0, 4, "fSMV") == 0) out.push_back(c);
    }
    return out;
  }
  // True when some one-channel analog report carries exactly `value`. The comparison is exact, so
  // 2000.6 must come back unrounded.
  bool reported(double value) const {
    for (const _dulo_ANALOGCB &a : seen->analogs) {
      if (a.channel_count == 1 && a.values[0] == value) return true;
    }
    return false;
  }

  NikonEmulator *drive_ = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(NikonTest, ResetReadsTheFocus) {
  emulate();
  dulo_Nikon_Controls *d = start();
  // rfind from position 0 is true only when the written bytes begin with the focus request.
  EXPECT_EQ(script().written().rfind("rSPR\r", 0), 0u);
  EXPECT_EQ(seen->count_text("Focus reported (this is good)"), 1);
  // 1234 is the emulated drive's focus with the default NikonConfig, and the reset reads it into
  // both the value and the requested focus.
  EXPECT_EQ(d->values[0], 1234);
  EXPECT_EQ(d->requested_focus, 1234);
  ASSERT_TRUE(run_until([&] { return reported(1234); }));
}

TEST_F(NikonTest, MoveIsAcceptedThenDone) {
  NikonEmulator *drive = emulate();
  dulo_Nikon_Controls *d = start();
  ASSERT_TRUE(run_until([&] { return reported(1234); }));
  // While stuck, the drive accepts the move without finishing it, so no new report may appear.
  drive->set_stuck(true);
  const size_t reports = seen->analogs.size();
  // The command carries 2000 with the fraction dropped. requested_focus keeps 2000.6, and the
  // finished move reports 2000.6, not the drive's 2000.
  change(0, 2000.6);
  ASSERT_EQ(moves(), std::vector<std::string>{"fSMV2000"});
  run_passes(5);
  // Accepted: nothing to report yet.
  EXPECT_EQ(seen->analogs.size(), reports);
  EXPECT_EQ(d->values[0], 1234);
  EXPECT_EQ(d->requested_focus, 2000.6);
  drive->set_stuck(false);
  ASSERT_TRUE(run_until([&] { return reported(2000.6); }));
  EXPECT_EQ(drive->focus(), 2000);
}

TEST_F(NikonTest, OnlyChannelZeroMoves) {
  emulate();
  dulo_Nikon_Controls *d = start();
  // Channels 1 and -1 are refused with one line each, naming the index, the channel count 1 and
  // the value.
  change(1, 5);
  change(-1, 5);
  EXPECT_EQ(seen->count_text("dulo_Nikon_Controls::set_channel(): Index out of bounds (1 of 1), "
                             "value 5\n"),
            1);
  EXPECT_EQ(seen->count_text("dulo_Nikon_Controls::set_channel(): Index out of bounds (-1 of 1), "
                             "value 5\n"),
            1);
  // Called directly, the check is set_channel's own.
  EXPECT_EQ(d->set_channel(3, 7), -1);
  // The line for the direct call is counted only after some passes have run.
  run_passes(3);
  EXPECT_EQ(seen->count_text("dulo_Nikon_Controls::set_channel(): Index out of bounds (3 of 1), "
                             "value 7\n"),
            1);
  // 1e10 cannot be sent as a command, so nothing moves and the requested focus stays at the
  // reset's 1234.
  change(0, 1e10);
  EXPECT_EQ(seen->count_text("dulo_Nikon_Controls::set_channel(): Focus 1e+10 cannot be sent, "
                             "not moved"),
            1);
  EXPECT_TRUE(moves().empty());
  EXPECT_EQ(d->requested_focus, 1234);

  // The payload is a count of 3, a zero, then the values 7, 8 and 9. Only channel 0 fits, so the
  // driver clips to it and sends fSMV7 once.
  request("Analog Output Change Channels", be32(3) + be32(0) + be64(7) + be64(8) + be64(9));
  EXPECT_EQ(seen->count_text("dulo_Nikon_Controls::handle_request_channels_message(): Index out "
                             "of bounds (3 of 1), clipping\n"),
            1);
  EXPECT_EQ(moves(), std::vector<std::string>{"fSMV7"});
}

TEST_F(NikonTest, BadRepliesAreReportedAndSkipped) {
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
  };
  // Each reply arrives unasked while the drive is silent. An n reply names its error, and an a
  // reply that does not parse logs the parser's line before the resync lines.
  const Case cases[] = {
      {"nSMV3\r\n", {"Bad response from nikon [nSMV3\r\n], syncing\n", "  (Procedding timout error)\n"}},
      {"nSPR9\r\n", {"Bad response from nikon [nSPR9\r\n], syncing\n", "  (unknown error)\n"}},
      {"aSPRxy\r\n",
       {"parse_focus_position_response(): Unknown response (aSPRxy\r\n)\n",
        "Bad response from nikon [aSPRxy\r\n], syncing\n", "  (unknown error)\n"}},
  };
  NikonEmulator *drive = emulate();
  dulo_Nikon_Controls *d = start();
  drive->set_silent(true);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    // Cleared each round so that the comparison holds only this reply's lines.
    diagnostics().clear();
    script().send(c.reply);
    run_passes(3);
    std::string expected;
    for (const std::string &l : c.lines) expected += l;
    EXPECT_EQ(diagnostics().text(), expected);
    // After each bad reply the driver stays in state 0 and keeps the reset's focus.
    EXPECT_EQ(d->state, 0);
    EXPECT_EQ(d->values[0], 1234);
  }
  // In step again.
  script().send("aSPR55\r\n");
  EXPECT_TRUE(run_until([&] { return reported(55); }));
}

TEST_F(NikonTest, StrayCharacterSyncs) {
  NikonEmulator *drive = emulate();
  start();
  drive->set_silent(true);
  // A character that starts no reply logs Syncing once. The Z before the next reply logs it a
  // second time, and the well-formed reply after it is still reported.
  script().send("x");
  run_passes(2);
  EXPECT_EQ(seen->count_text("Syncing"), 1);
  script().send("ZaSPR77\r\n");
  EXPECT_TRUE(run_until([&] { return reported(77); }));
  EXPECT_EQ(seen->count_text("Syncing"), 2);
}

TEST_F(NikonTest, ReplyThatNeverEndsResets) {
  NikonEmulator *drive = emulate();
  dulo_Nikon_Controls *d = start();
  drive->set_silent(true);
  // 600 digits with no CR LF overrun the read buffer. The driver logs Buffer full and goes to
  // state -1, and once the drive answers again it completes a second reset.
  script().send("a" + std::string(600, '7'));
  ASSERT_TRUE(run_until([&] { return seen->count_text("Buffer full when reading") == 1; }));
  EXPECT_EQ(d->state, -1);
  drive->set_silent(false);
  EXPECT_TRUE(run_until([&] { return resets_done() == 2; }));
}

// What the drive answers to the reset's request, and what the reset says.
struct ResetCase {
  const char *what;
  const char *answer;  // null: nothing
  // The text the case waits for in the diagnostics.
  const char *line;
};

class NikonResetTest : public NikonTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(NikonResetTest, BadAnswerFailsTheReset) {
  const ResetCase &c = GetParam();
  // No emulator here: the line answers rSPR\r only through the rule below, and it stays silent
  // when answer is null.
  dulo_test::ScriptedLine &line = script();  // a silent line when no rule answers
  if (c.answer != nullptr) line.on("rSPR\r", c.answer);
  dulo_Nikon_Controls *d = make_driver("Focus0", port());
  seen = &watch("Focus0");
  // Every case, whatever the answer, must end in state -1 with no reset completed.
  ASSERT_TRUE(run_until([&] { return diagnostics().contains(c.line); })) << diagnostics().text();
  EXPECT_EQ(d->state, -1);
  EXPECT_EQ(resets_done(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NikonResetTest,
    ::testing::Values(
        ResetCase{"Silent", nullptr,
                  "dulo_Nikon_Controls::reset(): No characters when reading position from device\n"},
        ResetCase{"Error", "nSPR5\r\n",
                  "dulo_Nikon_Controls::reset(): Error reading focus: Device not mounted\n"},
        ResetCase{"NotAFocus", "qSMVA\r\n",
                  "dulo_Nikon_Controls::reset(): Unexpected response to focus request\n"},
        ResetCase{"Unended", "aSPR12",
                  "parse_focus_position_response(): (aSPR12) Not [CR][LF] at end\n"}),
    [](const ::testing::TestParamInfo<ResetCase> &p) { return std::string(p.param.what); });

TEST_F(NikonTest, QuietDriveIsPolledEveryTenSecondsThenReset) {
  NikonEmulator *drive = emulate();
  start();
  // An answering drive is asked every 10 s and never reset.
  run_for(600);  // 60 s at this scale
  // The drive keeps answering over this run, so only the start-up reset is counted. Its commands,
  // the reset's request included, must number 5 to 8.
  EXPECT_EQ(resets_done(), 1);
  std::vector<std::string> commands = drive->commands();
  const long polls = static_cast<long>(commands.size());
  EXPECT_GE(polls, 5);
  EXPECT_LE(polls, 8);

  drive->set_silent(true);
  // quiet and after are on the deadline clock, which the driver's time-out reads. The Timeout line
  // must come more than 9.9 and less than 25 seconds after the drive falls silent.
  const timeval quiet = dulo_deadline_now();
  ASSERT_TRUE(run_until([&] { return seen->saw_text_starting("Timeout... current_time="); }));
  const double after = dulo_TimevalDurationSeconds(dulo_deadline_now(), quiet);
  EXPECT_GT(after, 9.9);
  EXPECT_LT(after, 25);
  drive->set_silent(false);
  EXPECT_TRUE(run_until([&] { return resets_done() == 2; }));
}

}  // namespace
