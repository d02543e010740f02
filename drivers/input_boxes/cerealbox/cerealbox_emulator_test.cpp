/*
 * Tests the emulator through a pseudo-terminal, the way the driver reaches it. Each test gets a
 * box built for 5 buttons, 3 channels and 1 encoder on its own runner, and a port that writes
 * commands and reads answers with time-outs. The first tests cover identification, configuration,
 * fixed values, self-changing values and silence when not asked. The fault tests then inject
 * garbage, split frames, dropped bytes, corrupted answers and silence, and check exactly which
 * bytes arrive.
 */
#include "drivers/input_boxes/cerealbox/cerealbox_emulator.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulators/emulator_test_port.h"

namespace dulo_emu {
namespace {

using namespace dulo_cerealbox;

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A box with 5 buttons, 3 channels and 1 encoder, running on its own thread,
// and the driver's port to it.
class CerealBoxEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box.ok());
    port = std::make_unique<TestPort>(box.device_path());
    ASSERT_TRUE(port->ok());
  }
  // Configures the box and returns the acknowledgement.
  std::string configure(const Counts &c) {
    // Assigning the whole command to an auto keeps the array type returned by config_command.
    const auto cmd = config_command(c);
    EXPECT_TRUE(port->write(std::string(cmd.begin(), cmd.end())));
    return port->read(kAckLength);
  }
  std::string poll(size_t expect, int timeout_ms = 1000) {
    // Writes "pE" and waits up to timeout_ms for `expect` bytes; fewer are returned when the time
    // runs out.
    EXPECT_TRUE(port->write(kPoll));
    return port->read(expect, timeout_ms);
  }

  // Report length for this layout: 2·(1 group + 3 channels) + 4·1 encoder + 2 = 14 bytes.
  CerealBoxEmulator box{CerealBoxConfig{5, 3, 1, 'B'}};
  EmulatorRunner runner{&box};
  std::unique_ptr<TestPort> port;
};

TEST_F(CerealBoxEmulatorTest, IdentifiesAsVersion307) {
  ASSERT_TRUE(port->write(kIdentRequest));
  // Asking for one byte more than 44 proves that exactly 44 bytes arrive and nothing follows.
  const std::string answer = port->read(kIdentLength + 1, 300);
  ASSERT_EQ(answer.size(), kIdentLength);
  Identification id;
  EXPECT_EQ(check_identification(u8(answer), answer.size(), &id), IdentCheck::kOk);
  EXPECT_EQ(id.type, 'B');
}

TEST_F(CerealBoxEmulatorTest, ConfigurationSetsTheReportLayout) {
  // Three groups: 24 buttons, 2 channels and 3 encoders give 2·(3 + 2) + 12 + 2 = 26 bytes a
  // report.
  const std::string ack = configure({24, 2, 3});
  EXPECT_TRUE(ack_ok(u8(ack), ack.size()));
  const Counts now = box.counts();
  EXPECT_EQ(button_groups(now), 3);
  EXPECT_EQ(now.channels, 2);
  EXPECT_EQ(now.encoders, 3);
  const std::string report = poll(report_length({24, 2, 3}));
  Report r;
  EXPECT_TRUE(decode_report(u8(report), report.size(), {24, 2, 3}, &r)) << report.size();
  EXPECT_EQ(box.polls(), 1);
}

TEST_F(CerealBoxEmulatorTest, ReportsCarryFixedValues) {
  const Counts counts{5, 3, 1};
  configure(counts);
  // Buttons 5 to 7 are still encoded, because the one configured group carries eight buttons.
  for (int i = 0; i < 8; ++i) box.set_button(i, i == 0 || i == 4);
  box.set_analog_raw(0, 0);
  box.set_analog_raw(1, 4095);
  box.set_analog_raw(2, 1000);
  box.set_encoder_delta(0, -1);
  // Three polls show that fixed values survive each self-changing update.
  for (int n = 0; n < 3; ++n) {
    const std::string report = poll(14);
    Report r;
    ASSERT_TRUE(decode_report(u8(report), report.size(), counts, &r));
    EXPECT_EQ(r.buttons[0], 1);
    EXPECT_EQ(r.buttons[1], 0);
    EXPECT_EQ(r.buttons[4], 1);
    // The two ends of the raw range map exactly to -1.0 and +1.0.
    EXPECT_EQ(r.analog[0], -1.0);
    EXPECT_EQ(r.analog[1], 1.0);
    EXPECT_EQ(r.analog_raw[2], 1000);
    EXPECT_EQ(r.encoders[0], -1.0 / 4096);
  }
}

TEST_F(CerealBoxEmulatorTest, ValuesChangeBetweenReports) {
  const Counts counts{5, 3, 1};
  // No configure call, so the box still uses the counts it was built with.
  const std::string first = poll(14);  // counts from construction
  sleep_ms(250);
  const std::string second = poll(14);
  Report a, b;
  ASSERT_TRUE(decode_report(u8(first), first.size(), counts, &a));
  ASSERT_TRUE(decode_report(u8(second), second.size(), counts, &b));
  EXPECT_NE(a.analog_raw[0], b.analog_raw[0]);
  // A free encoder always reports ±16, never 0.
  EXPECT_NE(b.encoder_counts[0], 0);
}

TEST_F(CerealBoxEmulatorTest, NothingIsSentUnasked) {
  EXPECT_EQ(port->read_for(200), "");
  // The 'p' arms a poll, but 'X' falls through to the switch, where it is ignored.
  port->write("pX");  // not a poll
  EXPECT_EQ(port->read_for(200), "");
}

// --- Faults ---

TEST_F(CerealBoxEmulatorTest, GarbageComesBeforeTheNextReport) {
  box.inject_garbage(3);
  // 17 = 3 garbage bytes + a 14-byte report; none of the garbage may look like the sync byte.
  const std::string bytes = poll(17);
  ASSERT_EQ(bytes.size(), 17u);
  for (int i = 0; i < 3; ++i) EXPECT_NE(bytes[i], 'p');
  EXPECT_EQ(check_report(u8(bytes) + 3, 14, {5, 3, 1}), ReportCheck::kOk);
  EXPECT_EQ(poll(14).size(), 14u);
  EXPECT_EQ(port->read_for(50), "");  // once only
}

TEST_F(CerealBoxEmulatorTest, SplitReportsArriveInTwoPieces) {
  box.set_split(true, 400);
  ASSERT_TRUE(port->write(kPoll));
  const std::string head = port->read(1, 1000);
  ASSERT_EQ(head.size(), 1u);
  // After the first byte, whatever comes in the next 100 ms must be short of a full report, which
  // shows the frame was split.
  const std::string early = head + port->read_for(100);
  EXPECT_LT(early.size(), 14u);
  const std::string all = early + port->read(14 - early.size(), 1500);
  EXPECT_EQ(check_report(u8(all), all.size(), {5, 3, 1}), ReportCheck::kOk);
}

TEST_F(CerealBoxEmulatorTest, DroppedByteShortensOneReport) {
  box.drop_bytes(1);
  // With one byte dropped, only 13 bytes arrive before the 200 ms time-out; the next poll is whole
  // again.
  EXPECT_EQ(poll(14, 200).size(), 13u);
  EXPECT_EQ(poll(14).size(), 14u);
}

TEST_F(CerealBoxEmulatorTest, BadAnswers) {
  // Two answers are corrupted: the identification and then the acknowledgement. The third answer
  // comes through unchanged.
  box.corrupt_answers(2);
  port->write(kIdentRequest);
  std::string answer = port->read(kIdentLength);
  Identification id;
  EXPECT_EQ(check_identification(u8(answer), answer.size(), &id), IdentCheck::kBadVersion);
  EXPECT_EQ(id.version[2], 6);
  const std::string ack = configure({5, 3, 1});
  EXPECT_EQ(ack.size(), 2u);
  EXPECT_FALSE(ack_ok(u8(ack), ack.size()));
  port->write(kIdentRequest);
  answer = port->read(kIdentLength);
  EXPECT_EQ(check_identification(u8(answer), answer.size(), nullptr), IdentCheck::kOk);
}

TEST_F(CerealBoxEmulatorTest, SilenceAndSilenceAfter) {
  box.set_silent(true);
  port->write(kIdentRequest);
  EXPECT_EQ(port->read_for(250), "");
  box.set_silent(false);
  EXPECT_EQ(poll(14).size(), 14u);

  // The 400 ms sleep outlasts the 0.3 setting, so the third poll gets no answer.
  box.silence_after(0.3);
  EXPECT_EQ(poll(14).size(), 14u);
  sleep_ms(400);
  port->write(kPoll);
  EXPECT_EQ(port->read_for(250), "");
  // The three polls are the one at the first poll call, the second poll call, and the unanswered
  // "pE"; the identification request sent while silent is not counted.
  EXPECT_EQ(box.polls(), 3);  // polls are still obeyed, just not answered
}

}  // namespace
}  // namespace dulo_emu
