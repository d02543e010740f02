// dialbox_client end to end: with no set-up it starts this build's server
// on port 4501 with the shipped configuration, prints the box's changes,
// ends after 21 button changes, and the server it started ends with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"

namespace {

using dulo_clients_test::lines_with;
using dulo_clients_test::wait_listening;

const int kPort = 4501;

TEST(DialboxClient, RunsItsOwnServerAndEndsAfterTwentyOneButtonChanges) {
  ASSERT_FALSE(wait_listening(kPort, 1)) << "something else listens on port 4501";
  const dulo_test::Outcome o = dulo_test::run("dialbox_client", {}, 60000);
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  const std::vector<std::string> head = lines_with(o.out, "");
  ASSERT_GE(head.size(), 2u);
  EXPECT_EQ(head[0], "Connecting to sgi button/dial box:");
  EXPECT_EQ(head[1].rfind("sgibox0@x-dulosh://", 0), 0u) << head[1];
  EXPECT_NE(head[1].find(",-q,4501,>/dev/null"), std::string::npos) << head[1];

  // Every change is to the other state: released, pressed, released, ...
  const std::vector<std::string> buttons = lines_with(o.out, "button #");
  ASSERT_EQ(buttons.size(), 21u) << o.out;
  for (size_t i = 0; i < buttons.size(); ++i) {
    int index = -1, state = -1;
    ASSERT_EQ(std::sscanf(buttons[i].c_str(), "button #%d is in state %d", &index, &state), 2);
    EXPECT_EQ(state, i % 2 == 0 ? 1 : 0) << buttons[i];
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 32);
  }
  // The dials (analog channels 0-7) move by themselves.
  const std::vector<std::string> dials = lines_with(o.out, "dial #");
  EXPECT_FALSE(dials.empty()) << o.out;
  for (const std::string &d : dials) {
    int channel = -1;
    double value = 0;
    ASSERT_EQ(std::sscanf(d.c_str(), "dial #%d has value %lf", &channel, &value), 2) << d;
    EXPECT_GE(channel, 0);
    EXPECT_LT(channel, 8);
    EXPECT_LE(std::abs(value), 1.0);
  }

  // The server quits with its last client: the port closes.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !wait_listening(kPort, 1);
    if (!closed) dulo_SleepMsecs(50);
  }
  EXPECT_TRUE(closed) << "the started server still listens";
}

TEST(DialboxClient, UsageOnHelp) {
  for (const char *option : {"-h", "--help"}) {
    const dulo_test::Outcome o = dulo_test::run("dialbox_client", {option}, 10000);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("Usage:  "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("sgibox0@x-dulosh://"), std::string::npos) << o.err;
  }
}

}  // namespace
