// The example programs that need no fixed port: wrong command lines, the
// forwarder client against a real server, the rumble toggler against an
// analog-output device in this process, the clock check and the placeholder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/analog_output.h"
#include "core/connection.h"
#include "core/tracker.h"
#include "foundation/time_value.h"
#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

// Calls step about once a millisecond until done holds or ms milliseconds pass (5000 by default).
// It returns done() read once more, so a condition that turns true during the last step still
// counts as success.
bool pump_until(const std::function<bool()> &done, const std::function<void()> &step,
                int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    step();
    dulo_SleepMsecs(1);
  }
  return done();
}

// One refused command line: the program's name, its arguments, the exit status expected and the
// exact text expected on standard error.
struct CommandLineCase {
  const char *program;
  std::vector<std::string> args;
  int status;
  std::string err;  // "$0" stands for the program's path
};

TEST(ExampleCommandLines, WrongArgumentsAreRefused) {
  const std::vector<CommandLineCase> cases = {
      {"text_server", {}, 1, "Must pass a device name as the sole argument\n"},
      {"text_server", {"a", "b"}, 1, "Must pass a device name as the sole argument\n"},
      {"client_server_demo", {"extra"}, 255, "Usage: $0\n"},
      {"forward_client", {}, 0, "Usage:  $0 location\n"},
      {"rumble_test", {}, 0, "Usage:  $0 device\n"},
      {"freespace_test",
       {},
       255,
       "freespace_test: support for Freespace devices is not built in\n"},
  };
  for (const CommandLineCase &c : cases) {
    // Tags every failure inside this iteration with the program's name, so a failing case can be
    // told apart from the others.
    SCOPED_TRACE(c.program);
    const std::string path = program_path(c.program);
    Process p(path, c.args);
    EXPECT_EQ(p.wait(5000), c.status);
    // Only the first "$0" is replaced with the full path. For example, "Usage:  $0 location\n"
    // becomes "Usage:  " followed by the path and " location\n".
    std::string want = c.err;
    const size_t at = want.find("$0");
    if (at != std::string::npos) want.replace(at, 2, path);
    EXPECT_EQ(p.err(), want);
    // Every refused case also writes nothing to standard output.
    EXPECT_EQ(p.out(), "");
  }
}

// The server program on a free port with one tracker.
class Server {
 public:
  // The configuration names one NULL-driver tracker, Tracker0, and the process is started on the
  // free port picked here.
  Server() : port_(dulo_test::free_port()) {
    process_ = std::make_unique<Process>(
        program_path("dulo"),
        std::vector<std::string>{"-f", dir_.write("dulo.cfg", "dulo_Tracker_NULL Tracker0 1 100\n"),
                                 std::to_string(port_)});
  }
  int port() const { return port_; }
  Process &process() { return *process_; }

 private:
  // Declared before process_, so the directory exists when the constructor writes the
  // configuration. Members are destroyed in reverse order, so it outlives the process.
  dulo_test::TempDir dir_;
  int port_;
  std::unique_ptr<Process> process_;
};

TEST(ForwardClient, OpensAPortAndForwardsATrackerThere) {
  Server server;
  const std::string no_input;
  Process p(program_path("forward_client"), {"localhost:" + std::to_string(server.port())}, {},
            &no_input);
  ASSERT_TRUE(
      p.wait_for_output("Commands:\n  quit\n  open <port>\n  forward <port> \"<service "
                        "name>\" \"<message type>\"\n",
                        5000))
      << p.out() << p.err();
  // A second free port, which the forwarder is asked to open.
  const std::string port = std::to_string(dulo_test::free_port());
  // A name longer than its 80-byte field is refused, not cut.
  ASSERT_TRUE(p.write_stdin("forward " + port + " \"" + std::string(80, 's') +
                            "\" \"Tracker Pos/Quat\"\n"));
  // The port is opened before the good forward request is sent for it.
  ASSERT_TRUE(p.write_stdin("open " + port + "\n"));
  ASSERT_TRUE(p.write_stdin("forward " + port + " \"Tracker0\" \"Tracker Pos/Quat\"\n"));
  // Allows up to 10 s, since forward_client first waits for its link to the server.
  ASSERT_TRUE(
      p.wait_for_output("Forwarding Tracker Pos/Quat of Tracker0 on " + port + ".\n", 10000))
      << p.out() << p.err();
  // The refused 80-byte name prints no "Prefix len" line, because parse_quoted fails before either
  // print.
  EXPECT_EQ(p.out().find("Prefix len 80."), std::string::npos);
  EXPECT_NE(p.err().find("forward_client: the service name is longer than 79 characters\n"),
            std::string::npos)
      << p.err();
  // 8 is strlen("Tracker0") and 16 is strlen("Tracker Pos/Quat"). Seeing them straight after
  // "Opening" shows the refused request printed nothing to standard output.
  EXPECT_NE(p.out().find("Opening " + port + ".\nPrefix len 8.\nPrefix len 16.\n"),
            std::string::npos)
      << p.out();
  // Each line read is echoed on standard error.
  EXPECT_NE(p.err().find("Got:  >open " + port + "<\n"), std::string::npos) << p.err();

  // The forwarded poses reach a client of the new port.
  int poses = 0;
  // Connects to the newly forwarded port, not to the server's own port.
  dulo_Tracker_Remote remote(("Tracker0@localhost:" + port).c_str());
  // The count sits behind the userdata pointer, and each pose report adds one.
  remote.register_change_handler(&poses,
                                 [](void *u, const _dulo_TRACKERCB) { ++*static_cast<int *>(u); });
  EXPECT_TRUE(pump_until([&] { return poses > 0; }, [&] { remote.mainloop(); }))
      << server.process().err();

  // quit is the only way out that returns status 0.
  ASSERT_TRUE(p.write_stdin("quit\n"));
  EXPECT_EQ(p.wait(5000), 0);
}

// "hello" is not a command, so no connection wait happens. The next read then hits end of input,
// perror reports it, and the status stays 255.
TEST(ForwardClient, EndOfInputEndsWithStatus255) {
  const std::string input = "hello\n";
  Process p(program_path("forward_client"), {"localhost:" + std::to_string(dulo_test::free_port())},
            {}, &input);
  p.close_stdin();
  EXPECT_EQ(p.wait(5000), 255);
  EXPECT_NE(p.err().find("Got:  >hello<\n"), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("Could not read line"), std::string::npos) << p.err();
}

struct Outputs {
  std::vector<double> values;
};

// Keeps channel 0 of each report, in arrival order.
void on_output(void *userdata, const _dulo_ANALOGOUTPUTCB info) {
  static_cast<Outputs *>(userdata)->values.push_back(info.channel[0]);
}

TEST(RumbleTest, TurnsChannelZeroOnThenOffAndEndsOnInterrupt) {
  const int port = dulo_test::free_port();
  // The test itself serves the analog output that rumble_test drives.
  dulo_Connection *c = dulo_create_server_connection((":" + std::to_string(port)).c_str());
  Outputs seen;
  {
    dulo_Analog_Output_Callback_Server rumble("Rumble0", c, 1);
    rumble.register_change_handler(&seen, on_output);
    // Seconds go by twenty times faster for the program.
    Process p(program_path("rumble_test"), {"Rumble0@localhost:" + std::to_string(port)},
              {"DULO_TIME_SCALE=0.05"});
    // Three reports are enough to see on, off, then on again.
    ASSERT_TRUE(pump_until([&] { return seen.values.size() >= 3; },
                           [&] {
                             rumble.mainloop();
                             // Both the device and its connection are serviced on each step.
                             c->mainloop(nullptr);
                           },
                           10000))
        << p.err();
    EXPECT_EQ(seen.values[0], 1.0);
    EXPECT_EQ(seen.values[1], 0.0);
    EXPECT_EQ(seen.values[2], 1.0);
    EXPECT_EQ(p.out(), "Turing rumble on and off every two seconds\nPress ^C to exit.\n");
    // An interrupt ends the program with status 0.
    ASSERT_TRUE(p.signal(SIGINT));
    EXPECT_EQ(p.wait(5000), 0);
  }
  // Released only after the scope, so the device and the process are gone first.
  c->removeReference();
}

TEST(TimingTest, PrintsItsHeaderAndOnlyStepReports) {
  Process p(program_path("timing_test"), {});
  ASSERT_TRUE(
      p.wait_for_output("(should be no further output if things are working perfectly)\n", 5000));
  // Gives the program a second of checking; it should still be looping then.
  dulo_SleepMsecs(1000);
  EXPECT_TRUE(p.running());
  // The program is killed outright, so the checks below see only what it wrote before that.
  p.signal(SIGKILL);
  p.wait(5000);
  const std::string out = p.out();
  const std::string first = "Current time in seconds:microseconds = ";
  ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
  timeval now;
  gettimeofday(&now, nullptr);
  // strtol stops at the ':' and reads only the seconds. They must lie within 10 s of the test's
  // own clock.
  const long sec = std::strtol(out.c_str() + first.size(), nullptr, 10);
  EXPECT_NEAR(static_cast<double>(sec), static_cast<double>(now.tv_sec), 10.0);
  const std::string rest =
      "Checking for monotonicity and step size\n"
      " (should be no further output if things are working perfectly)\n";
  // at now points just past the first line.
  size_t at = out.find('\n') + 1;
  ASSERT_EQ(out.compare(at, rest.size(), rest), 0) << out;
  // Whatever follows reports a step.
  at += rest.size();
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    // For a last line without a newline, end is npos and substr takes the rest of the output.
    const std::string line = out.substr(at, end - at);
    EXPECT_TRUE(line.rfind("Skipped forward ", 0) == 0 || line.rfind("** Backwards ", 0) == 0)
        << line;
    // Stops after that last unterminated line, because end + 1 would wrap to 0.
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

}  // namespace
