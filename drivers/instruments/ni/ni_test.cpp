// The National Instruments servers on a loopback connection: channel counts
// cut to 0 ... 128, requests clamped (with their texts and severities) or
// refused, the number-of-channels report for a new connection, the input
// reports' interval and stamps, and the output-only server's silence.
#include "drivers/instruments/ni/ni.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/device_registry.h"
#include "core/device_test_support.h"
#include "drivers/instruments/actuator_test_support.h"
#include "emulators/serial_driver_test.h"
#include "foundation/buffer.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_instrument_test::from_line;

// The exact diagnostic the combined server prints when it is built; the tests compare against it
// either whole or as a substring.
const char kNotice[] =
    "dulo_National_Instruments_Server: Support for NI not compiled in, edit dulo_Configure and "
    "recompile DULO\n";

// Runs the devices on the harness's loopback connection, with driver_pass called on each pass of
// the harness loop.
class NiTest : public dulo_test::DriverHarness {
 protected:
  // Driver clients are dropped before the devices are destroyed, and both devices go before the
  // harness's own teardown, while their connection still exists.
  void TearDown() override {
    drop_driver_clients();
    ni.reset();
    output.reset();
    DriverHarness::TearDown();
  }
  // Only the devices a test has made are run; either pointer may be null.
  void driver_pass() override {
    if (ni != nullptr) ni->mainloop();
    if (output != nullptr) output->mainloop();
  }
  // The positional arguments are first_flag true, first_int 1, second_int 2, second_flag false,
  // third_int 3 and last_flag false; the construction test checks the inverted flags and
  // third_integer against these.
  dulo_National_Instruments_Server *make(int in, int out, double interval, double min_v = -5,
                                         double max_v = 5) {
    // A second make replaces and destroys the previous device, so each test sees only the newest
    // NI0.
    ni = std::make_unique<dulo_National_Instruments_Server>(
        "NI0", connection(), "PCI-6052E", in, out, interval, true, 1, 2, false, 3, false, min_v,
        max_v);
    return ni.get();
  }
  void request(const char *type, const std::string &payload) {
    // Three passes give the message time to reach the handler and the handler's texts time to
    // reach the watcher.
    ASSERT_EQ(dulo_devtest::pack_raw(connection(), type, "NI0", payload), 0);
    run_passes(3);
  }
  void change(int channel, double value) {
    // The payload is 16 bytes: a big-endian channel, four bytes of zero padding, and a big-endian
    // double.
    request("Analog Output Change Request", be32(channel) + be32(0) + be64(value));
  }
  // `count` as sent; by default the number of values.
  void change_all(const std::vector<double> &values, int count = INT_MIN) {
    // INT_MIN marks "not given", so a test can send a count that differs from the number of
    // values, whether negative or too large.
    std::string payload = be32(count == INT_MIN ? static_cast<int>(values.size()) : count) + be32(0);
    for (double v : values) payload += be64(v);
    request("Analog Output Change Channels", payload);
  }
  // The severity of the only text equal to `text`; -1 when there is none,
  // -2 when there are several.
  int severity(const dulo_test::DeviceRecords &r, const std::string &text) const {
    // Returns -2 as soon as a second match appears, so a text sent twice is caught rather than
    // matching the first one.
    int found = -1;
    for (const _dulo_TEXTCB &t : r.texts) {
      if (text == t.text) found = found == -1 ? t.severity : -2;
    }
    return found;
  }

  // Each test fills one or both of these; an empty pointer is skipped by driver_pass and TearDown.
  std::unique_ptr<dulo_National_Instruments_Server> ni;
  std::unique_ptr<dulo_Analog_Output_Server_NI> output;
};

// Each case is one configuration line; made says whether a device should come out of it.
TEST_F(NiTest, ConfigurationLinesAreChecked) {
  struct Case {
    std::vector<std::string> words;
    bool made;
  };
  // N2 is still made although its counts are out of range, because the constructor cuts them. N3
  // lacks max_voltage. N5's integer is one past INT16_MAX.
  const Case cases[] = {
      {{"dulo_National_Instruments_Server", "N1", "PCI-6052E", "8", "2", "0.5", "1", "0", "0",
        "0", "0", "1", "-10", "10"},
       true},
      {{"dulo_National_Instruments_Server", "N2", "b", "-3", "500", "0", "0", "1", "2", "1", "3",
        "0", "0", "5"},
       true},
      {{"dulo_National_Instruments_Server", "N3", "b", "8", "2", "0.5", "1", "0", "0", "0", "0",
        "1", "-10"},
       false},
      {{"dulo_Analog_Output_Server_NI", "N4", "PCI-6713", "7", "1", "-10", "10"}, true},
      {{"dulo_Analog_Output_Server_NI", "N5", "b", "32768", "1", "-10", "10"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[1]);
    std::string error;
    // The device is deleted at the end of each case, so the next line can reuse the connection.
    dulo_BaseClass *d = from_line(connection(), c.words, &error);
    EXPECT_EQ(d != nullptr, c.made) << error;
    delete d;
  }
}

TEST_F(NiTest, ConstructionSaysThereIsNoBoardAndCutsCounts) {
  struct Case {
    int in, out;
    int channels, outputs;
  };
  // Each case is in, out, then the expected channel_count and output_count: below zero gives 0,
  // above the maximum gives 128, and in-range values are kept.
  const Case cases[] = {{-3, -3, 0, 0}, {500, 500, 128, 128}, {8, 2, 8, 2}, {128, 0, 128, 0}};
  for (const Case &c : cases) {
    diagnostics().clear();
    dulo_National_Instruments_Server *d = make(c.in, c.out, 1.0);
    EXPECT_EQ(d->channel_count, c.channels) << c.in;
    EXPECT_EQ(d->output_count, c.outputs) << c.out;
    EXPECT_EQ(diagnostics().text(), kNotice);
  }
  // make passes first_flag true and last_flag false, so the inverted fields are 0 and 1.
  dulo_National_Instruments_Server *d = make(2, 2, 1.0);
  EXPECT_EQ(d->marker, -1);
  EXPECT_EQ(d->first_flag_inverted, 0);  // first flag true
  EXPECT_EQ(d->last_flag_inverted, 1);   // last flag false
  EXPECT_EQ(d->third_integer, 3);
  d->setNumInChannels(-1);
  d->setNumOutChannels(1000);
  EXPECT_EQ(d->channel_count, 0);
  EXPECT_EQ(d->output_count, 128);

  diagnostics().clear();
  // With a null connection, the constructor prints both the notice and the connection warning.
  dulo_National_Instruments_Server alone("NI9", nullptr, "b", 1, 1, 1, true, 0, 0, true, 0, true,
                                         0, 1);
  EXPECT_TRUE(diagnostics().contains(kNotice));
  EXPECT_TRUE(diagnostics().contains("dulo_National_Instruments_Server: Can't get connection!\n"));
  // True because send_count returns true when there is no connection.
  EXPECT_TRUE(alone.report_num_channels());  // nothing to send it on
}

// The tests expect severity 1 for a clamping warning and 2 for a refusal.
TEST_F(NiTest, ChangeRequestsAreClampedOrRefused) {
  dulo_National_Instruments_Server *d = make(1, 4, 1.0, -5, 5);
  auto &seen = watch("NI0", dulo_test::kTextRecords);
  const double nan = std::numeric_limits<double>::quiet_NaN();

  change(1, 2.5);
  EXPECT_EQ(d->output_values[1], 2.5);
  // Channel 2 is active because make gave 4 outputs, so only the value is clamped.
  change(2, 7);
  EXPECT_EQ(severity(seen, "Error:  (handle_request_message): voltage 7 is too high.  Clamping "
                           "to 5."),
            1);
  EXPECT_EQ(d->output_values[2], 5.0);
  change(3, -9.5);
  EXPECT_EQ(severity(seen, "Error:  (handle_request_message): voltage -9.5 is too low.  Clamping "
                           "to -5."),
            1);
  EXPECT_EQ(d->output_values[3], -5.0);

  // Refused: nothing stored.
  struct Refused {
    // The cases are one channel past the last active channel, a negative channel, and NaN; none
    // may store a value.
    int channel;
    double value;
    const char *text;
  } refused[] = {
      {4, 1, "Error:  (handle_request_message):  channel 4 is not active.  Squelching."},
      {-1, 1, "Error:  (handle_request_message):  channel -1 is not active.  Squelching."},
      {0, nan, "Error:  (handle_request_message):  voltage nan for channel 0 is not a number.  "
               "Squelching."},
  };
  for (const Refused &r : refused) {
    change(r.channel, r.value);
    EXPECT_EQ(severity(seen, r.text), 2) << r.text;
  }
  // Nine bytes are the channel, the padding and one byte of the double, which is too short for the
  // decoder.
  request("Analog Output Change Request", be32(0) + be32(0) + "\x40");
  EXPECT_EQ(severity(seen, "Error:  (handle_request_message):  request of 9 bytes is too short.  "
                           "Squelching."),
            2);
  // Channel 0 still holds 0 after the NaN and short requests, which shows both were refused
  // without storing.
  EXPECT_EQ(d->output_values[0], 0.0);
}

// With the bounds reversed, both clamps run in turn: 3 is raised to 5, and 5 is then cut to 1.
TEST_F(NiTest, MinimumAboveMaximumDrawsBothTextsAndEndsAtTheMaximum) {
  dulo_National_Instruments_Server *d = make(1, 1, 1.0, 5, 1);
  auto &seen = watch("NI0", dulo_test::kTextRecords);
  change(0, 3);
  EXPECT_EQ(severity(seen, "Error:  (handle_request_message): voltage 3 is too low.  Clamping to "
                           "5."),
            1);
  EXPECT_EQ(severity(seen, "Error:  (handle_request_message): voltage 5 is too high.  Clamping "
                           "to 1."),
            1);
  EXPECT_EQ(d->output_values[0], 1.0);
}

TEST_F(NiTest, ChangeChannelsRequestsAreCutClampedOrRefused) {
  // Two outputs with bounds 0 ... 10, so a third value is beyond output_count, and 20 is above the
  // upper bound.
  dulo_National_Instruments_Server *d = make(1, 2, 1.0, 0, 10);
  auto &seen = watch("NI0", dulo_test::kTextRecords);
  // More values than outputs: the text, then the first two stored.
  change_all({1, 20, 3});
  EXPECT_EQ(severity(seen, "Error:  (handle_request_channels_message):  channels above 2 not "
                           "active; bad request up to channel 3.  Squelching."),
            2);
  EXPECT_EQ(severity(seen, "Error:  (handle_request_messages): voltage 20 is too high.  Clamping "
                           "to 10."),
            1);
  EXPECT_EQ(d->output_values[0], 1.0);
  EXPECT_EQ(d->output_values[1], 10.0);
  EXPECT_EQ(d->output_values[2], 0.0);

  // A negative count with no values is refused by the count check, not by the decoder.
  change_all({}, -4);
  EXPECT_EQ(severity(seen, "Error:  (handle_request_channels_message):  invalid channel -4.  "
                           "Squelching."),
            2);
  // A payload shorter than its count: nothing stored.
  change_all({4}, 2);
  // 16 bytes are the count, the padding and one value, one value short of the count of 2.
  EXPECT_EQ(severity(seen, "Error:  (handle_request_channels_message):  request of 16 bytes is "
                           "shorter than its count.  Squelching."),
            2);
  EXPECT_EQ(d->output_values[0], 1.0);
  // A value that is not a number leaves its channel alone.
  change_all({std::numeric_limits<double>::infinity(), 2});
  // infinity is refused like NaN, and the 2 after it still reaches channel 1.
  EXPECT_EQ(severity(seen, "Error:  (handle_request_messages):  voltage inf for channel 0 is not "
                           "a number.  Squelching."),
            2);
  EXPECT_EQ(d->output_values[0], 1.0);
  EXPECT_EQ(d->output_values[1], 2.0);
}

// Records the number-of-channels reports of NI0.
struct CountReports {
  // Records the length of every report, and the decoded count only when the length is 4, so a
  // wrong length shows up in lengths without misreading the buffer.
  static int handle(void *userdata, dulo_HANDLERPARAM p) {
    auto *self = static_cast<CountReports *>(userdata);
    self->lengths.push_back(p.payload_len);
    if (p.payload_len == 4) {
      const char *cursor = p.buffer;
      dulo_int32 n = 0;
      dulo_unbuffer(&cursor, &n);
      self->counts.push_back(n);
    }
    return 0;
  }
  std::vector<int> lengths;
  std::vector<int> counts;
};

// Each got-connection notice should draw exactly one 4-byte report of the output count, 6.
TEST_F(NiTest, EveryNewConnectionIsToldTheNumberOfOutputs) {
  make(1, 6, 1.0);
  CountReports reports;
  dulo_Connection *c = connection();
  const dulo_int32 type = c->register_message_type("Analog Output Num Channels");
  // The handler is bound to NI0's sender, so it sees only this device's reports.
  ASSERT_EQ(c->register_handler(type, CountReports::handle, &reports, c->register_sender("NI0")),
            0);
  for (int i = 0; i < 2; ++i) {
    // The notice comes from another sender; the device's handler accepts any sender.
    ASSERT_EQ(dulo_devtest::pack_raw(c, "dulo_Connection_Got_Connection", "somebody", ""), 0);
    run_passes(2);
  }
  EXPECT_EQ(reports.lengths, (std::vector<int>{4, 4}));
  EXPECT_EQ(reports.counts, (std::vector<int>{6, 6}));
  // The handler is removed before reports goes out of scope, so no later message reaches a dead
  // object.
  c->unregister_handler(type, CountReports::handle, &reports, c->register_sender("NI0"));
}

// With an interval of 1 s over 3.5 s, reports come at about 0, 1, 2 and 3 s; the first comes at
// once because no report has been made yet.
TEST_F(NiTest, InputsAreReportedAtTheIntervalStampedWhenSent) {
  make(3, 1, 1.0);
  auto &seen = watch("NI0", dulo_test::kAnalogRecords);
  seen.clear();
  const timeval start = dulo_deadline_now();
  // The loop runs on the deadline clock that mainloop also reads.
  run_until([&] { return dulo_TimevalDurationSeconds(dulo_deadline_now(), start) > 3.5; });
  // At most one a second: three or four in 3.5 s.
  EXPECT_GE(seen.analogs.size(), 3u);
  EXPECT_LE(seen.analogs.size(), 4u);
  for (const _dulo_ANALOGCB &a : seen.analogs) {
    EXPECT_EQ(a.channel_count, 3);
    // A stamp of over a billion seconds shows that gettimeofday filled it, rather than the zero
    // time passed to report.
    EXPECT_GT(a.report_time.tv_sec, 1000000000L);  // a real time, not zero
  }
  if (seen.analogs.size() >= 2) {
    EXPECT_TRUE(dulo_TimevalGreater(seen.analogs[1].report_time, seen.analogs[0].report_time));
  }

  // With an interval of 0, every pass reports.
  make(2, 1, 0);
  seen.clear();
  // An interval of 0 makes the elapsed time always reach it; the test asks for at least 9 reports
  // from 10 passes.
  run_passes(10);
  EXPECT_GE(seen.analogs.size(), 9u);
}

// The output-only server's constructor registers no handlers, so a request sent over the
// connection is never seen.
TEST_F(NiTest, OutputOnlyServerTakesNoRequests) {
  diagnostics().clear();
  output = std::make_unique<dulo_Analog_Output_Server_NI>("NI0", connection(), "PCI-6713", 7,
                                                          true, -10, 10);
  EXPECT_EQ(diagnostics().text(),
            "dulo_Analog_Output_Server_NI: Support for NI not compiled in, edit dulo_Configure "
            "and recompile\n");
  EXPECT_EQ(output->marker, -1);
  EXPECT_EQ(output->integer, 7);
  output->setNumChannels(4);
  EXPECT_EQ(output->output_count, 4);
  output->setNumChannels(-2);
  EXPECT_EQ(output->output_count, 0);
  output->setNumChannels(4);
  auto &seen = watch("NI0", dulo_test::kTextRecords);
  // The value would be clamped if a handler ran; the empty texts and the untouched 0 show none
  // did.
  change(0, 20);
  EXPECT_TRUE(seen.texts.empty());
  EXPECT_EQ(output->output_values[0], 0.0);
  // Its handlers, called directly, behave like the combined server's.
  const std::string payload = be32(0) + be32(0) + be64(20);
  // A handler parameter built by hand, holding only the payload and a time, as the handler reads
  // them.
  dulo_HANDLERPARAM p{};
  p.payload_len = static_cast<dulo_int32>(payload.size());
  p.buffer = payload.data();
  gettimeofday(&p.msg_time, nullptr);
  // Called directly, the handler clamps 20 to 10 through the same change_one as the combined
  // server.
  dulo_Analog_Output_Server_NI::handle_request_message(output.get(), p);
  // The passes deliver the warning text to the watcher; the stored value was already set by the
  // direct call.
  run_passes(2);
  EXPECT_EQ(output->output_values[0], 10.0);
  EXPECT_EQ(severity(seen, "Error:  (handle_request_message): voltage 20 is too high.  Clamping "
                           "to 10."),
            1);
}

}  // namespace
