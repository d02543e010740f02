// Runs pose_print, message_print and stream_print as real programs against a
// server that this test drives itself (a tracker and two button devices on a
// free port), so that every report they print is known.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "logtools/test_live_server.h"
#include "core/log_format.h"
#include "core/redundancy.h"
#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::TempDir;
using dulo_test::program_path;
using dulo_test_server::TestServer;

using dulo_test::Outcome;
using dulo_test::run;

using dulo_test::count_of;

// ---- pose_print

const char kPosePrintUsage[] =
    "Usage:  %s [-lli logfile] [-llo logfile] [-rli logfile ] [-rlo logfile]\n"
    "           [-NIC ip] [-filterpos] [-quiet]\n"
    "           [-red num time] [-delay time] station_name\n"
    "  -notracker:  Don't print tracker reports\n"
    "  -lli:  log incoming messages locally in <logfile>\n"
    "  -llo:  log outgoing messages locally in <logfile>\n"
    "  -rli:  log incoming messages remotely in <logfile>\n"
    "  -rlo:  log outgoing messages remotely in <logfile>\n"
    "  -NIC:  use network interface with address <ip>\n"
    "  -filterpos:  log only Tracker Position messages\n"
    "  -quiet:  ignore DULO warnings\n"
    "  -red <num> <time>:  send every message <num>\n"
    "    times <time> seconds apart\n"
    "  -delay <time:  delay all messages received by <time>\n"
    "  station_name:  DULO name of data source to contact\n"
    "    one of:  <hostname>[:<portnum>]\n"
    "             file:<filename>\n";

// Builds the usage text the tests expect, with the program's path in place of the single %s.
std::string pose_print_usage() {
  std::string text = kPosePrintUsage;
  text.replace(text.find("%s"), 2, program_path("pose_print"));
  return text;
}

TEST(PosePrint, UsageWithoutArgumentsOrWithAMissingValue) {
  const Outcome none = run("pose_print", {});
  EXPECT_EQ(0, none.status);
  EXPECT_EQ(pose_print_usage(), none.err);
  EXPECT_EQ("", none.out);

  // Each case leaves an option without its value or gives a bad number; all must end with status
  // 255 and nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {"-lli"}, {"-llo"},          {"-rli"},           {"-rlo"},         {"-NIC"},
      {"-delay"}, {"-delay", "soon"}, {"-red", "3"}, {"-red", "x", "0.5", "host"},
      {"-red", "3", "y"}, {"station", "-lli"},
  };
  for (const auto &args : cases) {
    // The last argument labels which case failed.
    SCOPED_TRACE(args.back());
    const Outcome o = run("pose_print", args);
    EXPECT_EQ(255, o.status);
    EXPECT_EQ(pose_print_usage(), o.err);
    EXPECT_EQ("", o.out);
  }
}

TEST(PosePrint, NoConnectionEndsWithAMessage) {
  const Outcome o = run("pose_print", {"127.0.0.1:notaport"});
  EXPECT_EQ(255, o.status);
  EXPECT_NE(std::string::npos,
            o.err.find("pose_print: can't get a connection to 127.0.0.1:notaport.\n"))
      << o.err;
}

TEST(PosePrint, FileStationWithALogWarnsThatItDoesNotLog) {
  TempDir dir;
  const std::string station = "file:" + dir.file("none.dulo");
  Process p(program_path("pose_print"), {"-lli", dir.file("in.log"), station});
  EXPECT_TRUE(p.wait_for_output("Warning:  Reading from file, so not logging.\n", 10000, true))
      << p.err();
  // A find result of 0 means stderr begins with the opening line.
  EXPECT_EQ(0u, p.err().find("Opening file " + station + ".\n"));
  // Without a file to replay it either ends at once or runs until ^C.
  int status = p.wait(2000);
  // A result of -1 from wait means it is still running after two seconds, so it is sent ^C and
  // waited for again.
  if (status == -1 && p.signal(SIGINT)) status = p.wait(10000);
  EXPECT_TRUE(status == 0 || status == 255) << status;
}

// The part of pose_print's stderr between the start-up lines and the
// shut-down line: the tracker tokens.
std::string tokens_of(const std::string &err, const std::string &station) {
  const std::string head = "Connecting to host " + station + ".\nTracker's name is Tracker0@" +
                           station + ".\nButton's name is Button0@" + station +
                           ".\nButton 2's name is Button1@" + station + ".\n";
  EXPECT_EQ(0u, err.find(head)) << err;
  const size_t end = err.find("\nIn control-c handler.\n");
  EXPECT_NE(std::string::npos, end) << err;
  // Returns a sentinel so the caller's comparison fails instead of cutting stderr at a bad offset.
  if (err.find(head) != 0 || end == std::string::npos) return "<bad stderr>";
  return err.substr(head.size(), end - head.size());
}

TEST(PosePrint, MarksReportsPrintsEvery320thPoseAndEveryButton) {
  TestServer server;
  const std::string station = server.station();
  Process p(program_path("pose_print"), {station});
  // Three clients: the tracker and the two button devices.
  ASSERT_TRUE(server.wait_for_clients(3, 10000)) << p.err();

  // Velocity and acceleration of sensor 1, a press of button 2 on the second
  // button device and of button 0 on the first, then 320 positions.
  server.tracker->report_pose_velocity(1, {5, 0}, server.kPos, server.kQuat, 0.5);
  server.tracker->report_pose_acceleration(1, {5, 0}, server.kPos, server.kQuat, 0.5);
  server.button1->set_button(2, 1);
  // Waiting for each button line before the next press fixes the order B2, then B0, in the
  // expected output.
  ASSERT_TRUE(server.pump_until([&] { return p.out().find("B2 is 1\n") != std::string::npos; },
                                10000))
      << p.out();
  server.button0->set_button(0, 1);
  ASSERT_TRUE(server.pump_until([&] { return p.out().find("B0 is 1\n") != std::string::npos; },
                                10000))
      << p.out();
  // After these 320 positions, exactly one "Pos, sensor" line is expected.
  for (int i = 0; i < 320; i++) server.tracker->report_pose(0, {7, i}, server.kPos, server.kQuat);
  ASSERT_TRUE(server.pump_until(
      [&] { return p.out().find("Pos, sensor") != std::string::npos; }, 10000))
      << p.err();
  server.pump(100);
  ASSERT_TRUE(p.signal(SIGINT));
  ASSERT_EQ(0, p.wait(10000)) << p.err();

  EXPECT_EQ(
      "Tracker update: '.' = pos, '/' = vel, '~' = acc\n"
      "Button update: B<number> is <newstate>\n"
      "B2 is 1\nB0 is 1\n"
      "Pos, sensor 0 = 0.125, -2.500, 3.000  Quat =  0.00,  0.00,  0.60,  0.80\n",
      p.out());
  // Sensor 1's velocity and acceleration come first, then the 320 position tokens of sensor 0 in
  // 16 lines of 20 (16 * 20 = 320).
  std::string expected = "1/1~";
  for (int line = 0; line < 16; line++) {
    for (int k = 0; k < 20; k++) expected += "0.";
    expected += "\n";
  }
  EXPECT_EQ(expected, tokens_of(p.err(), station));
  for (const char *line :
       {"Knew local sender \"Tracker0\".\n", "Knew local sender \"Button0\".\n",
        "Knew local sender \"Button1\".\n", "Knew local type \"Tracker Pos/Quat\".\n",
        "Knew local type \"Button Change\".\n"}) {
    // Each name is reported exactly once.
    EXPECT_EQ(1u, count_of(p.err(), line)) << line;
  }
}

// The real server with a null tracker: every kind of report of both sensors
// is marked, and the station's names are listed at the end.
TEST(PosePrint, WatchesTheRealServer) {
  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"),
                 {"-f", dir.write("test.cfg", "dulo_Tracker_NULL Tracker0 2 100\n"),
                  std::to_string(port)});
  Process p(program_path("pose_print"), {"127.0.0.1:" + std::to_string(port)});
  // Every kind of mark for both sensors must appear before the server's health is checked.
  for (const char *token : {"0.", "1.", "0/", "1/", "0~", "1~"}) {
    EXPECT_TRUE(p.wait_for_output(token, 10000, true)) << token << "\n" << p.err();
  }
  ASSERT_TRUE(server.running()) << server.err();
  ASSERT_TRUE(p.signal(SIGINT));
  ASSERT_EQ(0, p.wait(10000)) << p.err();
  EXPECT_NE(std::string::npos, p.err().find("\nIn control-c handler.\n"));
  EXPECT_NE(std::string::npos, p.err().find("Knew local sender \"Tracker0\".\n"));
}

// -red: the request is made on every connection, the server sends every
// position twice, and each is still marked once.
TEST(PosePrint, RedundantTransmissionMarksEachReportOnce) {
  TestServer server;
  dulo_RedundantTransmission transmission(server.tracker->connection);
  const std::string station = server.station();
  Process p(program_path("pose_print"), {"-red", "2", "0.01", station});
  ASSERT_TRUE(server.wait_for_clients(3, 10000)) << p.err();
  // The client must have asked for redundant transmission before any report is sent.
  ASSERT_TRUE(server.pump_until([&] { return transmission.requests_taken() >= 1; }, 10000))
      << p.err();
  // The channel proves itself within a few probes; reports sent before it
  // is up travel on the stream, once.
  ASSERT_TRUE(server.pump_until(
      [&] { return dulo_low_latency_stats(server.tracker->connection).links_up == 1; }, 10000));
  // Pumping between reports lets each copy go out in turn.
  for (int i = 0; i < 320; i++) {
    server.tracker->report_pose(0, {7, i}, server.kPos, server.kQuat);
    server.pump(1);
  }
  ASSERT_TRUE(server.pump_until(
      [&] { return p.out().find("Pos, sensor") != std::string::npos; }, 10000))
      << p.err();
  server.pump(200);
  ASSERT_TRUE(p.signal(SIGINT));
  ASSERT_EQ(0, p.wait(10000)) << p.err();
  const dulo_Low_Latency_Stats sent = dulo_low_latency_stats(server.tracker->connection);
  // Every one of the 320 positions must have been sent as a copy.
  EXPECT_EQ(320u, sent.copies_sent);
  EXPECT_EQ(0, transmission.requests_without_channel());

  EXPECT_EQ(1u, count_of(p.err(), "pose_print got connection;  initializing redundant xmission.\n"))
      << p.err();
  const std::string tokens = tokens_of(p.err(), station);
  // 320 position marks for 320 reports means no duplicate was marked a second time.
  EXPECT_EQ(320u, count_of(tokens, "0.")) << tokens;
  EXPECT_EQ(1u, count_of(p.out(), "Pos, sensor 0 = 0.125, -2.500, 3.000")) << p.out();
  EXPECT_EQ(std::string::npos, p.err().find("not available")) << p.err();
}

// Against the server program: the line on connecting, reports marked, and
// no report logged twice (each position has a time stamp of its own).
TEST(PosePrint, RedundantTransmissionFromTheServerProgram) {
  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"),
                 {"-f", dir.write("test.cfg", "dulo_Tracker_NULL Tracker0 1 200\n"),
                  std::to_string(port)});
  const std::string log = dir.file("in.dulo");
  Process p(program_path("pose_print"),
            {"-red", "2", "0.01", "-lli", log, "-filterpos", "127.0.0.1:" + std::to_string(port)});
  EXPECT_TRUE(p.wait_for_output("pose_print got connection;  initializing redundant xmission.\n",
                                10000, true))
      << p.err();
  // Waits until acceleration and position marks are both being printed before letting it run for
  // another second.
  EXPECT_TRUE(p.wait_for_output("0~0.", 10000, true)) << p.err();
  dulo_SleepMsecs(1000);
  ASSERT_TRUE(server.running()) << server.err();
  ASSERT_TRUE(p.signal(SIGINT));
  ASSERT_EQ(0, p.wait(10000)) << p.err();
  // A -head of 0 replays the whole log.
  const Outcome o = run("stream_print", {"-i", log, "-head", "0"});
  ASSERT_EQ(0, o.status) << o.err;
  std::vector<std::string> stamps;
  // Collects the tail of each line from " timestamp " to its newline, so identical stamps compare
  // equal.
  for (size_t at = o.out.find(" timestamp "); at != std::string::npos;
       at = o.out.find(" timestamp ", at + 1)) {
    stamps.push_back(o.out.substr(at, o.out.find('\n', at) - at));
  }
  EXPECT_GT(stamps.size(), 100u) << o.out.substr(0, 2000);
  // The client's ping on connecting is answered with the latest pose, its
  // time stamp as it was: that one report may come again, among the first.
  // A copy that got through the duplicate filter would repeat many.
  std::map<std::string, int> seen;
  for (const std::string &s : stamps) ++seen[s];
  int repeated = 0;
  for (const auto &[stamp, times] : seen) {
    if (times == 1) continue;
    ++repeated;
    // A stamp seen twice is allowed only once, and only near the start of the log.
    EXPECT_EQ(2, times) << stamp;
    const size_t first = std::find(stamps.begin(), stamps.end(), stamp) - stamps.begin();
    EXPECT_LT(first, 3u) << "a report delivered twice:" << stamp << "\n" << o.out.substr(0, 4000);
  }
  EXPECT_LE(repeated, 1) << o.out.substr(0, 4000);
}

TEST(PosePrint, NoTrackerSilencesTrackerButNotButtons) {
  TestServer server;
  const std::string station = server.station();
  Process p(program_path("pose_print"), {"-notracker", station});
  ASSERT_TRUE(server.wait_for_clients(3, 10000)) << p.err();
  // None of these 330 positions or the velocity may produce a mark or a "Pos" line.
  for (int i = 0; i < 330; i++) server.tracker->report_pose(0, {7, i}, server.kPos, server.kQuat);
  server.tracker->report_pose_velocity(0, {8, 0}, server.kPos, server.kQuat, 0.5);
  server.button1->set_button(2, 1);
  ASSERT_TRUE(server.pump_until([&] { return p.out().find("B2 is 1\n") != std::string::npos; },
                                10000))
      << p.out();
  server.pump(100);
  ASSERT_TRUE(p.signal(SIGINT));
  ASSERT_EQ(0, p.wait(10000)) << p.err();
  EXPECT_EQ(
      "Tracker update: '.' = pos, '/' = vel, '~' = acc\n"
      "Button update: B<number> is <newstate>\n"
      "B2 is 1\n",
      p.out());
  EXPECT_EQ("", tokens_of(p.err(), station));
}

// ---- message_print

TEST(MessagePrint, UsageUnlessExactlyOneArgument) {
  const std::string usage = "Usage: " + program_path("message_print") +
                            " dulo_connection_name\n      (Note: file:filename can be connection "
                            "name)\n";
  // Both zero arguments and two arguments must give the usage and status 255.
  for (const auto &args : std::vector<std::vector<std::string>>{{}, {"a@b", "c@d"}}) {
    const Outcome o = run("message_print", args);
    EXPECT_EQ(255, o.status);
    EXPECT_EQ(usage, o.err);
    EXPECT_EQ("", o.out);
  }
}

TEST(MessagePrint, PrintsOneLinePerIncomingMessage) {
  TestServer server;
  TempDir dir;
  // Run in a directory of its own: the program keeps a scratch log in its
  // working directory.
  Process p("/bin/sh", {"-c", "cd '" + dir.path() + "' && exec '" + program_path("message_print") +
                                  "' Tracker0@" + server.station()});
  ASSERT_TRUE(server.wait_for_clients(0, 10000)) << p.err();
  server.tracker->report_pose(0, {1234, 5678}, server.kPos, server.kQuat);
  server.button0->set_button(3, 1);
  // The pose's time stamp of 1234 s and 5678 µs must come through in the printed line.
  const std::string pose_line =
      "Time: 1234:5678, Sender: Tracker0, Type Tracker Pos/Quat, Length 64\n";
  // The button message is sent after the pose, so waiting for its line also gives the pose time to
  // arrive.
  ASSERT_TRUE(server.pump_until(
      [&] { return p.out().find("Type Button Change, Length 8\n") != std::string::npos; }, 10000))
      << p.out() << p.err();
  EXPECT_EQ(1u, count_of(p.out(), pose_line)) << p.out();
  EXPECT_EQ(1u, count_of(p.out(), ", Sender: Button0, Type Button Change, Length 8\n"));
  // The filter keeps every message out of the scratch log, which is then
  // never created.
  ASSERT_TRUE(p.signal(SIGKILL));
  p.wait(10000);
  // A nonzero result from access means the scratch log does not exist.
  EXPECT_NE(0, access(dir.file("dulo_temp.deleteme").c_str(), F_OK));
}

// ---- stream_print

TEST(StreamPrint, BadArgumentsGiveTheUsageLines) {
  // The usage text is matched as printed, spelling included.
  const std::string usage = "Error: bad or incomlete arguments.\nusage: " +
                            program_path("stream_print") +
                            " -i in-streamfile [-head num-msgs-to-print]\n";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-i"},
      {"-i", "f.dulo", "-head"},
      {"-i", "f.dulo", "-head", "-1"},
      {"-i", "f.dulo", "-head", "two"},
      {"-i", "f.dulo", "-x", "1"},
      {"f.dulo", "-i"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.size());
    const Outcome o = run("stream_print", args);
    EXPECT_EQ(255, o.status);
    EXPECT_EQ(usage, o.err);
    EXPECT_EQ("", o.out);
  }
  // Without -i: no further output at all.
  const Outcome no_input = run("stream_print", {"-head", "3"});
  // 255 is the low eight bits of stream_print's exit status of -1.
  EXPECT_EQ(255, no_input.status);
  EXPECT_EQ("", no_input.out + no_input.err);
}

TEST(StreamPrint, ANameGivenWithDashIIsAlwaysAFile) {
  TestServer server;
  const std::string name = "Tracker0@" + server.station();
  const Outcome o = run("stream_print", {"-i", name});
  EXPECT_EQ(255, o.status);
  EXPECT_EQ("Device_name is file://" + name + "\ndevice to open:  file://" + name + "\n", o.out);
  server.pump(200);
  // The server must never have seen a peer.
  EXPECT_EQ(0, server.peers_seen());
}

// Records `messages` position reports of Tracker0 (time stamps 100 s, 101 s,
// ...) and, with `press`, one press of button 1 of Button0, with the logging
// program `program` and its arguments before the station.
void record_log(const std::vector<std::string> &args_before_station, int messages, bool press,
                const std::string &program = "device_logger",
                const std::vector<std::string> &args_after_station = {"Tracker0"}) {
  TestServer server;
  std::vector<std::string> args = args_before_station;
  args.push_back(server.station());
  args.insert(args.end(), args_after_station.begin(), args_after_station.end());
  Process logger(program_path(program), args);
  // Waits for the logger to connect, then pumps so it is settled before the first report.
  ASSERT_TRUE(server.wait_for_clients(1, 10000)) << logger.err();
  server.pump(200);
  for (int i = 0; i < messages; i++) {
    // Report i is stamped 100 + i seconds and 0 microseconds.
    server.tracker->report_pose(0, {100 + i, 0}, server.kPos, server.kQuat);
    server.pump(2);
  }
  if (press) server.button0->set_button(1, 1);
  server.pump(300);
  // ^C makes the logger close its log, and a clean exit is expected.
  ASSERT_TRUE(logger.signal(SIGINT));
  EXPECT_EQ(0, logger.wait(10000)) << logger.err();
}

TEST(StreamPrint, HeadPrintsExactlyThatManyMessages) {
  TempDir dir;
  const std::string log = dir.file("tracker.dulo");
  record_log({log}, 12, false);

  const Outcome all = run("stream_print", {"-i", log, "-head", "0"});
  ASSERT_EQ(0, all.status) << all.err;
  EXPECT_EQ(0u, all.out.find("Device_name is file://" + log + "\ndevice to open:  file://" + log +
                             "\nMsg 0 "))
      << all.out;
  EXPECT_EQ(12u, count_of(all.out, "\"Tracker Pos/Quat\" from \"Tracker0\""));
  // The positions in their order, each with its own time stamp.
  size_t at = 0;
  for (int i = 0; i < 12; i++) {
    at = all.out.find("\"Tracker Pos/Quat\" from \"Tracker0\" time ", at);
    ASSERT_NE(std::string::npos, at) << i;
    const size_t stamp = all.out.find(" timestamp ", at);
    // Stamps are printed as seconds.microseconds, so report 0 reads "100.0".
    EXPECT_EQ(" timestamp " + std::to_string(100 + i) + ".0\n",
              all.out.substr(stamp, all.out.find('\n', stamp) + 1 - stamp));
    at = stamp;
  }
  // The log may hold more messages than the 12 positions.
  const size_t total = count_of(all.out, "\nMsg ");
  ASSERT_GE(total, 12u);
  for (size_t head : {size_t{1}, size_t{5}, size_t{12}}) {
    SCOPED_TRACE(head);
    const Outcome o = run("stream_print", {"-i", log, "-head", std::to_string(head)});
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(head, count_of(o.out, "\nMsg "));
    // With head n, the last printed message is numbered n - 1.
    EXPECT_NE(std::string::npos, o.out.find("\nMsg " + std::to_string(head - 1) + " "));
  }
}

TEST(StreamPrint, AMissingFileIsNotAFileConnection) {
  TempDir dir;
  const Outcome o = run("stream_print", {"-i", dir.file("missing.dulo")});
  EXPECT_EQ(255, o.status);
  EXPECT_NE(std::string::npos, o.err.find("cannot read the log")) << o.err;
  EXPECT_NE(std::string::npos, o.err.find("Error: expected but didn't get file connection\n"));
}

// ---- pose_print's logs

// The messages of a log as stream_print lists them: "type from sender" each.
std::vector<std::string> messages_in(const std::string &log) {
  const Outcome o = run("stream_print", {"-i", log, "-head", "0"});
  EXPECT_EQ(0, o.status) << o.err;
  std::vector<std::string> out;
  for (size_t at = o.out.find("\nMsg "); at != std::string::npos; at = o.out.find("\nMsg ", at + 1)) {
    // Takes the text from the first quote up to " time", which is the quoted type and sender.
    const size_t from = o.out.find('"', at);
    const size_t to = o.out.find(" time ", from);
    out.push_back(o.out.substr(from, to - from));
  }
  return out;
}

TEST(PosePrint, FilterPosLogsOnlyTrackerPositions) {
  TempDir dir;
  const std::string filtered = dir.file("filtered.dulo");
  const std::string full = dir.file("full.dulo");
  // pose_print takes no device names after the station.
  record_log({"-lli", filtered, "-filterpos"}, 6, true, "pose_print", {});
  record_log({"-lli", full}, 6, true, "pose_print", {});
  const std::vector<std::string> kept = messages_in(filtered);
  EXPECT_EQ(6u, kept.size());
  for (const std::string &m : kept) EXPECT_EQ("\"Tracker Pos/Quat\" from \"Tracker0\"", m);
  const std::vector<std::string> all = messages_in(full);
  // Without -filterpos, the log keeps the button press next to the six positions.
  EXPECT_EQ(1, std::count(all.begin(), all.end(), "\"Button Change\" from \"Button0\""));
  EXPECT_EQ(6, std::count(all.begin(), all.end(), "\"Tracker Pos/Quat\" from \"Tracker0\""));
}

}  // namespace

TEST(StreamPrint, ReadsAsItGoesAndEndsOnADeviceThatNeverEnds) {
  // /dev/zero is no log: read block by block, it is found damaged at once
  // instead of being loaded without end.
  const Outcome o = run("stream_print", {"-i", "/dev/zero", "-head", "1"});
  // A damaged input still ends with status 0, and the damage is reported on stderr.
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_NE(o.err.find("is damaged"), std::string::npos) << o.err;
}
