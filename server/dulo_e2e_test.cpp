// The server program as a child process: serving a configuration, its
// command line, its ways of ending and the exit status of each.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/connection.h"
#include "core/dial.h"
#include "core/tracker.h"
#include "foundation/time_value.h"
#include "server/forwarder.h"
#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::TempDir;

const char kTrackerConfig[] =
    "# test configuration\n"
    "dulo_Tracker_NULL Tracker0 2 100\n";

// Exactly what shutDown prints under -v. The second line joins two messages, because the first one
// is printed without a newline.
const char kShutdownLines[] =
    "Deleting forwarder server\n"
    "Deleting generic server object...Deleting connection\n"
    "Deleted server and connection, Exiting.\n";

// at_origin stays true only if every coordinate of every report is zero.
struct Seen {
  int reports = 0;
  bool sensor0 = false;
  bool sensor1 = false;
  bool at_origin = true;
};

void on_pose(void *userdata, const _dulo_TRACKERCB info) {
  Seen *seen = static_cast<Seen *>(userdata);
  ++seen->reports;
  if (info.sensor_index == 0) seen->sensor0 = true;
  if (info.sensor_index == 1) seen->sensor1 = true;
  for (double p : info.position) {
    if (p != 0.0) seen->at_origin = false;
  }
}

// A tracker client of Tracker0 on `port` that runs until it has seen reports
// of both sensors, or `timeout_ms` passes.
class TrackerClient {
 public:
  explicit TrackerClient(int port, const char *host = "127.0.0.1")
      : name_("Tracker0@" + std::string(host) + ":" + std::to_string(port)),
        remote_(new dulo_Tracker_Remote(name_.c_str())) {
    remote_->register_change_handler(&seen_, on_pose);
  }
  ~TrackerClient() { close(); }
  // Polls every 5 ms. The timeout counts only the sleeps, not the time spent in mainloop.
  bool run_until_both_sensors(int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
      remote_->mainloop();
      if (seen_.sensor0 && seen_.sensor1) return true;
      dulo_SleepMsecs(5);
    }
    return false;
  }
  // Drops the client and its connection.
  void close() {
    // Sets the pointer to null after deleting, so the destructor can call close again after an
    // explicit close.
    delete remote_;
    remote_ = nullptr;
  }
  const Seen &seen() const { return seen_; }

 private:
  std::string name_;
  Seen seen_;
  dulo_Tracker_Remote *remote_;
};

// A server on a free port with `config`, and extra arguments before the port.
struct Server {
  // dir is declared before port and cfg, so it exists when cfg writes the file. The options go
  // first, then the extras, then the port as the last word.
  Server(const std::string &config, std::vector<std::string> args = {})
      : port(dulo_test::free_port()), cfg(dir.write("test.cfg", config)) {
    args.insert(args.begin(), {"-f", cfg});
    args.push_back(std::to_string(port));
    // The server process starts as soon as the object is built.
    process = std::make_unique<Process>(dulo_test::program_path("dulo"), args);
  }
  TempDir dir;
  int port;
  std::string cfg;
  std::unique_ptr<Process> process;
};

TEST(DuloServer, ServesTheConfiguredTrackerToAClient) {
  Server server(kTrackerConfig);
  TrackerClient client(server.port);
  ASSERT_TRUE(client.run_until_both_sensors(10000)) << server.process->err();
  EXPECT_TRUE(client.seen().at_origin);
  EXPECT_TRUE(server.process->running());
}

// Under -v, stdout must report the built tracker with its file and line, and end with the shutdown
// lines.
TEST(DuloServer, SigintEndsInOrderWithStatusZero) {
  Server server(kTrackerConfig, {"-v"});
  TrackerClient client(server.port);
  ASSERT_TRUE(client.run_until_both_sensors(10000)) << server.process->err();
  ASSERT_TRUE(server.process->signal(SIGINT));
  EXPECT_EQ(server.process->wait(10000), 0);
  const std::string out = server.process->out();
  EXPECT_NE(out.find("Built dulo_Tracker_NULL Tracker0 (" + server.cfg + ":2)\n"), std::string::npos)
      << out;
  // sizeof counts the terminating null, so one is taken off.
  ASSERT_GE(out.size(), sizeof kShutdownLines - 1);
  EXPECT_EQ(out.substr(out.size() - (sizeof kShutdownLines - 1)), kShutdownLines) << out;
}

// Without -v the server prints nothing to stdout from start to end.
TEST(DuloServer, SigtermEndsWithStatusZeroAndQuietWithoutVerbose) {
  Server server(kTrackerConfig);
  TrackerClient client(server.port);
  ASSERT_TRUE(client.run_until_both_sensors(10000));
  ASSERT_TRUE(server.process->signal(SIGTERM));
  EXPECT_EQ(server.process->wait(10000), 0);
  EXPECT_EQ(server.process->out(), "");
}

// With -q and two clients, only the departure of both ends the server; wait(500) returning -1
// shows it is still running after the first leaves.
TEST(DuloServer, QuitOptionEndsWhenTheLastClientLeaves) {
  Server server(kTrackerConfig, {"-q", "-v"});
  TrackerClient first(server.port);
  TrackerClient second(server.port);
  ASSERT_TRUE(first.run_until_both_sensors(10000));
  ASSERT_TRUE(second.run_until_both_sensors(10000));
  first.close();
  // One client is still there: the server stays.
  EXPECT_EQ(server.process->wait(500), -1);
  second.close();
  EXPECT_EQ(server.process->wait(10000), 0) << server.process->err();
  EXPECT_NE(server.process->out().find(kShutdownLines), std::string::npos);
}

TEST(DuloServer, WithoutQuitOptionOutlivesItsClients) {
  Server server(kTrackerConfig);
  {
    TrackerClient client(server.port);
    ASSERT_TRUE(client.run_until_both_sensors(10000));
  }
  EXPECT_EQ(server.process->wait(500), -1);
}

// The port is taken by a listening socket first, so the server cannot open its connection and must
// exit with status 1, before building any device.
TEST(DuloServer, TakenPortEndsWithStatusOneAndSaysWhy) {
  const int port = dulo_test::free_port();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  TempDir dir;
  Process p(dulo_test::program_path("dulo"),
            {"-f", dir.write("t.cfg", kTrackerConfig), std::to_string(port)});
  EXPECT_EQ(p.wait(10000), 1);
  EXPECT_NE(p.err().find("Could not open server connection on :" + std::to_string(port) +
                         ", exiting\n"),
            std::string::npos)
      << p.err();
  EXPECT_NE(p.err().find("in use"), std::string::npos) << p.err();
  close(fd);
}

TEST(DuloServer, BrokenConfigurationEndsWithStatusOneAndNamesTheLine) {
  Server server("dulo_Tracker_NULL Tracker0 2 100\ndulo_Tracker_NULL Tracker1 x 100\n");
  EXPECT_EQ(server.process->wait(10000), 1);
  const std::string err = server.process->err();
  EXPECT_NE(err.find(server.cfg +
                     ":2: dulo_Tracker_NULL: argument 3 (sensors): expected an integer, found "
                     "\"x\"\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Could not start generic server, exiting\n"), std::string::npos);
}

// A serial driver's baud rate is checked with the file: a rate the serial
// line does not take is a fault of its line, not a reset failing for ever.
TEST(DuloServer, BaudRateTheSerialLineRefusesIsAFaultOfItsLine) {
  const char kExpected[] =
      "argument 4 (baud): expected a baud rate (300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 "
      "or 115200), found ";
  const struct {
    const char *line;
    std::string fault;
  } cases[] = {
      {"dulo_Tracker_Fastrak Tracker0 /dev/null 19201 0 1 \"Y\" 0\n",
       std::string(":2: dulo_Tracker_Fastrak: ") + kExpected + "\"19201\"\n"},
      {"dulo_CerealBox Box0 /dev/null 0 4 4 0\n",
       std::string(":2: dulo_CerealBox: ") + kExpected + "\"0\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Server server(std::string("dulo_Tracker_NULL Tracker1 1 100\n") + c.line);
    EXPECT_EQ(server.process->wait(10000), 1);
    EXPECT_NE(server.process->err().find(server.cfg + c.fault), std::string::npos)
        << server.process->err();
  }
}

TEST(DuloServer, MissingConfigurationFileEndsWithStatusOne) {
  TempDir dir;
  Process p(dulo_test::program_path("dulo"),
            {"-f", dir.file("none.cfg"), std::to_string(dulo_test::free_port())});
  EXPECT_EQ(p.wait(10000), 1);
  EXPECT_NE(p.err().find(dir.file("none.cfg") +
                         ": cannot read the configuration file: No such file or directory"),
            std::string::npos)
      << p.err();
}

TEST(DuloServer, WarnOptionSkipsTheBadLineAndServesTheRest) {
  Server server("dulo_Foo Broken 1\ndulo_Tracker_NULL Tracker0 2 100\n", {"-warn"});
  TrackerClient client(server.port);
  ASSERT_TRUE(client.run_until_both_sensors(10000)) << server.process->err();
  EXPECT_NE(server.process->err().find(server.cfg + ":1: unknown device class dulo_Foo\n"),
            std::string::npos);
}

TEST(DuloServer, ForwardsATrackerToAnotherPortOnRequest) {
  Server server(kTrackerConfig);
  TrackerClient direct(server.port);
  ASSERT_TRUE(direct.run_until_both_sensors(10000)) << server.process->err();

  // A connection to the server's forwarder service on its own port.
  dulo_Connection *c = dulo_get_connection_by_name(
      ("Forward@127.0.0.1:" + std::to_string(server.port)).c_str());
  ASSERT_NE(c, nullptr);
  std::vector<int> results;
  {
    dulo_Forwarder_Controller controller(c);
    controller.register_reply_handler(&results, [](void *u, const dulo_FORWARDERREPLYCB info) {
      static_cast<std::vector<int> *>(u)->push_back(info.result);
    });
    const int fport = dulo_test::free_port();
    // Two requests, opening a port and then forwarding Tracker0's pose messages to it, give two
    // replies, each expected to be 0.
    controller.requestPortOpen(fport);
    controller.requestForwarding(fport, "Tracker0", "Tracker Pos/Quat");
    for (int waited = 0; waited < 10000 && results.size() < 2; waited += 5) {
      controller.mainloop();
      dulo_SleepMsecs(5);
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0})) << server.process->err();
    TrackerClient forwarded(fport);
    EXPECT_TRUE(forwarded.run_until_both_sensors(10000)) << server.process->err();
  }
  // Releases the reference that dulo_get_connection_by_name returned.
  c->removeReference();
}

// The configuration at the top of the source tree: every device moves.
struct Live {
  std::vector<int> button_states;  // of button 0, in order
  double dial_change = 0;
  int dial_reports = 0;
  int analog_channels = 0;
  std::vector<double> analog_channel1;  // the ramp, in report order
};

// Runs the configuration from the source tree. It checks that the button toggles, that each dial
// report carries a change of 0.05, and that analog channel 1 ramps within -1 to 1 across 4
// channels.
TEST(DuloServer, TheDefaultConfigurationServesLiveDevices) {
  const int port = dulo_test::free_port();
  Process p(dulo_test::program_path("dulo"),
            {"-f", dulo_test::source_path("dulo.cfg"), std::to_string(port)});
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  TrackerClient tracker(port);
  ASSERT_TRUE(tracker.run_until_both_sensors(10000)) << p.err();

  Live live;
  dulo_Button_Remote button(("Button0" + at).c_str());
  button.register_change_handler(&live, [](void *u, const _dulo_BUTTONCB info) {
    if (info.button_index == 0) static_cast<Live *>(u)->button_states.push_back(info.pressed);
  });
  dulo_Dial_Remote dial(("Dial0" + at).c_str());
  dial.register_change_handler(&live, [](void *u, const _dulo_DIALCB info) {
    Live *l = static_cast<Live *>(u);
    if (info.dial_index == 1) l->dial_change = info.change;
    ++l->dial_reports;
  });
  dulo_Analog_Remote analog(("Analog0" + at).c_str());
  analog.register_change_handler(&live, [](void *u, const _dulo_ANALOGCB info) {
    Live *l = static_cast<Live *>(u);
    l->analog_channels = info.channel_count;
    l->analog_channel1.push_back(info.values[1]);
  });
  // All three remotes are polled until button 0 has changed state three times or ten seconds pass.
  for (int waited = 0; waited < 10000 && live.button_states.size() < 3; waited += 5) {
    button.mainloop();
    dial.mainloop();
    analog.mainloop();
    dulo_SleepMsecs(5);
  }
  ASSERT_GE(live.button_states.size(), 3u);
  EXPECT_NE(live.button_states[0], live.button_states[1]);
  EXPECT_NE(live.button_states[1], live.button_states[2]);
  EXPECT_GE(live.dial_reports, 4);
  EXPECT_DOUBLE_EQ(live.dial_change, 0.05);  // half a turn a second, 10 reports a second
  EXPECT_EQ(live.analog_channels, 4);
  ASSERT_GE(live.analog_channel1.size(), 10u);
  EXPECT_NE(live.analog_channel1.front(), live.analog_channel1.back());
  for (double v : live.analog_channel1) {
    EXPECT_GE(v, -1.0);
    EXPECT_LE(v, 1.0);
  }
  EXPECT_TRUE(p.running());
}

// ---- the command line

const std::vector<std::string> kUsageLines = {
    " [-f filename] [-warn] [-v] [port] [-q]\n",
    "       [-millisleep n]\n",
    "       [-NIC name] [-li filename] [-lo filename]\n",
    "       -f: Full path to config file (default dulo.cfg).\n",
    "       -millisleep: Sleep n milliseconds each loop cycle\n",
    "                    (if no option is specified, the Windows architecture\n",
    "                     will free the rest of its time slice on each loop\n",
    "                     but leave the processes available to be run immediately;\n",
    "                     a 1ms sleep is the default on all other architectures).\n",
    "                    -millisleep 0 is recommended when using this server and\n",
    "                     a client on the same uniprocessor CPU Win32 PC.\n",
    "                    -millisleep -1 will cause the server process to use the\n",
    "                     whole CPU on any uniprocessor machine.\n",
    "       -warn: Only warn on errors (default is to bail).\n",
    "       -v: Verbose.\n",
    "       -q: Quit when last connection is dropped.\n",
    "       -NIC: Use NIC with given IP address or DNS name.\n",
    "       -li: Log incoming messages to given filename.\n",
    "       -lo: Log outgoing messages to given filename.\n",
    "       -flush: Flush logs to disk after every mainloop().\n",
    "       [-remotelogdir dir] [-noremotelogs] [-remotelogmax MiB]\n",
    "       [-remotelogcount n] [-maxclients n] [-maxperaddress n]\n",
    "       [-outputbudget MiB] [-noudp]\n",
    "       -remotelogdir: Write the logs clients ask for into dir\n",
    "                      (default: the directory dulo starts in).\n",
    "       -noremotelogs: Refuse every client's request for logs.\n",
    "       -remotelogmax: Most MiB one client's log may hold (default 128).\n",
    "       -remotelogcount: Most client logs kept in one run (default 32).\n",
    "       -maxclients: Most clients at once (default 256).\n",
    "       -maxperaddress: Most clients at once from one address (default 32).\n",
    "       -outputbudget: Most MiB waiting for all clients together\n",
    "                      (default 256); past it the clients with the most\n",
    "                      waiting are dropped first.\n",
    "       -noudp: Send every report over TCP (offer clients no UDP channel).\n",
};

TEST(DuloCommandLine, PrintsTheUsageTextAndEndsWithStatusZero) {
  const std::string program = dulo_test::program_path("dulo");
  // Usage prints argv[0], which is the full program path here.
  std::string usage = "Usage: " + program;
  for (const std::string &line : kUsageLines) usage += line;
  // Each case is a bad command line: an unknown option, a second port, ports 0 and 70000, trailing
  // junk, a sign, an option missing its value, or an out-of-range count. Each one must give the
  // usage text and status 0.
  const std::vector<std::vector<std::string>> cases = {
      {"-x"},           {"4500", "4501"}, {"0"},          {"70000"},      {"abc"},
      {"12ab"},         {"-5"},           {"-f"},         {"-millisleep"}, {"-NIC"},
      {"-li"},          {"-lo"},          {"-v", "-f"},   {"4500", "-x"},
      {"-remotelogdir"}, {"-maxclients", "0"}, {"-maxperaddress", "x"}, {"-outputbudget", "-1"},
      {"-remotelogmax", "1M"}, {"-remotelogcount"},
  };
  for (const auto &args : cases) {
    std::string joined;
    for (const auto &a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    Process p(program, args);
    EXPECT_EQ(p.wait(10000), 0);
    EXPECT_EQ(p.err(), usage);
  }
}

// With -v the server says where it listens once its devices are built and it
// takes clients; without -v it says nothing.
TEST(DuloCommandLine, VerboseSaysWhereItListensOnceReady) {
  // Each case gives the arguments and the ready line expected, with %d filled by the server's
  // port.
  const struct {
    std::vector<std::string> args;
    std::string line;  // "" when nothing is said
  } cases[] = {
      {{"-v"}, "Ready, listening on port %d (all interfaces).\n"},
      {{"-v", "-NIC", "127.0.0.1"}, "Ready, listening on port %d (interface 127.0.0.1).\n"},
      {{}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Server server(kTrackerConfig, c.args);
    char expected[128];
    std::snprintf(expected, sizeof expected, c.line.c_str(), server.port);
    // With no -v, the test waits until a client has been served before checking that no ready line
    // was printed.
    if (c.line.empty()) {
      TrackerClient client(server.port);
      ASSERT_TRUE(client.run_until_both_sensors(10000)) << server.process->err();
      EXPECT_EQ(server.process->out().find("Ready"), std::string::npos) << server.process->out();
      continue;
    }
    // Once the ready line appears, a new client must be served at once.
    ASSERT_TRUE(server.process->wait_for_output(expected, 10000)) << server.process->out();
    // Ready means ready: a client is served at once.
    TrackerClient client(server.port);
    EXPECT_TRUE(client.run_until_both_sensors(10000)) << server.process->err();
  }
}

// Each case places -v before or after an option. Only the messages of options after -v are
// printed, because each is printed while its option is parsed.
TEST(DuloCommandLine, InterfaceAndLogLinesOnlyAfterVerbose) {
  TempDir logs;
  const std::string in = logs.file("in.log");
  const std::string out = logs.file("out.log");
  const std::string nic_line = "Listening on network interface card 127.0.0.1.\n";
  const std::string in_line = "Incoming logfile name " + in + ".\n";
  const std::string out_line = "Outgoing logfile name " + out + ".\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> printed;
    std::vector<std::string> not_printed;
  };
  const std::vector<Case> cases = {
      {{"-v", "-NIC", "127.0.0.1"}, {nic_line}, {}},
      {{"-NIC", "127.0.0.1", "-v"}, {}, {nic_line}},
      {{"-li", in, "-v", "-lo", out}, {out_line}, {in_line}},
      {{"-v", "-li", in, "-lo", out}, {in_line, out_line}, {}},
  };
  for (const Case &c : cases) {
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Server server(kTrackerConfig, c.args);
    TrackerClient client(server.port);
    ASSERT_TRUE(client.run_until_both_sensors(10000)) << server.process->err();
    ASSERT_TRUE(server.process->signal(SIGINT));
    EXPECT_EQ(server.process->wait(10000), 0);
    const std::string printed = server.process->out();
    for (const auto &line : c.printed) EXPECT_NE(printed.find(line), std::string::npos) << printed;
    for (const auto &line : c.not_printed) EXPECT_EQ(printed.find(line), std::string::npos) << printed;
  }
}

TEST(DuloCommandLine, ListensOnlyOnTheGivenInterface) {
  Server server(kTrackerConfig, {"-NIC", "127.0.0.2"});
  TrackerClient there(server.port, "127.0.0.2");
  ASSERT_TRUE(there.run_until_both_sensors(10000)) << server.process->err();
  TrackerClient elsewhere(server.port, "127.0.0.1");
  EXPECT_FALSE(elsewhere.run_until_both_sensors(300));
}

// No waiting, a negative value, a 20 ms pass and log flushing after each pass must all still serve
// a client.
TEST(DuloCommandLine, LoopSettingsStillServe) {
  const std::vector<std::vector<std::string>> cases = {
      {"-millisleep", "0"}, {"-millisleep", "-1"}, {"-millisleep", "20"}, {"-flush"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(args.back());
    Server server(kTrackerConfig, args);
    TrackerClient client(server.port);
    ASSERT_TRUE(client.run_until_both_sensors(10000)) << server.process->err();
  }
}

}  // namespace
