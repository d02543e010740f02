// Runs pose_print, message_print and stream_print as real programs against a
// server that this test drives itself (a tracker and two button devices on a
// free port), so that every report they print is known.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "logtools/test_live_server.h"
#include "core/log_format.h"
#include "emulators/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::TempDir;
using dulo_test::program_path;
using dulo_test_server::TestServer;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::string &program, const std::vector<std::string> &args) {
  Process p(program_path(program), args);
  const int status = p.wait(20000);
  return {status, p.out(), p.err()};
}

size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// What the core says while it cannot write logs or replay them.
bool logging_unsupported(const std::string &err) {
  return err.find("logging to files is not supported yet") != std::string::npos;
}
bool replay_unsupported(const std::string &err) {
  return err.find("file connections are not supported yet") != std::string::npos;
}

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

  const std::vector<std::vector<std::string>> cases = {
      {"-lli"}, {"-llo"},          {"-rli"},           {"-rlo"},         {"-NIC"},
      {"-delay"}, {"-delay", "soon"}, {"-red", "3"}, {"-red", "x", "0.5", "host"},
      {"-red", "3", "y"}, {"station", "-lli"},
  };
  for (const auto &args : cases) {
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
  EXPECT_EQ(0u, p.err().find("Opening file " + station + ".\n"));
  // Without a file to replay it either ends at once or runs until ^C.
  int status = p.wait(2000);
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
  if (err.find(head) != 0 || end == std::string::npos) return "<bad stderr>";
  return err.substr(head.size(), end - head.size());
}

TEST(PosePrint, MarksReportsPrintsEvery320thPoseAndEveryButton) {
  TestServer server;
  const std::string station = server.station();
  Process p(program_path("pose_print"), {station});
  ASSERT_TRUE(server.wait_for_clients(3, 10000)) << p.err();

  // Velocity and acceleration of sensor 1, a press of button 2 on the second
  // button device and of button 0 on the first, then 320 positions.
  server.tracker->report_pose_velocity(1, {5, 0}, server.kPos, server.kQuat, 0.5);
  server.tracker->report_pose_acceleration(1, {5, 0}, server.kPos, server.kQuat, 0.5);
  server.button1->set_button(2, 1);
  ASSERT_TRUE(server.pump_until([&] { return p.out().find("B2 is 1\n") != std::string::npos; },
                                10000))
      << p.out();
  server.button0->set_button(0, 1);
  ASSERT_TRUE(server.pump_until([&] { return p.out().find("B0 is 1\n") != std::string::npos; },
                                10000))
      << p.out();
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
  for (const char *token : {"0.", "1.", "0/", "1/", "0~", "1~"}) {
    EXPECT_TRUE(p.wait_for_output(token, 10000, true)) << token << "\n" << p.err();
  }
  ASSERT_TRUE(server.running()) << server.err();
  ASSERT_TRUE(p.signal(SIGINT));
  ASSERT_EQ(0, p.wait(10000)) << p.err();
  EXPECT_NE(std::string::npos, p.err().find("\nIn control-c handler.\n"));
  EXPECT_NE(std::string::npos, p.err().find("Knew local sender \"Tracker0\".\n"));
}

TEST(PosePrint, NoTrackerSilencesTrackerButNotButtons) {
  TestServer server;
  const std::string station = server.station();
  Process p(program_path("pose_print"), {"-notracker", station});
  ASSERT_TRUE(server.wait_for_clients(3, 10000)) << p.err();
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
  if (logging_unsupported(p.err())) {
    GTEST_SKIP() << "the connection does not log yet, so it calls no log filter";
  }
  server.tracker->report_pose(0, {1234, 5678}, server.kPos, server.kQuat);
  server.button0->set_button(3, 1);
  const std::string pose_line =
      "Time: 1234:5678, Sender: Tracker0, Type Tracker Pos/Quat, Length 64\n";
  ASSERT_TRUE(server.pump_until(
      [&] { return p.out().find("Type Button Change, Length 8\n") != std::string::npos; }, 10000))
      << p.out() << p.err();
  EXPECT_EQ(1u, count_of(p.out(), pose_line)) << p.out();
  EXPECT_EQ(1u, count_of(p.out(), ", Sender: Button0, Type Button Change, Length 8\n"));
  // The filter keeps every message out of the scratch log: no record there
  // has the payload of a pose (64 bytes) or a button change (8 bytes).
  ASSERT_TRUE(p.signal(SIGKILL));
  p.wait(10000);
  namespace lf = dulo::log_format;
  const std::string scratch = dulo_test::read_file(dir.file("dulo_temp.deleteme"));
  for (size_t at = 0; scratch.size() - at >= lf::kRecordHeaderSize;) {
    const lf::RecordHeader h =
        lf::decode_record_header(reinterpret_cast<const uint8_t *>(scratch.data() + at));
    EXPECT_NE(64, h.payload_length);
    EXPECT_NE(8, h.payload_length);
    if (h.payload_length < 0) break;
    at += lf::kRecordHeaderSize + static_cast<size_t>(h.payload_length);
    if (at > scratch.size()) break;
  }
}

// ---- stream_print

TEST(StreamPrint, BadArgumentsGiveTheUsageLines) {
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
  EXPECT_EQ(0, server.peers_seen());
}

// Records `messages` position reports of Tracker0 with device_logger into
// `log`. Returns false (and says why in *why) when the core cannot log yet.
bool record_log(const std::string &log, int messages, std::string *why) {
  TestServer server;
  Process logger(program_path("device_logger"), {log, server.station(), "Tracker0"});
  EXPECT_TRUE(server.wait_for_clients(1, 10000)) << logger.err();
  server.pump(200);
  for (int i = 0; i < messages; i++) {
    server.tracker->report_pose(0, {100 + i, 0}, server.kPos, server.kQuat);
    server.pump(2);
  }
  server.pump(300);
  logger.signal(SIGINT);
  EXPECT_EQ(0, logger.wait(10000));
  if (logging_unsupported(logger.err())) {
    *why = "the connection does not write logs yet";
    return false;
  }
  return true;
}

TEST(StreamPrint, HeadPrintsExactlyThatManyMessages) {
  TempDir dir;
  const std::string log = dir.file("tracker.dulo");
  std::string why;
  if (!record_log(log, 12, &why)) GTEST_SKIP() << why;

  const Outcome all = run("stream_print", {"-i", log, "-head", "0"});
  if (all.status != 0 && replay_unsupported(all.err)) {
    GTEST_SKIP() << "the core does not replay log files yet";
  }
  ASSERT_EQ(0, all.status) << all.err;
  EXPECT_EQ(12u, count_of(all.out, "\"Tracker Pos/Quat\" from \"Tracker0\""));
  const size_t total = count_of(all.out, "\nMsg ");
  for (size_t head : {size_t{1}, size_t{5}, size_t{12}}) {
    SCOPED_TRACE(head);
    const Outcome o = run("stream_print", {"-i", log, "-head", std::to_string(head)});
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(std::min(head, total), count_of(o.out, "\nMsg "));
    EXPECT_NE(std::string::npos, o.out.find("\nMsg " + std::to_string(head - 1) + " "));
  }
}

}  // namespace
