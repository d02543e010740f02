// Analog devices: reports and changes reaching clients, late clients, channel
// counts, clipping, the wire form and malformed reports.
#include "core/analog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "foundation/time_value.h"

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Collects every report a remote's change handler receives, in arrival order, for the tests to
// count and inspect after the bench runs.
struct Seen {
  std::vector<_dulo_ANALOGCB> reports;
};
// Change handler registered with a Seen as userdata; it appends each report it gets.
void on_analog(void *u, const _dulo_ANALOGCB info) {
  static_cast<Seen *>(u)->reports.push_back(info);
}

// Each TEST_P of this suite runs once per transport listed in kTransports.
class AnalogTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(AnalogTransport, ReportAndReportChangesReachTheClient) {
  Bench bench(GetParam());
  dulo_Analog_Server server("Analog0", bench.server(), 128);
  EXPECT_EQ(server.setNumChannels(3), 3);
  dulo_Analog_Remote remote(bench.client_name("Analog0").c_str(), bench.client_connection());
  Seen seen;
  ASSERT_EQ(remote.register_change_handler(&seen, on_analog), 0);
  // A report reaches the handler before the server has called any report method. The wait plus 20
  // extra passes let that settle, so after the clear the count starts at zero.
  ASSERT_TRUE(bench.run_until([&] { return !seen.reports.empty(); }, {&server, &remote}));
  bench.run_for(20, {&server, &remote});
  seen.reports.clear();

  // Channels 0 and 2 are written directly through channels(). The report_changes call that
  // follows, stamped t = {77, 1}, sends the first report, which is later checked for tv_sec 77.
  server.channels()[0] = 0.25;
  server.channels()[2] = -1;
  const timeval t{77, 1};
  ASSERT_EQ(server.report_changes(dulo_CONNECTION_LOW_LATENCY, t), 0);
  ASSERT_EQ(server.report_changes(), 0);  // nothing changed: nothing sent
  // Changing channel 1 gives the next report_changes something to send: the second report.
  ASSERT_TRUE(server.setChannelValue(1, 9));
  EXPECT_FALSE(server.setChannelValue(3, 1));  // beyond the channel count
  ASSERT_EQ(server.report_changes(), 0);
  ASSERT_EQ(server.report(), 0);  // always sent
  // Exactly three reports are expected: the stamped report_changes, the one after setChannelValue,
  // and report(). The 20 extra passes show that the unchanged report_changes sent no fourth.
  ASSERT_TRUE(bench.run_until([&] { return seen.reports.size() >= 3; }, {&server, &remote}));
  bench.run_for(20, {&server, &remote});
  ASSERT_EQ(seen.reports.size(), 3u);
  const _dulo_ANALOGCB &first = seen.reports[0];
  EXPECT_EQ(first.channel_count, 3);
  EXPECT_EQ(first.num_channel, 3);  // the alias
  EXPECT_EQ(first.values[0], 0.25);
  EXPECT_EQ(first.values[1], 0);
  EXPECT_EQ(first.values[2], -1);
  EXPECT_EQ(first.values[3], 0);  // beyond the count: zero
  EXPECT_EQ(first.report_time.tv_sec, 77);
  EXPECT_EQ(seen.reports[1].values[1], 9);
  // channel[1] of the third report is checked against the same 9 that values[1] of the second
  // held.
  EXPECT_EQ(seen.reports[2].channel[1], 9);
  // After the changed value has been reported, the server's previous_values also reads 9 for
  // channel 1.
  EXPECT_EQ(server.previous_values[1], 9);
}

// The server reports before any remote exists; a remote created afterwards must still receive a
// report with 2 channels and values[1] of 3.5, without any further report call.
TEST_P(AnalogTransport, LateClientGetsTheCurrentValues) {
  Bench bench(GetParam());
  dulo_Analog_Server server("Analog0", bench.server(), 2);
  server.values[1] = 3.5;
  server.report();
  bench.run_for(10, {&server});
  dulo_Analog_Remote late(bench.client_name("Analog0").c_str(), bench.client_connection());
  Seen seen;
  late.register_change_handler(&seen, on_analog);
  ASSERT_TRUE(bench.run_until([&] { return !seen.reports.empty(); }, {&server, &late}));
  EXPECT_EQ(seen.reports[0].channel_count, 2);
  EXPECT_EQ(seen.reports[0].values[1], 3.5);
}

// Each transport's instances are named by transport_param_name.
INSTANTIATE_TEST_SUITE_P(Transports, AnalogTransport, kTransports,
                         dulo_devtest::transport_param_name);

// Two reports with report_time unset each get the current time; after the owner sets {42, 7}, both
// later reports carry that value rather than a fresh stamp.
TEST(Analog, ReportTimeIsTheOwnersOrElseNow) {
  Bench bench(Transport::kLoopback);
  dulo_Analog_Server server("Analog0", bench.server(), 1);
  dulo_Analog_Remote remote("Analog0@localhost", bench.server());
  Seen seen;
  remote.register_change_handler(&seen, on_analog);
  bench.run_for(10, {&server, &remote});
  seen.reports.clear();
  server.report();  // nobody set report_time: now
  bench.run_for(5, {&server, &remote});
  server.report();  // still nobody: a later now
  server.report_time = timeval{42, 7};
  server.report();  // the owner's
  server.report();
  bench.run_for(10, {&server, &remote});
  ASSERT_EQ(seen.reports.size(), 4u);
  // Over 1e9 seconds only shows the stamp is a real wall-clock time and not zero.
  EXPECT_GT(seen.reports[0].report_time.tv_sec, 1000000000);
  // The 5 passes between the two unset reports let the second stamp come out strictly later.
  EXPECT_TRUE(dulo_TimevalGreater(seen.reports[1].report_time, seen.reports[0].report_time));
  EXPECT_EQ(seen.reports[2].report_time.tv_sec, 42);
  // The fourth report also keeps the owner's time, checked here through its microseconds.
  EXPECT_EQ(seen.reports[3].report_time.tv_usec, 7);
}

// A request for 500 channels yields 128; a negative count clamps to 0 and 129 to 128.
TEST(Analog, ChannelCountsAreBounded) {
  Bench bench(Transport::kLoopback);
  dulo_Analog_Server server("Analog0", bench.server(), 500);
  EXPECT_EQ(server.getNumChannels(), 128);
  EXPECT_EQ(server.setNumChannels(-3), 0);
  EXPECT_EQ(server.setNumChannels(129), 128);
  EXPECT_EQ(server.setNumChannels(8), 8);
  EXPECT_EQ(server.numChannels(), 8);
}

// With limits 0, 100, 150, 250 on channel 0, raw values from 0 to 100 map linearly onto -1 to 0,
// values from 100 to 150 give 0, values from 150 to 250 map onto 0 to 1, and anything outside
// clips to -1 or 1. So 50 is halfway to 100 and gives -0.5, and 200 is halfway from 150 to 250 and
// gives 0.5.
TEST(Analog, ClippingMapsRawValuesOntoMinusOneToOne) {
  Bench bench(Transport::kLoopback);
  dulo_Clipping_Analog_Server server("Analog0", bench.server(), 2);
  ASSERT_EQ(server.setClipValues(0, 0, 100, 150, 250), 0);
  EXPECT_EQ(server.setClipValues(1, 10, 5, 6, 20), -1);  // out of order
  // Channel 128 is refused as well.
  EXPECT_EQ(server.setClipValues(128, 0, 1, 2, 3), -1);
  struct Case {
    double raw;
    double clipped;
  };
  const Case cases[] = {{-5, -1}, {0, -1},    {50, -0.5}, {100, 0}, {120, 0},
                        {150, 0}, {200, 0.5}, {250, 1},   {900, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raw);
    ASSERT_TRUE(server.setChannelValue(0, c.raw));
    EXPECT_DOUBLE_EQ(server.values[0], c.clipped);
  }
  // Channel 1 keeps the default, which passes -1 ... 1 through.
  ASSERT_TRUE(server.setChannelValue(1, -0.25));
  EXPECT_DOUBLE_EQ(server.values[1], -0.25);
  // Channel 2 is outside this server's two channels, so the write fails.
  EXPECT_FALSE(server.setChannelValue(2, 0));
}

// Builds a report in the encoder's layout: a big-endian count, four zero bytes, then `values`
// doubles 0.5, 1.5, and so on. Count and the number of values may disagree, which forms the
// malformed cases; analog_payload(3, 3) is 8 + 3*8 = 32 bytes.
std::string analog_payload(int32_t count, int values) {
  std::string s = be32(count) + be32(0);
  for (int i = 0; i < values; ++i) s += be64(i + 0.5);
  return s;
}

// Two channels take 4 count bytes, 4 padding bytes and 2*8 value bytes: 24.
TEST(AnalogWire, EncodesCountPaddingAndDoubles) {
  char buf[dulo_ANALOG_MAX_PAYLOAD];
  const dulo_float64 v[2] = {1.0, -2.0};
  ASSERT_EQ(dulo_encode_analog(buf, 2, v), 24);
  const std::string expected = be32(2) + be32(0) + be64(1) + be64(-2);
  EXPECT_EQ(std::string(buf, 24), expected);
}

// A count is refused when its doubles would not fit in the payload; for example 5 values need 40
// bytes after the header and only 24 are there. Negative counts and payloads shorter than the
// 8-byte header are refused too. 200 channels decode as 128, so only the first 128 doubles are
// read.
TEST(AnalogWire, DecoderChecksCountsAgainstTheLength) {
  struct Case {
    const char *what;
    std::string payload;
    int count;  // -1: refused
  };
  const Case cases[] = {
      {"three channels", analog_payload(3, 3), 3},
      {"no channels", analog_payload(0, 0), 0},
      {"count larger than the payload", analog_payload(5, 3), -1},
      {"huge count", analog_payload(1000000, 2), -1},
      {"most negative count", analog_payload(INT32_MIN, 2), -1},
      {"negative count", analog_payload(-1, 0), -1},
      {"200 channels sent", analog_payload(200, 200), 128},
      {"short header", be32(1), -1},
      {"empty", "", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExactBytes bytes(c.payload);
    _dulo_ANALOGCB out;
    int result = dulo_decode_analog(bytes.data(), bytes.len(), &out);
    if (c.count < 0) {
      EXPECT_EQ(result, -1);
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(out.channel_count, c.count);
      if (c.count > 0) {
        // The last decoded value must be count - 1 + 0.5, as analog_payload wrote it; for 128 that
        // is values[127] = 127.5.
        EXPECT_EQ(out.values[c.count - 1], c.count - 1 + 0.5);
      }
    }
  }
}

// Four raw "Analog Channels" messages are packed straight onto the connection: count 4 with one
// value, count -4, a bare 4-byte header, and one valid single-channel report. Only the last
// reaches the handler.
TEST(AnalogWire, MalformedReportsNeverReachHandlers) {
  Bench bench(Transport::kLoopback);
  dulo_Analog_Remote remote("Analog0@localhost", bench.server());
  Seen seen;
  remote.register_change_handler(&seen, on_analog);
  const char *type = "Analog Channels";
  dulo_devtest::pack_raw(bench.server(), type, "Analog0", analog_payload(4, 1));
  dulo_devtest::pack_raw(bench.server(), type, "Analog0", analog_payload(-4, 0));
  dulo_devtest::pack_raw(bench.server(), type, "Analog0", be32(2));
  dulo_devtest::pack_raw(bench.server(), type, "Analog0", analog_payload(1, 1));
  bench.run_for(30, {&remote});
  ASSERT_EQ(seen.reports.size(), 1u);
  EXPECT_EQ(seen.reports[0].values[0], 0.5);
}

}  // namespace
