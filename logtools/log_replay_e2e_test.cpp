// Logs written by the real server program and replayed by the real tools:
// the server's outgoing log (-lo) read by log_check and log_list_senders and
// replayed by device_print and stream_print, the same log behind a header
// added by log_add_header, and the logs a client asks the server to keep
// (pose_print -rlo), including the names the server must refuse.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/log_format.h"
#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::TempDir;
using dulo_test::program_path;
using dulo_test::read_file;

using dulo_test::Outcome;
using dulo_test::run;

using dulo_test::count_of;

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The real server in `dir` (its working directory, where remote logs go)
// with a null tracker of two sensors at 100 Hz, and `args` before the port.
std::unique_ptr<Process> start_server(const TempDir &dir, int port,
                                      const std::vector<std::string> &args) {
  const std::string cfg = dir.write("test.cfg", "dulo_Tracker_NULL Tracker0 2 100\n");
  std::string command = "cd '" + dir.path() + "' && exec '" + program_path("dulo") + "' -f '" +
                        cfg + "'";
  for (const std::string &a : args) command += " '" + a + "'";
  command += " " + std::to_string(port);
  return std::make_unique<Process>("/bin/sh", std::vector<std::string>{"-c", command});
}

class ServerLog : public ::testing::Test {
 protected:
  // A second or so of the server's outgoing log.
  void SetUp() override {
    const int port = dulo_test::free_port();
    auto server = start_server(dir, port, {"-lo", log});
    usleep(1500 * 1000);
    ASSERT_TRUE(server->running()) << server->err();
    ASSERT_TRUE(server->signal(SIGINT));
    ASSERT_EQ(0, server->wait(10000)) << server->err();
    bytes = read_file(log);
    ASSERT_TRUE(dulo_check_cookie(bytes.data(), bytes.size())) << bytes.size();
  }
  TempDir dir;
  const std::string log = dir.file("server.dulo");
  std::string bytes;
};

TEST_F(ServerLog, LogCheckSummarisesItAndTheWalkEndsCleanly) {
  const Outcome summary = run("log_check", {"-s", log});
  ASSERT_EQ(0, summary.status);
  EXPECT_EQ(0u, summary.out.find("First timestamp in file: ")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("\nLast timestamp in file: ")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("\nDuration: 1:")) << summary.out;
  // Two sensors at 100 Hz, each with position, velocity and acceleration:
  // about 600 records a second.
  const size_t eq = summary.out.find(" = ");
  ASSERT_NE(std::string::npos, eq) << summary.out;
  const double hz = std::stod(summary.out.substr(eq + 3));
  EXPECT_GT(hz, 400) << summary.out;
  EXPECT_LT(hz, 700) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("Hz\n")) << summary.out;
  EXPECT_EQ("EOF\n", run("log_list_senders", {log}).out);
  EXPECT_EQ("EOF\n", run("log_list_types", {log}).out);
}

TEST_F(ServerLog, DevicePrintReplaysIt) {
  Process p(program_path("device_print"), {"Tracker0@file://" + log});
  EXPECT_TRUE(p.wait_for_output("Tracker Tracker0@file://" + log + ", sensor 1:\n", 10000))
      << p.out() << p.err();
  EXPECT_TRUE(p.wait_for_output("Tracker Tracker0@file://" + log + ", sensor 0:\n", 10000));
  ASSERT_TRUE(p.signal(SIGINT));
  p.wait(10000);
  EXPECT_EQ(std::string::npos, p.err().find("damaged")) << p.err();
}

TEST_F(ServerLog, WithAHeaderAddedItStillReplays) {
  namespace lf = dulo::log_format;
  const Outcome plain = run("stream_print", {"-i", log, "-head", "0"});
  ASSERT_EQ(0, plain.status) << plain.err;
  const size_t poses = count_of(plain.out, "\"Tracker Pos/Quat\" from \"Tracker0\"");
  EXPECT_GT(poses, 150u);
  // Behind a second header, and without its own (the header tool's input
  // from a writer that wrote none): the same messages.
  const std::string headless = dir.write("headless.dulo", bytes.substr(dulo_cookie_size()));
  for (const std::string &input : {log, headless}) {
    SCOPED_TRACE(input);
    const std::string out = input + ".with_header";
    ASSERT_EQ(0, run("log_add_header", {input, out}).status);
    const Outcome replay = run("stream_print", {"-i", out, "-head", "0"});
    ASSERT_EQ(0, replay.status) << replay.err;
    EXPECT_EQ(poses, count_of(replay.out, "\"Tracker Pos/Quat\" from \"Tracker0\""));
    EXPECT_EQ(std::string::npos, replay.err.find("damaged")) << replay.err;
  }
}

TEST(RemoteLogs, TheServerKeepsAClientsLogInItsDirectoryOnly) {
  TempDir dir;
  TempDir other;
  const int port = dulo_test::free_port();
  auto server = start_server(dir, port, {});
  const std::string station = "127.0.0.1:" + std::to_string(port);
  usleep(300 * 1000);

  // A plain name is kept in the server's directory.
  Process kept(program_path("pose_print"), {"-rlo", "kept.dulo", station});
  EXPECT_TRUE(kept.wait_for_output("0.", 10000, true)) << kept.err();
  usleep(300 * 1000);
  ASSERT_TRUE(kept.signal(SIGINT));
  ASSERT_EQ(0, kept.wait(10000));
  EXPECT_EQ(std::string::npos, kept.err().find("refused")) << kept.err();

  // Names that would leave the directory, or reuse a file, are refused.
  const std::string outside = other.file("escaped.dulo");
  const std::string up = "../" + other.path().substr(other.path().rfind('/') + 1) + "/up.dulo";
  for (const std::string &name : {outside, up, std::string("kept.dulo")}) {
    SCOPED_TRACE(name);
    Process p(program_path("pose_print"), {"-rlo", name, station});
    EXPECT_TRUE(p.wait_for_output("refused to keep the log '" + name + "'", 10000, true))
        << p.err();
    ASSERT_TRUE(p.signal(SIGINT));
    p.wait(10000);
  }
  ASSERT_TRUE(server->signal(SIGINT));
  ASSERT_EQ(0, server->wait(10000));
  EXPECT_FALSE(exists(outside));
  EXPECT_FALSE(exists(other.file("up.dulo")));
  EXPECT_NE(std::string::npos, server->err().find("refused")) << server->err();

  const Outcome replay = run("stream_print", {"-i", dir.file("kept.dulo"), "-head", "0"});
  ASSERT_EQ(0, replay.status) << replay.err;
  EXPECT_GT(count_of(replay.out, "\"Tracker Pos/Quat\" from \"Tracker0\""), 10u);
}

}  // namespace
