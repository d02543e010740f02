// The force clients against the real server serving the software haptic arm
// and a button under one name: force_probe_client walks through its seven
// demonstrations, haptic_ball_client ends after three presses, and a run of
// equal forces prints one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/client_e2e_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

// Upper bound, in milliseconds, for each wait on a client process in these tests.
const int kWait = 20000;  // ms

// The arm and a button that flips `flips` times a second.
std::string config(const char *name, double flips) {
  // One server line for the arm and one for the button, both under `name`; the flip rate goes
  // through std::to_string, so config("Phantom", 20) ends the button line with "20.000000".
  return std::string("dulo_ForceDevice_Example_Server ") + name + " 100\n" +
         "dulo_Button_Example_Server " + name + " 1 " + std::to_string(flips) + "\n";
}

// Lines of `text` beginning "force is": no two neighbours alike.
void expect_force_lines_change(const std::string &text) {
  // The force clients print a force line only when some component differs from the last report, so
  // two equal neighbouring lines mean that filtering failed.
  const std::vector<std::string> lines = dulo_clients_test::lines_with(text, "force is (");
  // Starting at 1 compares each line with the one before it; an empty or one-line list checks
  // nothing, and the streamed index names the repeated line.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]) << i;
}

TEST(ForceClientArguments, UsageOnAWrongCount) {
  // Each case pairs a program and its arguments with the expected opening of its usage text, where
  // every %s stands for the program's path.
  struct Case {
    const char *program;
    std::vector<std::string> args;
    const char *first_line;
  };
  // The first three cases give a wrong count (force_probe_client wants one argument,
  // haptic_ball_client three); the last has the right count, but "x" is not a number, so
  // read_number rejects it and the same usage text follows.
  const Case cases[] = {
      {"force_probe_client", {}, "Usage: %s device_name\n   Example: %s Phantom@localhost\n"},
      {"force_probe_client", {"a", "b"}, "Usage: %s device_name\n"},
      {"haptic_ball_client", {"0.1", "0.1"}, "Usage: %s sFric dFric device_name\n   Example: %s 0.1 0.1 "},
      {"haptic_ball_client", {"x", "0.1", "P@h"}, "Usage: %s sFric dFric device_name\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const std::string path = program_path(c.program);
    const dulo_test::Outcome o = dulo_test::run(c.program, c.args, kWait);
    // The clients return -1 from main, which shows up as exit status 255.
    EXPECT_EQ(o.status, 255);
    std::string expected = c.first_line;
    // Replaces each %s with the path, as printf did when the client wrote the text.
    for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, path);
    // rfind with position 0 can only match at the very start, so a result of 0 means the output
    // begins with the expected text.
    EXPECT_EQ(o.out.rfind(expected, 0), 0u) << o.out;
  }
  // Given only "-h", each of these programs must print usage and exit 0, because
  // dulo_help_requested turns the usage branch into success.
  for (const char *program : {"force_probe_client", "haptic_ball_client", "force_field_client",
                              "haptic_client", "sound_demo"}) {
    const dulo_test::Outcome o = dulo_test::run(program, {"-h"}, kWait);
    EXPECT_EQ(o.status, 0) << program;
    EXPECT_NE(o.out.find("Usage: "), std::string::npos) << program;
  }
}

TEST(ForceProbeClient, WalksThroughTheSevenDemonstrations) {
  // A button flipping 20 times a second supplies the presses and releases that carry the probe
  // through all seven demonstrations without a hand on the arm.
  dulo_clients_test::RealServer server(config("Phantom", 20));
  ASSERT_TRUE(server.ready());
  const std::string name = server.name("Phantom");
  Process p(program_path("force_probe_client"), {name});
  // The probe returns 0 only after the seventh release ends its main loop, so a zero status means
  // every demonstration ran.
  ASSERT_EQ(p.wait(kWait), 0) << p.out() << p.err();
  const std::string out = p.out();
  // Lines the client prints, in the order it prints them, with the final line exactly as the
  // client spells it.
  const char *const in_order[] = {
      "Connecting to ",
      "Press forceDevice's first button to begin feeling inside a box\n",
      "  -X wall will have low spring constant\n",
      "Release button to stop feeling inside box\n",
      "\nPress button to start point constraint\n",
      "Release button to stop point constraint\n",
      "\nPress button to line constraint\n",
      "Release button to stop line constraint\n",
      "\nPress button to start plane constraint\n",
      "Release button to stop plane constraint\n",
      "\nPress button to start force field\n",
      "Release button to stop force field\n",
      "\nPress button to start buzzing\n",
      "Release button to stop buzzing\n",
      "\nPress button to start geometry cube!\n",
      "  A cube 4cm on a side will be created, centered at your start location.\n",
      "Release button to stop feeling the cube\n",
      "\nQutting program!\n",
  };
  size_t at = 0;
  for (const char *line : in_order) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n"
                                        << out;
    // Resuming one past each match makes every line appear later than the start of the previous
    // one.
    at = found + 1;
  }
  EXPECT_NE(out.find("force is ("), std::string::npos);
  expect_force_lines_change(out);
}

TEST(HapticBallClient, EndsAfterThreePresses) {
  // At 10 flips a second the five button changes that end the session come within about half a
  // second.
  dulo_clients_test::RealServer server(config("Phantom", 10));
  ASSERT_TRUE(server.ready());
  Process p(program_path("haptic_ball_client"), {"0.1", "0.2", server.name("Phantom")});
  ASSERT_EQ(p.wait(kWait), 0) << p.out() << p.err();
  const std::string out = p.out();
  // %f prints the friction arguments 0.1 and 0.2 as 0.100000 and 0.200000.
  EXPECT_EQ(out.rfind("Connecting to " + server.name("Phantom") +
                          ": sFric, dFric= 0.100000 0.200000\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\n3cm sphere at the origin should be present always\n"
                     "Press and release the Phantom button 3 times to exit\n"),
            std::string::npos);
  // Five changes: pressed, released, pressed, released, pressed.
  const std::vector<std::string> buttons = dulo_clients_test::lines_with(out, "button #0 is in state");
  // The session ignores repeated states and stops at the fifth change, so exactly these five lines
  // appear; the first is a press because the remembered state starts at 0.
  EXPECT_EQ(buttons, (std::vector<std::string>{"button #0 is in state 1", "button #0 is in state 0",
                                               "button #0 is in state 1", "button #0 is in state 0",
                                               "button #0 is in state 1"}));
  expect_force_lines_change(out);
  // The tip travels about 30 cm a turn: its moves past 6.3 cm are printed.
  EXPECT_NE(out.find("Sensor 0 is now at ("), std::string::npos);
}

}  // namespace
