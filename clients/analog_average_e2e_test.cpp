// analog_average against an analog device served from the test process:
// running averages of a known signal and the summary at ^C.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/client_e2e_support.h"
#include "core/analog.h"

namespace {

using dulo_clients_test::interrupt;
using dulo_test::Process;
using dulo_test::program_path;

const int kWait = 10000;  // ms

TEST(AnalogAverageArguments, UsageUnlessExactlyOneDevice) {
  const std::vector<std::vector<std::string>> cases = {{}, {"Analog0@localhost", "Analog1@localhost"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Process p(program_path("analog_average"), args);
    EXPECT_EQ(p.wait(kWait), 0);
    EXPECT_EQ(p.err(), "Usage:  " + program_path("analog_average") + " device\n");
    EXPECT_EQ(p.out(), "");
  }
}

TEST(AnalogAverage, AveragesAKnownSignalAndSummarisesAtInterrupt) {
  dulo_clients_test::ThreadedServer server;
  ASSERT_TRUE(server.ok());
  // No channels yet: the answers to the client's pings carry no values, so
  // they show when the client is connected without adding to the statistics.
  dulo_Analog_Server *analog = server.add(new dulo_Analog_Server("Analog0", server.connection(), 0));
  server.start();

  Process p(program_path("analog_average"), {server.name("Analog0")});
  ASSERT_TRUE(p.wait_for_output("Averages:\n", kWait)) << p.out() << p.err();
  server.with([&] {
    analog->setNumChannels(1);
    for (double v : {1.0, 2.0, 6.0}) {
      analog->values[0] = v;
      analog->report();
    }
  });
  ASSERT_TRUE(p.wait_for_output("Averages:  3.00\n", kWait)) << p.out();
  // A second channel appears: it averages over its own reports only.
  server.with([&] {
    analog->setNumChannels(2);
    analog->values[0] = 4;
    analog->values[1] = 10;
    analog->report();
  });
  ASSERT_TRUE(p.wait_for_output("Averages:  3.25 10.00\n", kWait)) << p.out();
  EXPECT_EQ(interrupt(p), 0);

  const std::string out = p.out();
  EXPECT_NE(out.find("Averages:  1.00\nAverages:  1.50\nAverages:  3.00\nAverages:  3.25 10.00\n"),
            std::string::npos)
      << out;
  const std::string summary =
      "Min, mean, max values for each channel:\n"
      "Channel  0: 1, 3.25, 6\n"
      "Channel  1: 10, 10, 10\n";
  ASSERT_GE(out.size(), summary.size());
  EXPECT_EQ(out.substr(out.size() - summary.size()), summary) << out;
}

TEST(AnalogAverage, ADeviceThatNeverReportsGivesOnlyTheHeading) {
  // Nothing listens on this port.
  Process p(program_path("analog_average"), {"Analog0@localhost:" + std::to_string(dulo_test::free_port())});
  ASSERT_TRUE(p.wait_for_output("Press ^C to exit.\n", kWait));
  EXPECT_EQ(interrupt(p), 0);
  EXPECT_EQ(p.out(), "Press ^C to exit.\nMin, mean, max values for each channel:\n");
}

}  // namespace
