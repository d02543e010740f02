// Auxiliary loggers: the four-name payload, and requests, answers and status
// requests between a client and a server over loopback and TCP.
#include "core/auxiliary_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be32;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Null and "" both go out as length 0, so the payload is 16 bytes of lengths plus 2 + 3 name
// bytes: 21.
TEST(AuxLoggerWire, NamesBytes) {
  char buf[dulo_AUXLOGGER_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_log_names(buf, "in", nullptr, "", "out");
  ASSERT_EQ(len, 16 + 5);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)),
            be32(2) + "in" + be32(0) + be32(0) + be32(3) + "out");
  std::string names[4];
  ASSERT_EQ(dulo_decode_log_names(buf, len, names), 0);
  EXPECT_EQ(names[0], "in");
  EXPECT_EQ(names[1], "");
  EXPECT_EQ(names[3], "out");
  const std::string too_long(dulo_AUXLOGGER_MAX_NAME + 1, 'x');
  // A name one byte over the limit is refused.
  EXPECT_EQ(dulo_encode_log_names(buf, too_long.c_str(), "", "", ""), -1);
}

TEST(AuxLoggerWire, DecoderRefusesMalformedNames) {
  const std::string empty4 = be32(0) + be32(0) + be32(0) + be32(0);
  struct Case {
    const char *what;
    std::string payload;
    bool ok;
  };
  // "three lengths" is 12 bytes with no room for the fourth length, "huge length" is 0xFFFFFFFF
  // and fails the limit, and "bytes left over" adds one byte after four valid empty names.
  const Case cases[] = {
      {"four empty", empty4, true},
      {"three lengths", empty4.substr(0, 12), false},
      {"length past the end", be32(5) + "ab" + be32(0) + be32(0) + be32(0), false},
      {"huge length", be32(-1) + be32(0) + be32(0) + be32(0), false},
      {"zero byte in a name", be32(2) + std::string("a\0", 2) + be32(0) + be32(0) + be32(0),
       false},
      {"bytes left over", empty4 + "x", false},
      {"empty", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ExactBytes bytes(c.payload);
    std::string names[4];
    EXPECT_EQ(dulo_decode_log_names(bytes.data(), bytes.len(), names) == 0, c.ok);
  }
}

// A logger that grants what is asked and remembers it.
class Granting : public dulo_Auxiliary_Logger_Server {
 public:
  using dulo_Auxiliary_Logger_Server::dulo_Auxiliary_Logger_Server;
  // The four names of the last request received.
  std::vector<std::string> asked;
  int status_requests = 0;
  int dropped_last = 0;

 protected:
  // Grants every request by echoing the requested names back as the response, so the client sees
  // exactly what it asked for.
  void handle_request_logging(const char *a, const char *b, const char *c,
                              const char *d) override {
    asked = {a, b, c, d};
    pack_log_message_of_type(logging_response_type, a, b, c, d);
  }
  void handle_request_logging_status() override {
    ++status_requests;
    // The status answer is "now", so the test can tell it apart from a request's answer.
    pack_log_message_of_type(logging_response_type, "now", "", "", "");
  }
  void handle_dropped_last_connection() override { ++dropped_last; }
};

// Global because on_report is registered with null userdata; each test clears it first.
std::vector<std::vector<std::string>> reports;
void on_report(void *, const _dulo_AUXLOGGERCB info) {
  reports.push_back({info.local_in, info.local_out, info.remote_in, info.remote_out});
}

class AuxLoggerLink : public ::testing::TestWithParam<Transport> {};

TEST_P(AuxLoggerLink, RequestsAreAnswered) {
  reports.clear();
  Bench bench(GetParam());
  Granting server("Logger0", bench.server());
  // Allocated with new so that it can be deleted in the middle of the test.
  auto *client =
      new dulo_Auxiliary_Logger_Remote(bench.client_name("Logger0").c_str(), bench.client_connection());
  ASSERT_EQ(client->register_change_handler(nullptr, on_report), 0);
  // Over TCP the request waits until the link is up.
  if (bench.tcp()) {
    ASSERT_TRUE(bench.run_until([&] { return client->connection->connected(); },
                                {&server, client}));
  }
  // Null and "" both arrive at the server as empty names.
  ASSERT_TRUE(client->send_logging_request("li", "", nullptr, "ro"));
  ASSERT_TRUE(bench.run_until([&] { return !reports.empty(); }, {&server, client}));
  EXPECT_EQ(server.asked, (std::vector<std::string>{"li", "", "", "ro"}));
  EXPECT_EQ(reports[0], (std::vector<std::string>{"li", "", "", "ro"}));
  ASSERT_TRUE(client->send_logging_status_request());
  ASSERT_TRUE(bench.run_until([&] { return reports.size() == 2; }, {&server, client}));
  EXPECT_EQ(server.status_requests, 1);
  EXPECT_EQ(reports[1][0], "now");
  delete client;
  // Only over TCP does the test expect deleting the client to reach the server's
  // dropped-last-connection hook.
  if (bench.tcp()) {
    EXPECT_TRUE(bench.run_until([&] { return server.dropped_last == 1; }, {&server}));
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, AuxLoggerLink, kTransports,
                         dulo_devtest::transport_param_name);

// Uses the base server: a raw request holding only a length of 9 with no bytes must be dropped
// without a reply, and a well-formed request gets the base's four empty names.
TEST(AuxLoggerServer, BaseRefusesAndMalformedRequestsAreDropped) {
  reports.clear();
  Bench bench(Transport::kLoopback);
  dulo_Auxiliary_Logger_Server server("Logger0", bench.server());
  dulo_Auxiliary_Logger_Remote client("Logger0@localhost", bench.server());
  client.register_change_handler(nullptr, on_report);
  ASSERT_EQ(dulo_devtest::pack_raw(bench.server(), "dulo_Auxiliary_Logger Logging_Request",
                                   "Logger0", be32(9)),
            0);
  ASSERT_TRUE(client.send_logging_request("a", "b", "c", "d"));
  ASSERT_TRUE(bench.run_until([&] { return !reports.empty(); }, {&server, &client}));
  // The extra passes show that no second answer follows.
  bench.run_for(20, {&server, &client});
  ASSERT_EQ(reports.size(), 1u) << "the malformed request drew no answer";
  EXPECT_EQ(reports[0], (std::vector<std::string>{"", "", "", ""}));
}

}  // namespace
