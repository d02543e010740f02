// The IDEA drive's driver against an emulated drive on a scripted line:
// the reset with homing and the limit hunt, client requests (bad channels,
// clipping, NaN, short payloads, moves into a limit), the poll of position
// and inputs, re-sync after a stray character, a silent drive re-polled and
// reset, and the bounds on homing and on reset retries.
#include "drivers/instruments/idea/idea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/analog_output.h"
#include "core/device_test_support.h"
#include "drivers/instruments/actuator_test_support.h"
#include "drivers/instruments/idea/idea_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_emu::IdeaConfig;
using dulo_emu::IdeaEmulator;

const char kMoveParams[] = ",1000,500,1000,1500,2000,2500,3000,3500,4000,10,11";

dulo_IDEA_Settings settings(int high, int low, double initial_move = 0, double reset_position = 0) {
  dulo_IDEA_Settings s;
  const int params[dulo_idea::kMoveParams] = {1000, 1000, 2000, 3000, 4000, 5000,
                                              6000, 7000, 8000, 10,   11};
  for (int i = 0; i < dulo_idea::kMoveParams; ++i) s.move_params[i] = params[i];
  s.high_limit_input = high;
  s.low_limit_input = low;
  s.output_settings[0] = 1;
  s.output_settings[2] = 0;
  s.initial_move = initial_move;
  s.initial_move_scale = 0.5;
  s.reset_position = reset_position;
  return s;
}

class IdeaTest : public dulo_instrument_test::ActuatorTest<dulo_test::SerialDriverTest<dulo_IDEA>> {
 protected:
  const char *device() const override { return "Drive0"; }
  IdeaEmulator *emulate(const IdeaConfig &config = IdeaConfig{}) {
    emulator_ = script().emulate<IdeaEmulator>(config);
    return emulator_;
  }
  // The driver, reset and polling.
  dulo_IDEA *start(const dulo_IDEA_Settings &s) {
    dulo_IDEA *d = make_driver("Drive0", port(), s);
    seen = &watch("Drive0");
    EXPECT_TRUE(run_until([&] { return seen->count_text("reset complete (this is good)") >= 1; }))
        << diagnostics().text();
    run_passes(20);  // a few rounds of polling
    return d;
  }
  // True once the last position reported is `position`.
  bool at(double position) const {
    return !seen->analogs.empty() && seen->analogs.back().values[0] == position;
  }
  std::vector<std::string> moves() const { return emulator_->lines('M'); }
  std::vector<std::string> interrupts() const { return emulator_->lines('i'); }

  IdeaEmulator *emulator_ = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(IdeaTest, ResetHomesAndHuntsForTheHighLimit) {
  IdeaConfig config;
  config.speed = 1e6;
  config.high_limit = 25;  // input 2 closes at 25
  emulate(config);
  testing::internal::CaptureStdout();
  dulo_IDEA *d = start(settings(2, 1, 10, 20));
  const std::string out = testing::internal::GetCapturedStdout();

  // The commands of the reset, in order, up to the limit program's end.
  const std::string written = script().written();
  EXPECT_EQ(written.rfind("R\rf\rZ0\rO", 0), 0u) << written;
  EXPECT_NE(written.find("O81\r:\rl\rPfoundlimit,1,1\rA\rX\rP\r"), std::string::npos) << written;
  // The initial move to 10, then steps of 10 (all at scale 0.5) until the
  // switch at 25 closes.
  const std::vector<std::string> want_moves = {std::string("M640") + kMoveParams,
                                               std::string("M1280") + kMoveParams,
                                               std::string("M1920") + kMoveParams};
  EXPECT_EQ(moves(), want_moves);
  for (const std::string &i : interrupts()) EXPECT_EQ(i, "i0,2,0,0,0,1024,0,0,1,1,1,1");
  EXPECT_NE(out.find("XXX dulo_IDEA: moving to 20.000000 to find limit\n"
                     "XXX dulo_IDEA: moving to 30.000000 to find limit\n"),
            std::string::npos)
      << out;
  EXPECT_NE(written.find("Z1280\rl\r"), std::string::npos);
  EXPECT_EQ(seen->count_text("reset complete (this is good)"), 1);
  // The hunt ended on the switch; the drive now calls that position 20.
  EXPECT_EQ(seen->count_text("Encountered high limit"), 1);
  EXPECT_TRUE(run_until([&] { return at(20.0); }));
  EXPECT_TRUE(d->state == 0 || d->state == 1);
}

TEST_F(IdeaTest, NoHomingWithoutAnInitialMove) {
  emulate();
  start(settings(2, 1, 0));
  EXPECT_TRUE(moves().empty());
  EXPECT_TRUE(interrupts().empty());
}

TEST_F(IdeaTest, NegativeInitialMoveMakesNoHunt) {
  IdeaConfig config;
  config.speed = 1e6;
  emulate(config);
  testing::internal::CaptureStdout();
  start(settings(2, 1, -5));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(moves().size(), 1u);
  EXPECT_EQ(moves()[0], std::string("M-320") + kMoveParams);
  EXPECT_EQ(interrupts()[0], "i2,0,0,0,2048,0,0,0,1,1,1,1");
  EXPECT_EQ(out.find("to find limit"), std::string::npos);
}

TEST_F(IdeaTest, RequestsMoveTheDriveOrAreRefused) {
  emulate();
  start(settings(2, 0));
  const double nan = std::numeric_limits<double>::quiet_NaN();

  change(1, 5);
  change(-1, 5);
  EXPECT_EQ(seen->count_text("dulo_IDEA::handle_request_message(): Index out of bounds (1 of 1), "
                             "value 5\n"),
            1);
  EXPECT_EQ(seen->count_text("dulo_IDEA::handle_request_message(): Index out of bounds (-1 of "
                             "1), value 5\n"),
            1);
  change(0, nan);
  EXPECT_TRUE(seen->saw_text_starting("dulo_IDEA::handle_request_message(): Value nan"));
  request("Analog Output Change Request", be32(0) + be32(0));
  EXPECT_TRUE(seen->saw_text_starting("dulo_IDEA::handle_request_message(): Request too short"));
  EXPECT_TRUE(interrupts().empty());
  EXPECT_TRUE(moves().empty());

  // A move to where the drive is arms nothing, and is sent.
  change(0, 0);
  ASSERT_EQ(interrupts().size(), 1u);
  EXPECT_EQ(interrupts()[0], "i0,0,0,0,0,0,0,0,1,1,1,1");
  ASSERT_EQ(moves().size(), 1u);
  EXPECT_EQ(moves()[0], "M0,1000,1000,2000,3000,4000,5000,6000,7000,8000,10,11");

  // Three values: clipped to one channel, and the drive moves to the first.
  request("Analog Output Change Channels", be32(3) + be32(0) + be64(7) + be64(8) + be64(9));
  EXPECT_EQ(seen->count_text("dulo_IDEA::handle_request_channels_message(): Index out of bounds "
                             "(3 of 1), clipping\n"),
            1);
  ASSERT_EQ(moves().size(), 2u);
  EXPECT_EQ(moves()[1], "M448,1000,1000,2000,3000,4000,5000,6000,7000,8000,10,11");
  EXPECT_EQ(interrupts().back(), "i0,2,0,0,0,1024,0,0,1,1,1,1");
  EXPECT_EQ(driver()->output_values[0], 7.0);
}

TEST_F(IdeaTest, MoveIntoAnActiveLimitIsRefused) {
  IdeaEmulator *drive = emulate();
  start(settings(2, 0));
  drive->set_inputs(2);  // input 2, the high limit: button 1
  ASSERT_TRUE(run_until([&] { return !seen->buttons.empty(); }));
  EXPECT_EQ(seen->count_text("Encountered high limit"), 1);

  change(0, 5);
  EXPECT_EQ(seen->count_text("dulo_IDEA::send_move_request(): Asked to move into limit"), 1);
  EXPECT_TRUE(moves().empty());
  // Down is allowed; with no low limit input nothing is armed.
  change(0, -5);
  ASSERT_EQ(moves().size(), 1u);
  EXPECT_EQ(moves()[0].rfind("M-320,", 0), 0u);
  EXPECT_EQ(interrupts().back(), "i0,0,0,0,0,0,0,0,1,1,1,1");
}

TEST_F(IdeaTest, PositionAndInputsArePolledInTurn) {
  IdeaEmulator *drive = emulate();
  start(settings(0, 0));
  // The reset set the drive's position to 0; now it is elsewhere.
  drive->set_position(10);
  drive->set_inputs(5);
  ASSERT_TRUE(run_until([&] { return seen->buttons.size() >= 2 && at(10.0); }));
  EXPECT_EQ(seen->analogs.back().channel_count, 1);
  ASSERT_EQ(seen->buttons.size(), 2u);
  EXPECT_EQ(seen->buttons[0].button_index, 0);
  EXPECT_EQ(seen->buttons[1].button_index, 2);
  const long l = drive->count('l'), colon = drive->count(':');
  run_passes(50);
  // One request outstanding at a time, alternately.
  EXPECT_LE(std::labs((drive->count('l') - l) - (drive->count(':') - colon)), 1);
  EXPECT_GT(drive->count('l'), l + 5);
}

TEST_F(IdeaTest, StrayCharacterResyncs) {
  IdeaEmulator *drive = emulate();
  start(settings(0, 0));
  run_passes(5);
  drive->set_silent(true);
  run_passes(5);
  script().send("x`l99");
  const long polls = drive->count('l');
  drive->set_silent(false);
  run_passes(3);
  EXPECT_EQ(seen->count_text("Bad character (got x, expected `), re-syncing"), 1);
  EXPECT_GT(drive->count('l'), polls);
  const size_t reports = seen->analogs.size() + seen->buttons.size();
  drive->set_position(3);
  ASSERT_TRUE(run_until([&] { return at(3.0); }));
  EXPECT_GT(seen->analogs.size() + seen->buttons.size(), reports);
  EXPECT_EQ(seen->count_text("Flushing input and requesting new position report"), 0);
}

TEST_F(IdeaTest, GarbledReplyIsFlushed) {
  IdeaEmulator *drive = emulate();
  start(settings(0, 0));
  drive->set_silent(true);
  run_passes(5);
  script().send("`q1\r`q#\r");
  drive->set_silent(false);
  ASSERT_TRUE(run_until(
      [&] { return seen->count_text("Flushing input and requesting new position report") == 1; }));
  // A reply longer than the buffer is never complete: flushed the same way.
  drive->set_silent(true);
  run_passes(5);
  script().send("`l" + std::string(600, '7'));
  drive->set_silent(false);
  ASSERT_TRUE(run_until(
      [&] { return seen->count_text("Flushing input and requesting new position report") == 2; }));
  drive->set_position(4);
  EXPECT_TRUE(run_until([&] { return at(4.0); }));
}

TEST_F(IdeaTest, SilentDriveIsRepolledThenReset) {
  IdeaEmulator *drive = emulate();
  dulo_IDEA *d = start(settings(0, 0));
  drive->set_silent(true);
  run_passes(3);
  const long polls = drive->count('l');
  const long resets = drive->count('R');
  const timeval quiet = dulo_deadline_now();
  // Re-polled after about 1 s, not before.
  ASSERT_TRUE(run_until([&] { return drive->count('l') > polls; }));
  const double repoll = dulo_TimevalDurationSeconds(dulo_deadline_now(), quiet);
  EXPECT_GT(repoll, 0.9);
  EXPECT_EQ(drive->count('R'), resets);
  // Reset about 3 s after the last reply.
  ASSERT_TRUE(run_until([&] { return drive->count('R') > resets; }));
  EXPECT_GT(dulo_TimevalDurationSeconds(dulo_deadline_now(), quiet), 2.5);
  EXPECT_TRUE(seen->saw_text_starting("Timeout, resetting... current_time="));
  // It answers again: the next reset succeeds.
  drive->set_silent(false);
  ASSERT_TRUE(run_until([&] { return d->state == 0 && seen->count_text("reset complete (this is good)") == 2; }));
}

TEST_F(IdeaTest, StuckMotorEndsHomingAtItsBound) {
  IdeaConfig instant;
  instant.speed = 1e12;  // once freed, there at once
  IdeaEmulator *drive = emulate(instant);
  drive->set_stuck(true);
  dulo_IDEA_Settings s = settings(2, 1, -10);
  s.homing_timeout = 1;
  dulo_IDEA *d = make_driver("Drive0", port(), s);
  seen = &watch("Drive0");
  ASSERT_TRUE(run_until([&] { return seen->count_text("Homing did not end within 1 s") >= 1; }))
      << diagnostics().text();
  EXPECT_GE(seen->count_text("Could not do initial move"), 1);
  EXPECT_EQ(d->state, -1);
  // Freed, the motor homes on a later try.
  drive->set_stuck(false);
  EXPECT_TRUE(run_until([&] { return d->state == 0; }));
}

TEST_F(IdeaTest, FaultFailsTheReset) {
  IdeaEmulator *drive = emulate();
  drive->set_fault(true);
  dulo_IDEA *d = make_driver("Drive0", port(), settings(0, 0));
  seen = &watch("Drive0");
  ASSERT_TRUE(run_until([&] { return seen->count_text("Drive reports a fault") >= 1; }));
  EXPECT_EQ(d->state, -1);
  drive->set_fault(false);
  EXPECT_TRUE(run_until([&] { return d->state == 0; }));
}

// Near real time, so that a reset (about 0.5 s of waits) is shorter than
// the one-second bound between tries.
class IdeaRealTimeTest : public IdeaTest {
 protected:
  double time_scale() const override { return 0.5; }
};

TEST_F(IdeaRealTimeTest, FailedResetIsRetriedAtMostOnceASecond) {
  IdeaEmulator *drive = emulate();
  drive->set_fault(true);
  make_driver("Drive0", port(), settings(0, 0));
  const timeval start = dulo_deadline_now();
  run_until([&] { return dulo_TimevalDurationSeconds(dulo_deadline_now(), start) > 4.2; }, 10000);
  // Tries at about 1 s, 2 s, 3 s and 4 s (the constructor's had no line).
  EXPECT_GE(drive->count('R'), 3);
  EXPECT_LE(drive->count('R'), 5);
}

}  // namespace
