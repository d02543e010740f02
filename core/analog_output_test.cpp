// Analog outputs: request bytes, requests reaching the server's handlers,
// bad indices and counts answered with error texts, malformed requests.
#include "core/analog_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_test_support.h"
#include "core/text.h"

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// on_change copies every channel on each call, since info.channel points into the server's
// output_values and is valid only while the handler runs.
struct Changes {
  std::vector<std::vector<double>> values;  // output_count values per call
  timeval last_time = {0, 0};
};
void on_change(void *u, const _dulo_ANALOGOUTPUTCB info) {
  auto *c = static_cast<Changes *>(u);
  c->values.emplace_back(info.channel, info.channel + info.channel_count);
  c->last_time = info.report_time;
}

struct Texts {
  std::vector<_dulo_TEXTCB> texts;
};
void on_text(void *u, const _dulo_TEXTCB info) { static_cast<Texts *>(u)->texts.push_back(info); }

// Channel 3 with 1.5 gives 16 bytes: channel, zero padding, big-endian double. Two values give 8 +
// 2 * 8 = 24 bytes, and counts 129 and -1 return -1.
TEST(AnalogOutputWire, RequestBytes) {
  char buf[dulo_ANALOG_OUTPUT_MAX_PAYLOAD];
  ASSERT_EQ(dulo_encode_channel_request(buf, 3, 1.5), 16);
  EXPECT_EQ(dulo_devtest::hex(buf, 16), "00 00 00 03 00 00 00 00 3f f8 00 00 00 00 00 00");
  const dulo_float64 values[2] = {42.1, -2.0};
  ASSERT_EQ(dulo_encode_channels_request(buf, 2, values), 24);
  EXPECT_EQ(dulo_devtest::hex(buf, 24),
            "00 00 00 02 00 00 00 00 40 45 0c cc cc cc cc cd c0 00 00 00 00 00 00 00");
  EXPECT_EQ(dulo_encode_channels_request(buf, 129, values), -1);
  EXPECT_EQ(dulo_encode_channels_request(buf, -1, values), -1);
}

TEST(AnalogOutputWire, DecodersCheckTheLengthFirst) {
  struct Case {
    const char *what;
    std::string payload;
    int count;  // -2: refused
  };
  // `two` is 24 bytes. Cutting it to 16 leaves (16 - 8) / 8 = 1 value for a count of 2, so it is
  // refused.
  const std::string two = be32(2) + be32(0) + be64(1) + be64(2);
  // A huge count in an 8-byte payload is refused by the division check without overflow, while
  // negative and zero counts come back as sent.
  const Case cases[] = {
      {"two values", two, 2},
      {"one value short", two.substr(0, 16), -2},
      {"count 10, two values", be32(10) + be32(0) + be64(1) + be64(2), -2},
      {"huge count", be32(0x7fffffff) + be32(0), -2},
      {"negative count", be32(-5) + be32(0), -5},
      {"zero count", be32(0) + be32(0), 0},
      {"header cut", be32(2), -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExactBytes bytes(c.payload);
    dulo_int32 count = 0;
    dulo_float64 values[dulo_MAX_ANALOG_OUTPUT_CHANNELS];
    int result = dulo_decode_channels_request(bytes.data(), bytes.len(), &count, values,
                                              dulo_MAX_ANALOG_OUTPUT_CHANNELS);
    if (c.count == -2) {
      EXPECT_EQ(result, -1);
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(count, c.count);
    }
  }
  // 15 bytes is one short of the 16 the single-channel form needs.
  ExactBytes short_single(std::string(15, '\0'));
  dulo_int32 channel;
  dulo_float64 value;
  EXPECT_EQ(dulo_decode_channel_request(short_single.data(), short_single.len(), &channel, &value),
            -1);
}

class AnalogOutputTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(AnalogOutputTransport, RequestsReachTheServer) {
  Bench bench(GetParam());
  dulo_Analog_Output_Callback_Server server("AnalogOutput0", bench.server(), 12);
  Changes changes;
  ASSERT_EQ(server.register_change_handler(&changes, on_change), 0);
  dulo_Analog_Output_Remote remote(bench.client_name("AnalogOutput0").c_str(),
                                   bench.client_connection());
  // The ping on connection tells the client the number of channels.
  ASSERT_TRUE(bench.run_until([&] { return remote.num_channels() == 12; }, {&server, &remote}));

  ASSERT_TRUE(remote.request_change_channel_value(4, 2.5));
  const dulo_float64 three[3] = {-1, -2, -3};
  ASSERT_TRUE(remote.request_change_channels(3, three));
  ASSERT_TRUE(bench.run_until([&] { return changes.values.size() >= 2; }, {&server, &remote}));
  ASSERT_EQ(changes.values[0].size(), 12u);
  EXPECT_EQ(changes.values[0][4], 2.5);
  EXPECT_EQ(changes.values[1][0], -1);
  EXPECT_EQ(changes.values[1][2], -3);
  // Channel 4 still reads 2.5 in the second call because each call carries all 12 values, not just
  // the three that changed.
  EXPECT_EQ(changes.values[1][4], 2.5);
  // The handler's time is the message time, which the client set from gettimeofday.
  EXPECT_NE(changes.last_time.tv_sec, 0);

  // Refused on the client side: no channel 128, no 129 values.
  EXPECT_FALSE(remote.request_change_channel_value(128, 1));
  // request_channel_change is the same request under another name, so -1 is refused on the client
  // too.
  EXPECT_FALSE(remote.request_channel_change(-1, 1));
  EXPECT_FALSE(remote.request_change_channels(129, three));
}

TEST_P(AnalogOutputTransport, BadIndicesDrawAnErrorTextAndChangeNothing) {
  Bench bench(GetParam());
  dulo_Analog_Output_Callback_Server server("AnalogOutput0", bench.server(), 12);
  Changes changes;
  server.register_change_handler(&changes, on_change);
  const std::string name = bench.client_name("AnalogOutput0");
  dulo_Analog_Output_Remote remote(name.c_str(), bench.client_connection());
  dulo_Text_Receiver texts_of(name.c_str(), bench.client_connection());
  Texts texts;
  texts_of.register_message_handler(&texts, on_text);
  ASSERT_TRUE(
      bench.run_until([&] { return remote.num_channels() == 12; }, {&server, &remote, &texts_of}));

  // Channel 50 passes the client's 0 .. 127 check and is refused by the server, which has 12
  // channels.
  ASSERT_TRUE(remote.request_change_channel_value(50, 7));
  std::vector<dulo_float64> many(20);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i) + 1;
  ASSERT_TRUE(remote.request_change_channels(20, many.data()));
  ASSERT_TRUE(bench.run_until([&] { return texts.texts.size() >= 2 && !changes.values.empty(); },
                              {&server, &remote, &texts_of}));
  EXPECT_EQ(texts.texts[0].severity, dulo_TEXT_ERROR);
  EXPECT_NE(std::string(texts.texts[0].text).find("Index out of bounds (50 of 12), value 7"),
            std::string::npos)
      << texts.texts[0].text;
  EXPECT_NE(std::string(texts.texts[1].text).find("Index out of bounds (20 of 12), clipping"),
            std::string::npos)
      << texts.texts[1].text;
  // The clipped request set the 12 channels and nothing beyond them.
  ASSERT_EQ(changes.values.size(), 1u);
  // The 20 values are 1 .. 20; clipping to 12 channels leaves channel 11 holding 12.
  EXPECT_EQ(changes.values[0][11], 12);
  for (int i = 12; i < dulo_MAX_ANALOG_OUTPUT_CHANNELS; ++i) EXPECT_EQ(server.output_values[i], 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, AnalogOutputTransport, kTransports,
                         dulo_devtest::transport_param_name);

TEST(AnalogOutput, HandPackedBadRequestsAreRefused) {
  Bench bench(Transport::kLoopback);
  dulo_Analog_Output_Callback_Server server("AnalogOutput0", bench.server(), 4);
  Changes changes;
  server.register_change_handler(&changes, on_change);
  dulo_Text_Receiver texts_of("AnalogOutput0@localhost", bench.server());
  Texts texts;
  texts_of.register_message_handler(&texts, on_text);
  const char *one = "Analog Output Change Request";
  const char *several = "Analog Output Change Channels";
  const char *dev = "AnalogOutput0";
  // Channel -1 draws the one error text and changes nothing.
  dulo_devtest::pack_raw(bench.server(), one, dev, be32(-1) + be32(0) + be64(5));
  // 8 bytes is short of 16: malformed, so a diagnostic and no text.
  dulo_devtest::pack_raw(bench.server(), one, dev, be32(1) + be32(0));                // short
  // Count 3 with one value: (16 - 8) / 8 = 1 < 3, malformed and dropped without a diagnostic.
  dulo_devtest::pack_raw(bench.server(), several, dev, be32(3) + be32(0) + be64(1));  // lying
  // Count -3 decodes but changes nothing and calls no handler.
  dulo_devtest::pack_raw(bench.server(), several, dev, be32(-3) + be32(0));           // nothing
  // The only accepted request sets channel 3 to 5, giving the {0, 0, 0, 5} snapshot.
  dulo_devtest::pack_raw(bench.server(), one, dev, be32(3) + be32(0) + be64(5));
  bench.run_for(30, {&server, &texts_of});
  ASSERT_EQ(changes.values.size(), 1u);
  EXPECT_EQ(changes.values[0], (std::vector<double>{0, 0, 0, 5}));
  ASSERT_EQ(texts.texts.size(), 1u);  // the negative index
  EXPECT_NE(std::string(texts.texts[0].text).find("(-1 of 4)"), std::string::npos);
}

}  // namespace
