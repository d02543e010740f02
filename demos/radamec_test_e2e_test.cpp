// radamec_test run as a person would, against `dulo_emulate radamec`: the
// head streams one packet type and the program prints the channel count of
// every report its client receives. Uses port 3883 (CTest resource lock
// port3883); a port held by a process outside the run skips the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

// The emulated head's port, from dulo_emulate's first line
// ("dulo_emulate: radamec on /dev/pts/7").
std::string port_of(Process &emulator) {
  if (!emulator.wait_for_output("configuration:", 5000)) return "";
  const std::string out = emulator.out();
  const std::string marker = "radamec on ";
  const size_t at = out.find(marker);
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + marker.size(), end - at - marker.size());
}

int count_of(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(RadamecTestProgram, PrintsTheChannelCountOfEachPacketType) {
  struct Case {
    const char *type;
    const char *line;
    const char *other;
  };
  const Case cases[] = {{"162", "Received 8 analog channels\n", "Received 4 analog channels"},
                        {"160", "Received 4 analog channels\n", "Received 8 analog channels"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Process head(program_path("dulo_emulate"), {"radamec", "--type", c.type, "--rate", "200"});
    const std::string port = port_of(head);
    ASSERT_FALSE(port.empty()) << head.out() << head.err();
    Process program(program_path("radamec_test"), {port});
    if (!program.wait_for_output("Received", 5000)) {
      program.wait(300);
      if (program.err().find("cannot listen on") != std::string::npos) {
        GTEST_SKIP() << "port 3883 is held by another process";
      }
    }
    ASSERT_TRUE(program.wait_for_output(std::string(c.line) + c.line + c.line, 5000))
        << program.out() << program.err();
    ASSERT_TRUE(program.signal(SIGINT));
    EXPECT_EQ(program.wait(5000), 0);
    const std::string out = program.out();
    EXPECT_EQ(out.rfind("Analog's name is Analog0.\n", 0), 0u) << out;
    EXPECT_GE(count_of(out, c.line), 3);
    EXPECT_EQ(count_of(out, c.other), 0);
  }
}

TEST(RadamecTestProgram, WrongArgumentsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {{{}, 255}, {{"a", "b"}, 255}, {{"-h"}, 0}, {{"--help"}, 0}};
  for (const Case &c : cases) {
    Process program(program_path("radamec_test"), c.args);
    EXPECT_EQ(program.wait(5000), c.status);
    EXPECT_NE(program.err().find("Usage: "), std::string::npos);
    EXPECT_NE(program.err().find(" serial_port_name\n"), std::string::npos);
  }
}

}  // namespace
