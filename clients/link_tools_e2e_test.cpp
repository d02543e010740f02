// link_ping and clock_skew against servers in the test process: round-trip
// statistics, lost pings, a link that comes up late, clock windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"
#include "core/tracker.h"

namespace {

using dulo_clients_test::interrupt;
using dulo_clients_test::lines_with;
using dulo_test::Process;
using dulo_test::program_path;

// Each wait for a child's exit or output is bounded by kWait. kFastTime only scales the child's
// own clock: at 0.05, link_ping's 2000 ms warm-up passes in about 100 ms of real time.
const int kWait = 20000;  // ms
// Child programs run their waits (warm-up, time-outs, windows) at 1/20 speed.
const std::vector<std::string> kFastTime = {"DULO_TIME_SCALE=0.05"};

// Answers "Server, are you there?" from Tracker0 with "Server is here!",
// leaving the first `drop` pings unanswered.
struct PingAnswerer {
  // This is the server connection the answerer registers on and answers through. It is null until
  // attach.
  dulo_Connection *c = nullptr;
  dulo_int32 pong = -1;
  // This is the sender id of "Tracker0". Pings arrive addressed to it and pongs go out from it,
  // which matches the sender link_ping registers for its device name.
  dulo_int32 sender = -1;
  // This is the number of leading pings left unanswered. pings counts every ping seen, answered or
  // not.
  int drop = 0;
  int pings = 0;

  // Every test calls this before server.start(), so the registrations are in place before the
  // server runs.
  void attach(dulo_Connection *connection) {
    c = connection;
    sender = c->register_sender("Tracker0");
    pong = c->register_message_type("Server is here!");
    dulo_int32 ping = c->register_message_type("Server, are you there?");
    // Passing this as userdata lets the static handler reach the counters.
    c->register_handler(ping, handle_ping, this, sender);
  }
  static int handle_ping(void *userdata, dulo_HANDLERPARAM) {
    PingAnswerer *me = static_cast<PingAnswerer *>(userdata);
    // The count is incremented before the compare. With drop = 1, the first ping makes pings 1,
    // which is not above 1, so it is swallowed; the second makes it 2 and is answered.
    if (++me->pings <= me->drop) return 0;
    timeval now;
    gettimeofday(&now, nullptr);
    // The pong is only packed here, with no flush.
    me->c->pack_message(0, now, me->pong, me->sender, nullptr, dulo_CONNECTION_RELIABLE);
    return 0;
  }
};

// Checks a "Min = a, Max = b, Mean = c" line.
void expect_sane_statistics(const std::string &out) {
  // Only the first statistics line is checked, since each test interrupts link_ping once one
  // appears.
  std::vector<std::string> lines = lines_with(out, "Min = ");
  ASSERT_FALSE(lines.empty()) << out;
  double min = -1, max = -1, mean = -1;
  // The pattern mirrors link_ping's printf format. %lg reads back the values as rounded by %4.2g.
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "Min = %lg, Max = %lg, Mean = %lg", &min, &max, &mean), 3) << lines[0];
  EXPECT_GT(min, 0);
  EXPECT_LE(min, mean);
  EXPECT_LE(mean, max);
  // A maximum under 10000 also shows the reset maximum was replaced by real round trips.
  EXPECT_LT(max, 10000);
}

TEST(LinkPing, UsageWithoutADeviceName) {
  Process p(program_path("link_ping"), {});
  // Without a device name, link_ping exits with 1. Its usage line uses argv[0], which here is the
  // program path.
  EXPECT_EQ(p.wait(kWait), 1);
  EXPECT_EQ(p.err(), "Usage:  " + program_path("link_ping") + " device_name\n");
}

TEST(LinkPing, PrintsStatisticsEvery500Answers) {
  dulo_clients_test::ThreadedServer server;
  ASSERT_TRUE(server.ok());
  PingAnswerer answerer;
  answerer.attach(server.connection());
  server.start();

  // Time-outs at a quarter of their length: a loaded machine answers in time.
  Process p(program_path("link_ping"), {server.name("Tracker0")}, {"DULO_TIME_SCALE=0.25"});
  ASSERT_TRUE(p.wait_for_output("Min = ", kWait)) << p.err();
  EXPECT_EQ(interrupt(p), 0);
  expect_sane_statistics(p.out());
  // A statistics line needs 500 answers, so at least 500 pings reached the server. The counter is
  // read through server.with, like all server-side state once the server runs.
  EXPECT_GE(server.with([&] { return answerer.pings; }), 500);
  // An empty stderr means the link was up after the warm-up and no ping timed out.
  EXPECT_EQ(p.err(), "");
}

TEST(LinkPing, ALostPingIsSentAgain) {
  dulo_clients_test::ThreadedServer server;
  ASSERT_TRUE(server.ok());
  PingAnswerer answerer;
  // The first ping goes unanswered, so statistics appear only after link_ping's time-out sends it
  // again.
  answerer.drop = 1;
  answerer.attach(server.connection());
  server.start();

  Process p(program_path("link_ping"), {server.name("Tracker0")}, kFastTime);
  ASSERT_TRUE(p.wait_for_output("Min = ", kWait)) << p.err();
  EXPECT_EQ(interrupt(p), 0);
  // The message shows the unscaled 1000 ms, although the wait itself ran at 1/20 speed.
  EXPECT_NE(p.err().find("link_ping: no answer within 1000 ms; pinging again\n"), std::string::npos) << p.err();
  expect_sane_statistics(p.out());
}

TEST(LinkPing, WaitsForALinkThatComesUpLate) {
  // Nothing listens on this port yet, so link_ping starts against an absent server.
  const int port = dulo_test::free_port();
  Process p(program_path("link_ping"), {"Tracker0@localhost:" + std::to_string(port)}, kFastTime);
  // The server is created only after link_ping says it is waiting, so the late link is what gets
  // tested.
  ASSERT_TRUE(p.wait_for_output("link_ping: waiting for the connection to Tracker0@localhost:", kWait, true));

  // The server listens on the same port that link_ping was already given.
  dulo_clients_test::ThreadedServer server(port);
  ASSERT_TRUE(server.ok());
  PingAnswerer answerer;
  answerer.attach(server.connection());
  server.start();
  ASSERT_TRUE(p.wait_for_output("Min = ", kWait)) << p.err();
  EXPECT_EQ(interrupt(p), 0);
  expect_sane_statistics(p.out());
}

// This is what clock_skew prints after "Usage:  " and its argv[0].
const char kClockUsageTail[] =
    " server_to_use | LOCAL\n"
    "  server_to_use:  DULO name of device to connect to (eg: Tracker0@localhost)\n"
    "                  'LOCAL' means to launch a local server on a dedicated connection\n";

TEST(ClockSkew, UsageUnlessExactlyOneArgument) {
  // Both no arguments and two arguments get the usage text, and clock_skew exits 0 in both cases.
  const std::vector<std::vector<std::string>> cases = {{}, {"Tracker0@localhost", "LOCAL"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Process p(program_path("clock_skew"), args);
    EXPECT_EQ(p.wait(kWait), 0);
    EXPECT_EQ(p.err(), "Usage:  " + program_path("clock_skew") + kClockUsageTail);
  }
}

TEST(ClockSkew, PrintsRoundTripAndOffsetPerWindow) {
  dulo_clients_test::ThreadedServer server;
  ASSERT_TRUE(server.ok());
  // Adding a Tracker0 device gives clock_skew's pings an answerer, unlike the device-less server
  // in the Nobody test below.
  server.add(new dulo_Tracker_NULL("Tracker0", server.connection(), 1, 1.0));
  server.start();

  Process p(program_path("clock_skew"), {server.name("Tracker0")}, kFastTime);
  ASSERT_TRUE(p.wait_for_output("    Remote clock offset:", kWait)) << p.out() << p.err();
  EXPECT_EQ(interrupt(p), 0);

  const std::string out = p.out();
  // rfind with position 0 returns 0 only when the output starts with this greeting.
  EXPECT_EQ(out.rfind("Connecting to server " + server.name("Tracker0") + "\nPress ^C to exit.\n", 0), 0u) << out;
  int count = 0;
  std::vector<std::string> heads = lines_with(out, "Clock statistics for");
  ASSERT_FALSE(heads.empty());
  // This reads the number of responses counted in the first statistics window.
  ASSERT_EQ(std::sscanf(heads[0].c_str(), "dulo_Clock_Skew::mainloop(): Clock statistics for %d responses:", &count),
            1);
  EXPECT_GT(count, 0);
  double mean, min, max;
  std::string rtt = lines_with(out, "    Round-trip time:")[0];
  ASSERT_EQ(std::sscanf(rtt.c_str(), "    Round-trip time:     mean = %lg, min = %lg, max = %lg", &mean, &min, &max), 3);
  EXPECT_GE(min, 0);
  EXPECT_LE(min, mean);
  EXPECT_LE(mean, max);
  // The round trip stays under 1.0, in the same units as the offset.
  EXPECT_LT(max, 1.0);
  std::string offset = lines_with(out, "    Remote clock offset:")[0];
  ASSERT_EQ(std::sscanf(offset.c_str(), "    Remote clock offset: mean = %lg, min = %lg, max = %lg", &mean, &min, &max),
            3);
  // One host, one clock: the offset is within the round trip.
  EXPECT_LT(std::abs(mean), 0.05);
  // Only ordering is checked here, since the offset may be negative.
  EXPECT_LE(min, max);
}

TEST(ClockSkew, AWindowWithoutAnswersSaysSo) {
  // The server has no devices, so pings to "Nobody" get no answers.
  dulo_clients_test::ThreadedServer server;  // no device answers pings
  ASSERT_TRUE(server.ok());
  server.start();
  Process p(program_path("clock_skew"), {server.name("Nobody")}, kFastTime);
  ASSERT_TRUE(p.wait_for_output("dulo_Clock_Skew::mainloop(): Zero count in ping response!\n", kWait, true))
      << p.err();
  EXPECT_EQ(interrupt(p), 0);
  // A window without answers prints the zero-count message instead of statistics.
  EXPECT_EQ(p.out().find("Clock statistics"), std::string::npos);
}

}  // namespace
