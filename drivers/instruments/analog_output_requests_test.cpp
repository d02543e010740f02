// The actuators' request pattern: requests from real clients reach the
// device action, bad channels, counts, values and payloads draw their error
// texts and move nothing, pings get a full report; and the integer range
// check that stands between a client's double and a device command.
#include "drivers/instruments/analog_output_requests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/device_test_support.h"
#include "core/text.h"
#include "foundation/diagnostics.h"

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_devtest::ExactBytes;

namespace {

// A two-channel actuator on a loopback connection that records what the
// pattern asks of it.
class FakeActuator : public dulo_Analog_Output, public dulo_Output_Actuator {
 public:
  explicit FakeActuator(dulo_Connection *c, int outputs = 2)
      : dulo_Analog_Output("Stage0", c), requests_("dulo_Fake", this, this) {
    output_count = outputs;
    attached = requests_.attach();
  }
  void mainloop() override { server_mainloop(); }
  void move_channel(int channel, double value) override { moves.emplace_back(channel, value); }
  void report_all() override { ++full_reports; }
  timeval request_time() const override { return timeval{1234, 5678}; }

  dulo_Analog_Output_Requests &requests() { return requests_; }

  int attached = -1;
  std::vector<std::pair<int, double>> moves;
  int full_reports = 0;

 private:
  dulo_Analog_Output_Requests requests_;
};

struct Texts {
  std::vector<_dulo_TEXTCB> all;
};
void on_text(void *u, const _dulo_TEXTCB t) { static_cast<Texts *>(u)->all.push_back(t); }

class RequestPattern : public ::testing::Test {
 protected:
  RequestPattern()
      : holder_{dulo_create_server_connection("loopback:")},
        server_(holder_.c),
        stage_(server_),
        receiver_("Stage0", server_) {
    receiver_.register_message_handler(&texts_, on_text);
  }

  // Feeds a payload of exactly these bytes to a handler, then delivers the
  // texts it sent.
  void feed(int (*handler)(void *, dulo_HANDLERPARAM), const std::string &bytes) {
    ExactBytes payload(bytes);
    dulo_HANDLERPARAM p{};
    p.payload_len = payload.len();
    p.buffer = payload.data();
    EXPECT_EQ(handler(&stage_.requests(), p), 0);
    server_->mainloop();
  }
  void change(const std::string &bytes) {
    feed(dulo_Analog_Output_Requests::handle_request_message, bytes);
  }
  void channels(const std::string &bytes) {
    feed(dulo_Analog_Output_Requests::handle_request_channels_message, bytes);
  }
  std::vector<std::string> error_texts() const {
    std::vector<std::string> out;
    for (const auto &t : texts_.all) {
      EXPECT_EQ(t.severity, dulo_TEXT_ERROR) << t.text;
      EXPECT_EQ(t.report_time.tv_sec, 1234);
      EXPECT_EQ(t.report_time.tv_usec, 5678);
      out.push_back(t.text);
    }
    return out;
  }

  // Released after the devices on it.
  struct Holder {
    dulo_Connection *c;
    ~Holder() { c->removeReference(); }
  } holder_;
  dulo_Connection *server_;
  FakeActuator stage_;
  dulo_Text_Receiver receiver_;
  Texts texts_;
};

TEST_F(RequestPattern, ClientRequestsReachTheDeviceAction) {
  ASSERT_EQ(stage_.attached, 0);
  dulo_Analog_Output_Remote client("Stage0@localhost", server_);
  ASSERT_TRUE(client.request_change_channel_value(1, 2.5));
  const dulo_float64 both[2] = {-1.0, 7.0};
  ASSERT_TRUE(client.request_change_channels(2, both));
  for (int i = 0; i < 5; ++i) server_->mainloop();
  const std::vector<std::pair<int, double>> want = {{1, 2.5}, {0, -1.0}, {1, 7.0}};
  EXPECT_EQ(stage_.moves, want);
  EXPECT_EQ(stage_.output_values[0], -1.0);
  EXPECT_EQ(stage_.output_values[1], 7.0);
  EXPECT_TRUE(texts_.all.empty());
}

TEST_F(RequestPattern, PingGetsAFullReport) {
  dulo_Analog_Output_Remote client("Stage0@localhost", server_);
  for (int i = 0; i < 5; ++i) server_->mainloop();  // the client's own first ping
  const int before = stage_.full_reports;
  EXPECT_GE(before, 1);
  client.send_ping();
  for (int i = 0; i < 5; ++i) server_->mainloop();
  EXPECT_EQ(stage_.full_reports, before + 1);
}

TEST_F(RequestPattern, BadChannelsAndValuesMoveNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *what;
    std::string payload;
    const char *text;
  };
  const Case cases[] = {
      {"channel 2 of 2", be32(2) + be32(0) + be64(5.0),
       "dulo_Fake::handle_request_message(): Index out of bounds (2 of 2), value 5\n"},
      {"channel -1", be32(-1) + be32(0) + be64(0.5),
       "dulo_Fake::handle_request_message(): Index out of bounds (-1 of 2), value 0.5\n"},
      {"NaN", be32(0) + be32(0) + be64(nan),
       "dulo_Fake::handle_request_message(): Value nan for channel 0 is not a number, ignored"},
      {"infinity", be32(1) + be32(0) + be64(-inf),
       "dulo_Fake::handle_request_message(): Value -inf for channel 1 is not a number, ignored"},
      {"15 bytes", (be32(0) + be32(0) + be64(1.0)).substr(0, 15),
       "dulo_Fake::handle_request_message(): Request too short (15 bytes), ignored"},
      {"empty", "", "dulo_Fake::handle_request_message(): Request too short (0 bytes), ignored"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    texts_.all.clear();
    change(c.payload);
    EXPECT_TRUE(stage_.moves.empty());
    EXPECT_EQ(error_texts(), std::vector<std::string>{c.text});
  }
  EXPECT_EQ(stage_.output_values[0], 0.0);
  EXPECT_EQ(stage_.output_values[1], 0.0);
}

TEST_F(RequestPattern, ChannelsRequestsAreClippedAndChecked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Moves = std::vector<std::pair<int, double>>;
  struct Case {
    const char *what;
    std::string payload;
    Moves moves;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"three values clipped to two", be32(3) + be32(0) + be64(1) + be64(2) + be64(3),
       {{0, 1.0}, {1, 2.0}},
       {"dulo_Fake::handle_request_channels_message(): Index out of bounds (3 of 2), clipping\n"}},
      {"one value", be32(1) + be32(0) + be64(4), {{0, 4.0}}, {}},
      {"count 0", be32(0) + be32(0), {}, {}},
      {"negative count", be32(-3) + be32(0) + be64(1), {}, {}},
      {"NaN skips its channel only", be32(2) + be32(0) + be64(nan) + be64(6), {{1, 6.0}},
       {"dulo_Fake::handle_request_channels_message(): Value nan for channel 0 is not a number, "
        "ignored"}},
      {"count 2, one value", be32(2) + be32(0) + be64(1), {},
       {"dulo_Fake::handle_request_channels_message(): Request shorter than its count (16 bytes), "
        "ignored"}},
      {"huge count, no values", be32(0x7fffffff) + be32(0), {},
       {"dulo_Fake::handle_request_channels_message(): Request shorter than its count (8 bytes), "
        "ignored"}},
      {"header cut", be32(1), {},
       {"dulo_Fake::handle_request_channels_message(): Request shorter than its count (4 bytes), "
        "ignored"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    texts_.all.clear();
    stage_.moves.clear();
    channels(c.payload);
    EXPECT_EQ(stage_.moves, c.moves);
    EXPECT_EQ(error_texts(), c.texts);
  }
}

TEST_F(RequestPattern, ManyChannelsOnAWideDevice) {
  // 128 outputs and 200 values sent: the first 128 are taken, none beyond.
  FakeActuator wide(server_, dulo_MAX_ANALOG_OUTPUT_CHANNELS);
  std::string payload = be32(200) + be32(0);
  for (int i = 0; i < 200; ++i) payload += be64(i);
  ExactBytes bytes(payload);
  dulo_HANDLERPARAM p{};
  p.payload_len = bytes.len();
  p.buffer = bytes.data();
  dulo_Analog_Output_Requests::handle_request_channels_message(&wide.requests(), p);
  ASSERT_EQ(wide.moves.size(), 128u);
  EXPECT_EQ(wide.moves.back(), std::make_pair(127, 127.0));
}

TEST(RequestPatternAttach, WithoutAConnectionNothingIsRegistered) {
  std::vector<std::string> lines;
  dulo_set_diagnostic_sink(
      [](void *u, const char *text) { static_cast<std::vector<std::string> *>(u)->push_back(text); },
      &lines);
  FakeActuator lonely(nullptr);
  dulo_set_diagnostic_sink(nullptr, nullptr);
  EXPECT_EQ(lonely.attached, -1);
  EXPECT_EQ(lines, std::vector<std::string>{"dulo_Fake: Can't get connection!\n"});
}

TEST(ScaledInteger, RangeIsCheckedBeforeTheConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t i32min = std::numeric_limits<int32_t>::min();
  const int64_t i32max = std::numeric_limits<int32_t>::max();
  const int64_t i64min = std::numeric_limits<int64_t>::min();
  const int64_t i64max = std::numeric_limits<int64_t>::max();
  struct Case {
    double value, scale;
    int64_t min, max;
    bool ok;
    int64_t want;
  };
  const Case cases[] = {
      {10.0, 64, i64min, i64max, true, 640},
      {-1.99, 64, i64min, i64max, true, -127},  // toward zero
      {0.999, 1, i64min, i64max, true, 0},
      {1000, 0.5, i32min, i32max, true, 500},
      {33554431.99, 64, i32min, i32max, true, 2147483647},
      {33554432.0, 64, i32min, i32max, false, 0},
      {-33554432.0, 64, i32min, i32max, true, i32min},
      {1e300, 64, i64min, i64max, false, 0},
      {-1.4411518807585587e17, 64, i64min, i64max, true, i64min},  // -2^57 * 64 = -2^63
      {1.4411518807585587e17, 64, i64min, i64max, false, 0},       // 2^63 does not fit
      {nan, 64, i64min, i64max, false, 0},
      {inf, 1, i64min, i64max, false, 0},
      {1.0, inf, i64min, i64max, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " x " << c.scale);
    int64_t out = 42;
    EXPECT_EQ(dulo_scaled_integer(c.value, c.scale, c.min, c.max, &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.want : 42);
  }
}

}  // namespace
