// rate_print against the server program: rates near the configured ones, the
// shared analog window, the report interval and the argument handling.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"

namespace {

using dulo_clients_test::count_of;
using dulo_clients_test::interrupt;
using dulo_clients_test::lines_with;
using dulo_test::Process;
using dulo_test::program_path;

// Upper bound for each wait on a child process.
const int kWait = 20000;  // ms

TEST(RatePrintArguments, UsageWhenNothingToOpenOrAValueIsMissing) {
  // The cases are: no words at all, only switches, and a trailing --reportinterval with no value.
  // Each must print the usage and exit 0.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--nobutton", "-notracker"}, {"Tracker0@localhost", "--reportinterval"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Process p(program_path("rate_print"), args);
    EXPECT_EQ(p.wait(kWait), 0);
    const std::string err = p.err();
    // rfind(..., 0) == 0 checks that stderr begins with the usage head.
    EXPECT_EQ(err.rfind("Usage:  " + program_path("rate_print") +
                            " [--notracker] [--nobutton] [--noanalog] [--nodial]\n"
                            "           [--reportinterval n]\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("  deviceX:  DULO name of device to connect to (eg: Tracker0@"), std::string::npos);
    EXPECT_EQ(p.out(), "");
  }
}

TEST(RatePrintArguments, BadIntervalAndTooManyDevicesEndTheProgram) {
  // "0" and "-1" are below 1, and "two" and "1.5" are refused by the integer parser. The program's
  // -1 shows up as status 255.
  for (const char *value : {"0", "-1", "two", "1.5"}) {
    SCOPED_TRACE(value);
    Process p(program_path("rate_print"), {"--reportinterval", value, "Tracker0@localhost"});
    EXPECT_EQ(p.wait(kWait), 255);
    EXPECT_EQ(p.err(), "--reportinterval argument must be 1 or greater\n");
  }
  // 51 device names are more than the program takes.
  std::vector<std::string> many(51, "Tracker0@localhost");
  Process p(program_path("rate_print"), many);
  EXPECT_EQ(p.wait(kWait), 255);
  EXPECT_EQ(p.err(), "Too many devices!\n");
}

TEST(RatePrintArguments, OptionsAreReadAsTheTableSays) {
  // "--notracker" is not an option: it names a device. The switches hold for
  // the devices after them.
  Process p(program_path("rate_print"),
            {"--notracker", "-notracker", "A@localhost:1", "--nobutton", "--noanalog", "B@localhost:1"});
  // Port 1 has no server, yet both devices are opened and listed. Once the prompt appears,
  // interrupting must end with status 0.
  ASSERT_TRUE(p.wait_for_output("Press ^C to exit.\n", kWait));
  EXPECT_EQ(interrupt(p), 0);
  EXPECT_EQ(p.out(),
            "Opened --notracker as: Tracker Button Analog.\n"
            "Opened A@localhost:1 as: Button Analog.\n"
            "Opened B@localhost:1 as:.\n"
            "Press ^C to exit.\n");
}

// The numbers of the lines that contain `needle`, read with `format` (two
// doubles: rate and seconds).
std::vector<std::pair<double, double>> rates(const std::string &out, const std::string &needle,
                                             const char *format) {
  std::vector<std::pair<double, double>> got;
  for (const std::string &line : lines_with(out, needle)) {
    // The tail starts right after the needle. A velocity line also contains the one-tab needle,
    // but its tail fails the " Hz (" part of the position format, so sscanf returns 1 and the line
    // is skipped.
    std::string tail = line.substr(line.find(needle) + needle.size());
    double rate = 0, seconds = 0;
    // Lines that do not give two numbers are dropped quietly, so callers check the size of the
    // result.
    if (std::sscanf(tail.c_str(), format, &rate, &seconds) == 2) got.emplace_back(rate, seconds);
  }
  return got;
}

TEST(RatePrint, RatesAreNearTheConfiguredOnes) {
  dulo_clients_test::RealServer server(
      "dulo_Tracker_NULL Tracker0 2 60\n"
      "dulo_Analog_Example_Server Analog0 2 100\n"
      "dulo_Analog_Example_Server Analog1 2 50\n"
      "dulo_Button_Example_Server Button0 1 2\n");
  ASSERT_TRUE(server.ready()) << server.process().err();
  const std::vector<std::string> devices = {server.name("Tracker0"), server.name("Analog0"), server.name("Analog1"),
                                            server.name("Button0")};
  // Two clients run side by side against one server: one with the default one-second window and
  // one with two-second windows.
  Process every_second(program_path("rate_print"), devices);
  std::vector<std::string> slow_args = {"--reportinterval", "2"};
  slow_args.insert(slow_args.end(), devices.begin(), devices.end());
  Process every_two(program_path("rate_print"), slow_args);

  // Four one-second windows of sensor 1 (the first one starts late).
  const std::string pos1 = "Tracker " + server.name("Tracker0") + ", sensor 1:\t";
  // Polls every 25 ms for at most 400 rounds, about 10 s.
  for (int i = 0; i < 400 && rates(every_second.out(), pos1, "%lg Hz (%lg sec)").size() < 4; i++) {
    dulo_SleepMsecs(25);
  }
  // Waits until the slow client has closed at least one two-second analog window.
  ASSERT_TRUE(every_two.wait_for_output("Analog ", kWait));
  EXPECT_EQ(interrupt(every_second), 0);
  EXPECT_EQ(interrupt(every_two), 0);

  const std::string out = every_second.out();
  for (int sensor : {0, 1}) {
    SCOPED_TRACE(sensor);
    const std::string head = "Tracker " + server.name("Tracker0") + ", sensor " + std::to_string(sensor) + ":";
    auto pos = rates(out, head + "\t", "%lg Hz (%lg sec)");
    // Each position window must give 60 ± 12 Hz over 1 to 1.5 seconds.
    ASSERT_GE(pos.size(), 3u) << out;
    for (const auto &[rate, seconds] : pos) {
      EXPECT_NEAR(rate, 60, 12) << out;
      EXPECT_GE(seconds, 1.0);
      EXPECT_LT(seconds, 1.5);
    }
    // Velocity and acceleration: one line each per window.
    auto kinds = rates(out, head + "\t\t", "%lg messages per second averaged over %lg seconds");
    // Two kinds times at least three windows.
    EXPECT_GE(kinds.size(), 6u) << out;
    for (const auto &[rate, seconds] : kinds) EXPECT_NEAR(rate, 60, 12) << out;
  }
  // One window for both analog devices: about 100 + 50 reports a second. The
  // first window also holds the answers to the clients' pings.
  std::vector<std::string> analog_lines = lines_with(out, "Analog ");
  ASSERT_GE(analog_lines.size(), 3u) << out;
  std::vector<std::pair<double, double>> shared;
  for (const std::string &line : analog_lines) {
    // Only lines that begin with "Analog " are taken as rate lines.
    if (line.rfind("Analog ", 0) != 0) continue;
    double rate = 0, seconds = 0;
    size_t tabs = line.find(":\t\t");
    ASSERT_NE(tabs, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + tabs + 3, "%lg messages per second averaged over %lg seconds", &rate,
                          &seconds),
              2)
        << line;
    shared.emplace_back(rate, seconds);
  }
  // Index 0 is skipped because the first window also counts the ping answers.
  for (size_t i = 1; i < shared.size(); i++) EXPECT_NEAR(shared[i].first, 150, 30) << out;
  // Each rate line names one of the two analog devices, so their counts add up to the number of
  // lines.
  EXPECT_EQ(count_of(out, "Analog " + server.name("Analog0") + ":") +
                count_of(out, "Analog " + server.name("Analog1") + ":"),
            static_cast<int>(shared.size()));
  EXPECT_GE(count_of(out, "Button " + server.name("Button0") + ", number 0 was just "), 4) << out;

  // --reportinterval 2 averages over two seconds at least.
  for (const std::string &line : lines_with(every_two.out(), "averaged over")) {
    double seconds = 0;
    // 13 is the length of "averaged over", and %lg skips the space after it.
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("averaged over") + 13, "%lg", &seconds), 1) << line;
    EXPECT_GE(seconds, 2.0) << line;
  }
  for (const std::string &line : lines_with(every_two.out(), " Hz (")) {
    double seconds = 0;
    // 5 is the length of " Hz (".
    ASSERT_EQ(std::sscanf(line.c_str() + line.find(" Hz (") + 5, "%lg", &seconds), 1) << line;
    EXPECT_GE(seconds, 2.0) << line;
  }
}

}  // namespace
