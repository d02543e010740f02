// The Zaber driver against an emulated chain on a scripted line: counting
// the units, client requests (bounds, clipping, values a packet cannot
// carry), moves answered on arrival, error replies, packets from outside
// the chain, unknown commands, a bad probe answer, an echoing line, and a
// quiet chain polled and reset.
#include "drivers/instruments/zaber/zaber.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "drivers/instruments/actuator_test_support.h"
#include "drivers/instruments/zaber/zaber_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "testing/test_support.h"

namespace {

// Bytes as hex digits, two a byte.
std::string to_hex(const std::string &bytes) {
  std::string out;
  for (char c : dulo_test::to_hex(bytes)) {
    if (c != ' ') out += c;
  }
  return out;
}

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_emu::ZaberConfig;
using dulo_emu::ZaberEmulator;
using dulo_zaber::Packet;

class ZaberTest
    : public dulo_instrument_test::ActuatorTest<dulo_test::SerialDriverTest<dulo_Zaber>> {
 protected:
  const char *device() const override { return "Stage0"; }
  // At this scale run_for(100) covers 10 s of driver time.
  double time_scale() const override { return 0.01; }

  ZaberEmulator *emulate(int units) {
    ZaberConfig config;
    config.units = units;
    // Kept so moves() and the tests can inspect what the chain received.
    chain_ = script().emulate<ZaberEmulator>(config);
    return chain_;
  }
  // The driver, its chain counted.
  dulo_Zaber *start() {
    dulo_Zaber *d = make_driver("Stage0", port());
    seen = &watch("Stage0");
    // The driver resets on its first pass; waiting for that reset's message means the chain is
    // counted, and a timeout prints the diagnostics.
    EXPECT_TRUE(run_until([&] { return resets_done() >= 1; })) << diagnostics().text();
    return d;
  }
  // Counts completed resets, so a test can wait for the second or third.
  int resets_done() const { return seen->count_text("reset complete (this is good)"); }
  // The move packets the driver sent, as hex.
  std::vector<std::string> moves() const {
    std::vector<std::string> out;
    for (const Packet &p : chain_->packets()) {
      // Only move-absolute packets: renumbers, probes and polls are filtered out.
      if (p.command == dulo_zaber::kMoveAbsolute) out.push_back(to_hex(dulo_zaber::encode(p)));
    }
    return out;
  }
  bool reported(int channel, double value) const {
    for (const _dulo_ANALOGCB &a : seen->analogs) {
      // Any report so far counts, not just the latest, and reports with too few channels are
      // skipped.
      if (a.channel_count > channel && a.values[channel] == value) return true;
    }
    return false;
  }

  ZaberEmulator *chain_ = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(ZaberTest, ResetRenumbersAndCountsTheChain) {
  emulate(3);
  dulo_Zaber *d = start();
  EXPECT_EQ(seen->count_text("found 3 devices"), 1);
  EXPECT_EQ(d->channel_count, 3);
  EXPECT_EQ(d->output_count, 3);
  // Renumber every unit, then four packets per unit probed, up to unit 4
  // which does not answer.
  const std::string written = to_hex(script().written());
  // A prefix check: the broadcast renumber, unit 1's stop probe followed by mode 16, speed 128 and
  // acceleration 128, then the stop probe of unit 2.
  EXPECT_EQ(written.rfind("000200000000"
                          "011700000000" "012810000000" "012980000000" "012a80000000"
                          "021700000000",
                          0),
            0u)
      << written;
  EXPECT_NE(written.find("041700000000" "042810000000" "042980000000" "042a80000000"),
            std::string::npos);
  // The count stops at unit 4, the first that stays quiet, so unit 5 is never asked.
  EXPECT_EQ(written.find("0517"), std::string::npos);
  // The positions read while probing reach a client.
  ASSERT_TRUE(run_until([&] { return reported(2, 3000); }));
  const _dulo_ANALOGCB &last = seen->analogs.back();
  EXPECT_EQ(last.channel_count, 3);
  EXPECT_EQ(last.values[0], 1000);
  EXPECT_EQ(last.values[1], 2000);
  EXPECT_EQ(d->state == 0 || d->state == 1, true);
}

TEST_F(ZaberTest, ChangeRequestMovesAUnitAndItsArrivalIsReported) {
  ZaberEmulator *chain = emulate(3);
  dulo_Zaber *d = start();
  // A stuck unit accepts the move but never arrives, which holds the target on show.
  chain->set_stuck(2, true);
  // Channel 1 moves unit 2; 2500.9 is truncated to 2500, 0x09C4, giving 0214c4090000.
  change(1, 2500.9);
  ASSERT_EQ(moves(), std::vector<std::string>{"0214c4090000"});
  // Shown as the target until the unit says where it got to.
  EXPECT_EQ(d->values[1], 2500.9);
  EXPECT_EQ(d->output_values[1], 2500.9);
  chain->set_stuck(2, false);
  // Once freed, the unit moves on the next tick and reports the integer 2500.
  ASSERT_TRUE(run_until([&] { return reported(1, 2500); }));
  EXPECT_EQ(chain->position(2), 2500);
  EXPECT_EQ(d->values[1], 2500);
}

TEST_F(ZaberTest, RequestsOutsideTheChainOrTheDataWordAreRefused) {
  emulate(3);
  start();
  // With three units only channels 0 .. 2 exist, so 3 and -1 are both refused with the value in
  // the message.
  change(3, 5);
  change(-1, 5);
  EXPECT_EQ(seen->count_text("dulo_Zaber::handle_request_message(): Index out of bounds (3 of 3), "
                             "value 5\n"),
            1);
  EXPECT_EQ(seen->count_text("dulo_Zaber::handle_request_message(): Index out of bounds (-1 of "
                             "3), value 5\n"),
            1);
  // 3e9 is beyond INT32_MAX, so move_channel refuses it and nothing is written.
  change(0, 3e9);
  EXPECT_EQ(seen->count_text("dulo_Zaber::move_channel(): Position 3e+09 for unit 1 does not fit "
                             "the actuator's data word, not sent"),
            1);
  // Infinity is refused earlier, by the request handler, before move_channel sees it.
  change(0, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(seen->saw_text_starting("dulo_Zaber::handle_request_message(): Value inf"));
  EXPECT_TRUE(moves().empty());

  // Four values for three units: clipped, and each unit moves.
  request("Analog Output Change Channels",
          be32(4) + be32(0) + be64(10) + be64(20) + be64(30) + be64(40));
  EXPECT_EQ(seen->count_text("dulo_Zaber::handle_request_channels_message(): Index out of bounds "
                             "(4 of 3), clipping\n"),
            1);
  // The three kept values, 10, 20 and 30, appear as 0a, 14 and 1e in the data bytes.
  EXPECT_EQ(moves(), (std::vector<std::string>{"01140a000000", "021414000000", "03141e000000"}));
  EXPECT_TRUE(run_until([&] { return reported(0, 10) && reported(1, 20) && reported(2, 30); }));
}

TEST_F(ZaberTest, ErrorReplyKeepsItsWarningButIsNoPosition) {
  ZaberEmulator *chain = emulate(2);
  dulo_Zaber *d = start();
  ASSERT_TRUE(run_until([&] { return reported(0, 1000); }));
  // 2e6 exceeds the emulator's default travel of 1000000.
  change(0, 2e6);  // beyond the travel: refused with error 20
  ASSERT_TRUE(run_until([&] { return seen->count_text("Requested value out of range") == 1; }));
  run_passes(3);
  // Error code 20 must not be taken for a position, and the channel falls back to its confirmed
  // 1000.
  EXPECT_FALSE(reported(0, 20));
  EXPECT_EQ(d->values[0], 1000);  // back where unit 1 last said it was
  EXPECT_FALSE(reported(0, 2e6));
  EXPECT_EQ(chain->position(1), 1000);
  EXPECT_EQ(d->state == 0 || d->state == 1, true);
}

TEST_F(ZaberTest, PacketFromOutsideTheChainResets) {
  ZaberEmulator *chain = emulate(3);
  start();
  const long renumbers = chain->count(dulo_zaber::kRenumber);
  // Unit 5 would be channel 4 of three, which resets and renumbers once more.
  chain->send_packet(5, dulo_zaber::kMoveAbsolute, 77);
  ASSERT_TRUE(run_until([&] { return resets_done() == 2; }));
  EXPECT_EQ(seen->count_text("Invalid channel (4 of 3), resetting"), 1);
  EXPECT_EQ(chain->count(dulo_zaber::kRenumber), renumbers + 1);
  // Unit 0 is channel 255: outside too.
  chain->send_packet(0, dulo_zaber::kStop, 1);
  ASSERT_TRUE(run_until([&] { return resets_done() == 3; }));
  EXPECT_EQ(seen->count_text("Invalid channel (255 of 3), resetting"), 1);
}

TEST_F(ZaberTest, UnknownCommandIsIgnoredWithWhatFollows) {
  ZaberEmulator *chain = emulate(3);
  dulo_Zaber *d = start();
  run_passes(5);
  // Silenced so the scripted bytes are the only input.
  chain->set_silent(true);
  run_passes(3);
  // Command 99, then a position of unit 3 in the same burst.
  script().send(dulo_zaber::encode({1, 99, 5}) + dulo_zaber::encode({3, 23, 4444}));
  run_passes(3);
  // The unknown command discards the rest of that burst: unit 3's 4444 is not taken, channel 2
  // stays at 3000 and the reader is back in state 0.
  EXPECT_EQ(seen->count_text("Bad command type (99) in report (ignoring this report)"), 1);
  EXPECT_EQ(d->values[2], 3000);
  EXPECT_EQ(d->state, 0);
  chain->set_silent(false);
  // Back in step: the next packet is read whole.
  script().send(dulo_zaber::encode({3, 23, 4444}));
  EXPECT_TRUE(run_until([&] { return reported(2, 4444); }));
}

// What unit 1 answers to its probe, and what the reset says of it.
struct ProbeCase {
  const char *what;
  std::string answer;
  const char *text;
};

class ZaberProbeTest : public ZaberTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ZaberProbeTest, BadProbeAnswerFailsTheReset) {
  const ProbeCase &c = GetParam();
  // Unit 1's last probe packet, acceleration 128, is answered once with the case's bytes.
  script().on(dulo_zaber::encode({1, 42, 128}), c.answer, 1);
  dulo_Zaber *d = make_driver("Stage0", port());
  seen = &watch("Stage0");
  ASSERT_TRUE(run_until([&] { return seen->count_text(c.text) >= 1; })) << diagnostics().text();
  // A failed probe leaves the driver resetting, with no reset completed.
  EXPECT_EQ(d->state, -1);
  EXPECT_EQ(resets_done(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ZaberProbeTest,
    ::testing::Values(
        ProbeCase{"Short", dulo_zaber::encode({1, 23, 7}) + std::string(4, 'x'),
                  "reset: Got 10 of 24 expected characters for position\n"},
        ProbeCase{"OtherUnit", dulo_zaber::encode({2, 23, 7}) + std::string(18, '\0'),
                  "reset: Bad response to device # request"},
        ProbeCase{"NotAPosition", dulo_zaber::encode({1, 20, 7}) + std::string(18, '\0'),
                  "reset: Bad response to device # request"}),
    [](const ::testing::TestParamInfo<ProbeCase> &p) { return std::string(p.param.what); });

TEST_F(ZaberTest, EmptyChainRefusesEveryRequest) {
  emulate(0);
  dulo_Zaber *d = start();
  EXPECT_EQ(seen->count_text("found 0 devices"), 1);
  EXPECT_EQ(d->channel_count, 0);
  // With no units even channel 0 is out of bounds.
  change(0, 100);
  EXPECT_EQ(seen->count_text("dulo_Zaber::handle_request_message(): Index out of bounds (0 of 0), "
                             "value 100\n"),
            1);
}

TEST_F(ZaberTest, EchoingLineStopsTheCountAtTheChannelLimit) {
  ZaberConfig config;
  config.echo = true;
  script().emulate<ZaberEmulator>(config);
  dulo_Zaber *d = make_driver("Stage0", port());
  seen = &watch("Stage0");
  // A longer limit: the echo makes every probe look answered, so the reset walks 128 units.
  ASSERT_TRUE(run_until([&] { return resets_done() >= 1; }, 20000)) << diagnostics().text();
  EXPECT_EQ(seen->count_text("Stopped counting units at 128: no channels for more (does the line "
                             "echo?)"),
            1);
  EXPECT_EQ(seen->count_text("found 128 devices"), 1);
  EXPECT_EQ(d->channel_count, 128);
  EXPECT_EQ(d->output_count, 128);
  // Unit 129, 0x81, is never probed because counting stops at the channel limit.
  EXPECT_EQ(to_hex(script().written()).find("8117"), std::string::npos);
}

TEST_F(ZaberTest, QuietChainIsPolledThenReset) {
  ZaberEmulator *chain = emulate(2);
  dulo_Zaber *d = start();
  run_passes(3);
  // An answering chain is asked about unit 1 and keeps going.
  const long polls = chain->count(dulo_zaber::kStop);
  // While the chain answers, polls are stop commands to unit 1, counted by the emulator.
  ASSERT_TRUE(run_until([&] { return chain->count(dulo_zaber::kStop) > polls; }));
  run_for(100);  // 10 s at this scale
  // Answered polls keep the chain from being reset.
  EXPECT_EQ(resets_done(), 1);

  chain->set_silent(true);
  run_passes(3);
  const long quiet_polls = chain->count(dulo_zaber::kStop);
  const timeval quiet = dulo_deadline_now();
  ASSERT_TRUE(run_until([&] { return seen->saw_text_starting("Timeout... current_time="); }));
  // The timeout comes only after more than about 2 s of quiet.
  EXPECT_GT(dulo_TimevalDurationSeconds(dulo_deadline_now(), quiet), 1.9);
  EXPECT_GE(chain->count(dulo_zaber::kStop), quiet_polls + 1);
  chain->set_silent(false);
  // Once answering again, the reset finishes and counts the same two units.
  ASSERT_TRUE(run_until([&] { return resets_done() == 2; }));
  EXPECT_EQ(d->channel_count, 2);
}

}  // namespace
