// The streaming Arduino driver on a scripted line, lines sent by hand, time
// at 1/100 (the 2.1 s restart wait takes 21 ms; the 2 s watchdog 20 ms).
#include "drivers/input_boxes/arduino/arduino.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/input_boxes/arduino/arduino_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_value.h"

namespace {

using namespace dulo_arduino;
using dulo_emu::ArduinoConfig;
using dulo_emu::ArduinoEmulator;

class ArduinoTest : public dulo_test::SerialDriverTest<dulo_Streaming_Arduino> {
 protected:
  double time_scale() const override { return 0.01; }
  // A board that answers the channel request with `first`.
  dulo_Streaming_Arduino *make_board(int channels, int baud, const std::string &first = "1",
                                     int answers = -1) {
    // The answer carries no line feed, so it prefixes whatever the test sends next. For example,
    // "1" followed by "2,34,56\n" reads as 12,34,56. `answers` caps how many requests get this
    // reply.
    script().on(std::to_string(channels) + "\n", first, answers);
    dulo_Streaming_Arduino *b = make_driver<dulo_Streaming_Arduino>("Board0", port(), channels, baud);
    seen = &watch("Board0", dulo_test::kAnalogRecords | dulo_test::kTextRecords);
    return b;
  }
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(ArduinoTest, LinesBecomeReportsBackDatedByTheirCharacters) {
  dulo_Streaming_Arduino *b = make_board(3, 115200);
  // Waits out the restart wait before anything is sent.
  ASSERT_TRUE(run_until([&] { return b->state != dulo_BOX_RESETTING; }));
  EXPECT_EQ(script().written(), "3\n");
  // "1" came with the reset: the first line is "12,34,56".
  timeval before;
  gettimeofday(&before, nullptr);
  script().send("2,34,56\n7,8,9\n");
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 2; }));
  timeval after;
  gettimeofday(&after, nullptr);
  const _dulo_ANALOGCB &first = seen->analogs[0];
  const _dulo_ANALOGCB &second = seen->analogs[1];
  EXPECT_EQ(first.values[0], 12);
  EXPECT_EQ(first.values[1], 34);
  EXPECT_EQ(first.values[2], 56);
  EXPECT_EQ(second.values[0], 7);
  // Both lines came in one read: the first is stamped 87 us for each of
  // the 15 characters before the read, the second for its own 6.
  const double gap = dulo_TimevalDurationSeconds(second.report_time, first.report_time);
  // The buffer held "1" plus "2,34,56\n7,8,9\n", which is 15 characters. The second line is 6 of
  // them, so the stamps lie 9 characters apart: 9 * 87 us = 783 us.
  EXPECT_NEAR(gap, (15 - 6) * 87e-6, 2e-6);
  // The first stamp may lie up to 15 characters' time before the send, but no earlier, with 1 us
  // of slack.
  EXPECT_GE(dulo_TimevalDurationSeconds(first.report_time, before), -15 * 87e-6 - 1e-6);
  EXPECT_LE(dulo_TimevalDurationSeconds(second.report_time, after), 0);
}

TEST_F(ArduinoTest, OtherRatesUseTenBitsACharacter) {
  dulo_Streaming_Arduino *b = make_board(1, 9600, "5");
  ASSERT_TRUE(run_until([&] { return b->state != dulo_BOX_RESETTING; }));
  script().send("\n6\n");
  ASSERT_TRUE(run_until([&] { return seen->analogs.size() >= 2; }));
  const double gap = dulo_TimevalDurationSeconds(seen->analogs[1].report_time, seen->analogs[0].report_time);
  // The answer "5" plus "\n6\n" makes 4 characters, and the second line "6\n" makes 2. The stamps
  // therefore differ by 2 characters of 10/9600 s each, about 2.08 ms.
  EXPECT_NEAR(gap, (4 - 2) * 10.0 / 9600, 2e-6);
}

TEST_F(ArduinoTest, BadLineResetsTheBoard) {
  const struct {
    std::string line;
    std::string said;
  } table[] = {
      {"1,x\n", "dulo_Streaming_Arduino: Can't parse 11,x for value 1\n Report was: 11,x\n"},
      {"1\n", "dulo_Streaming_Arduino: Can't read comma for value 0 (value parsed was 11)\n"},
  };
  // Each reset writes a new channel request, and the script answers it with "1" again. That is why
  // the sent lines read as "11,x" and "11" in the expected messages.
  dulo_Streaming_Arduino *b = make_board(2, 115200);
  for (const auto &row : table) {
    ASSERT_TRUE(run_until([&] { return b->state != dulo_BOX_RESETTING; }));
    const size_t requests = script().written().size();
    script().send(row.line);
    // A bad line makes the driver reset, so a growing written() is the sign that the reset
    // happened.
    ASSERT_TRUE(run_until([&] { return script().written().size() > requests; })) << row.line;
    EXPECT_EQ(diagnostics().count(row.said), 1) << diagnostics().text();
  }
  EXPECT_EQ(seen->count_text("Bad value, resetting"), 2);
}

TEST_F(ArduinoTest, OverlongRunIsDroppedAndReadingResumesAfterItsLineFeed) {
  dulo_Streaming_Arduino *b = make_board(1, 115200);
  ASSERT_TRUE(run_until([&] { return b->state != dulo_BOX_RESETTING; }));
  // Three 1000-character runs without a line feed pass kMaxLine. The buffer stays bounded, and the
  // drop is reported only once across all three runs.
  for (int i = 0; i < 3; ++i) {
    script().send(std::string(1000, '7'));
    run_passes(2);
  }
  EXPECT_LE(b->line_buffer.size(), kMaxLine);
  EXPECT_EQ(diagnostics().count("characters without a line feed dropped"), 1) << diagnostics().text();
  // "777\n" ends the dropped run, so only "42" becomes a report and no bad-value reset follows.
  script().send("777\n42\n");
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  EXPECT_EQ(seen->analogs[0].values[0], 42);
  EXPECT_EQ(seen->count_text("Bad value, resetting"), 0);
}

TEST_F(ArduinoTest, SilenceResetsAndAFailedResetIsRetried) {
  // With `answers` at 1 only the first request is answered, so after the watchdog reset the board
  // stays silent.
  dulo_Streaming_Arduino *b = make_board(1, 115200, "1", 1);
  ASSERT_TRUE(run_until([&] { return b->state != dulo_BOX_RESETTING; }));
  ASSERT_TRUE(run_until([&] { return seen->count_text("Too long since last report, resetting") == 1; }));
  EXPECT_EQ(diagnostics().count("dulo_Streaming_Arduino failed to read... current_time="), 1);
  EXPECT_EQ(diagnostics().count("(resetting)\n"), 1);
  // The board answered the first request only: later resets fail and are
  // tried again.
  run_for(200);
  // Each request "1\n" is 2 bytes, so at least 6 bytes means at least three requests: the first
  // and repeated retries.
  EXPECT_GE(script().written().size(), 6u);
  EXPECT_EQ(b->state, dulo_BOX_RESETTING);
}

TEST_F(ArduinoTest, EmulatedBoardStreams) {
  // A period_ms of 1 streams a line every millisecond. Channels fixed by set_value send their
  // fixed value instead of the sine wave.
  auto *board = script().emulate<ArduinoEmulator>(ArduinoConfig{1});
  board->set_value(0, 1023);
  board->set_value(1, -5);
  // Asking for 9 channels is cut to kMaxChannels, 8, with a diagnostic. The emulator still sees a
  // single request.
  dulo_Streaming_Arduino *b = make_driver<dulo_Streaming_Arduino>("Board0", port(), 9, 115200);
  seen = &watch("Board0");
  EXPECT_EQ(diagnostics().count("dulo_Streaming_Arduino: Can only support 8 analog channels, not 9\n"), 1);
  EXPECT_EQ(b->num_channels, 8);
  ASSERT_TRUE(run_until([&] { return !seen->analogs.empty(); }));
  EXPECT_EQ(board->requests(), 1);
  EXPECT_EQ(seen->analogs.back().values[0], 1023);
  EXPECT_EQ(seen->analogs.back().values[1], -5);
}

}  // namespace
