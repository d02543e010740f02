// dulo_emulate as a child process: the first line names the port, the device
// answers on it, and a signal ends it cleanly.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/input_boxes/cerealbox/cerealbox_protocol.h"
#include "drivers/trackers/fastrak/fastrak_protocol.h"
#include "emulators/emulator_test_port.h"
#include "emulators/registry.h"
#include "emulators/test_support.h"

namespace dulo_emu {
namespace {

using dulo_test::Process;
using dulo_test::program_path;
using dulo_test::TempDir;

// The check functions take bytes as uint8_t.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// The port named on the first line, or "" when none came.
std::string port_of(Process &p, const std::string &device) {
  // Waits up to 5 s for the first newline, then returns the text between the prefix and that
  // newline. An output not starting with the prefix, such as an error, gives "".
  const std::string prefix = "dulo_emulate: " + device + " on ";
  if (!p.wait_for_output("\n", 5000)) return "";
  const std::string out = p.out();
  if (out.compare(0, prefix.size(), prefix) != 0) return "";
  return out.substr(prefix.size(), out.find('\n') - prefix.size());
}

TEST(DuloEmulate, CerealBoxAnswersAndStopsOnSigterm) {
  // The report is checked against the same counts, {5, 3, 1}.
  Process p(program_path("dulo_emulate"),
            {"cerealbox", "--buttons", "5", "--channels", "3", "--encoders", "1"});
  const std::string path = port_of(p, "cerealbox");
  ASSERT_FALSE(path.empty()) << p.out() << p.err();
  TestPort port(path);
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.write("T"));
  // Reads at most 44 bytes.
  const std::string id = port.read(44);
  EXPECT_EQ(dulo_cerealbox::check_identification(u8(id), id.size(), nullptr),
            dulo_cerealbox::IdentCheck::kOk);
  ASSERT_TRUE(port.write("pE"));
  const std::string report = port.read(15, 500);
  EXPECT_EQ(dulo_cerealbox::check_report(u8(report), report.size(), {5, 3, 1}),
            dulo_cerealbox::ReportCheck::kOk);
  // SIGTERM sets the stop flag, so the exit status is 0.
  ASSERT_TRUE(p.signal(SIGTERM));
  EXPECT_EQ(p.wait(5000), 0);
}

TEST(DuloEmulate, TrackersAnswerStatus) {
  // Both trackers are checked with one station. Their status answers differ in length by one byte.
  for (const char *device : {"fastrak", "is900"}) {
    SCOPED_TRACE(device);
    Process p(program_path("dulo_emulate"), {device, "--stations", "1"});
    const std::string path = port_of(p, device);
    ASSERT_FALSE(path.empty()) << p.out() << p.err();
    TestPort port(path);
    ASSERT_TRUE(port.write("cS"));
    // Reads at most 56 bytes, waiting up to 500 ms.
    const std::string status = port.read(56, 500);
    EXPECT_EQ(status.size(), std::string(device) == "is900" ? 54u : 55u);
    EXPECT_TRUE(dulo_fastrak::status_is_good(u8(status), status.size()));
    ASSERT_TRUE(p.signal(SIGINT));
    EXPECT_EQ(p.wait(5000), 0);
  }
}

TEST(DuloEmulate, FaultOptions) {
  // --bad-answer 1 corrupts only the first answer. --garbage 2 puts two noise bytes before the
  // first data frame only, not before answers.
  Process p(program_path("dulo_emulate"), {"cerealbox", "--bad-answer", "1", "--garbage", "2"});
  const std::string path = port_of(p, "cerealbox");
  ASSERT_FALSE(path.empty()) << p.err();
  TestPort port(path);
  ASSERT_TRUE(port.write("T"));
  std::string id = port.read(44);
  EXPECT_EQ(dulo_cerealbox::check_identification(u8(id), id.size(), nullptr),
            dulo_cerealbox::IdentCheck::kBadVersion);
  ASSERT_TRUE(port.write("T"));
  id = port.read(44);
  EXPECT_EQ(dulo_cerealbox::check_identification(u8(id), id.size(), nullptr),
            dulo_cerealbox::IdentCheck::kOk);
  ASSERT_TRUE(port.write("pE"));
  const std::string report = port.read(2 + 2 * (1 + 4) + 8 + 2, 500);  // default 8/4/2
  // The two noise bytes come first, so the report's own 'p' sits at index 2.
  ASSERT_EQ(report.size(), 2u + 20u);
  EXPECT_NE(report[0], 'p');
  EXPECT_EQ(report[2], 'p');
}

TEST(DuloEmulate, ListNamesEveryRegisteredEmulator) {
  const dulo_test::Outcome o = dulo_test::run("dulo_emulate", {"--list"});
  EXPECT_EQ(o.status, 0) << o.err;
  // "%-12s" pads "cerealbox", nine characters, to twelve, and then a space follows: four spaces in
  // all.
  EXPECT_NE(o.out.find("cerealbox    BG Systems CerealBox"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("(plays dulo_Tracker_Fastrak)"), std::string::npos) << o.out;
  for (const dulo_emu::EmulatorEntry *e : dulo_emu::emulators()) {
    // Each registered name must appear followed by a space.
    EXPECT_NE(o.out.find(e->name + " "), std::string::npos) << e->name;
  }
}

TEST(DuloEmulate, DeviceHelpListsItsOptionsAndTheCommonOnes) {
  // The device help goes to stdout with status 0.
  const dulo_test::Outcome o = dulo_test::run("dulo_emulate", {"cerealbox", "--help"});
  EXPECT_EQ(o.status, 0) << o.err;
  for (const char *want : {"usage: dulo_emulate cerealbox [options]", "--encoders N",
                           "(default 2)", "--link PATH", "--bad-answer N"}) {
    EXPECT_NE(o.out.find(want), std::string::npos) << want << "\n" << o.out;
  }
}

// --link makes a stable name for the device side, the printed configuration
// line uses it, and it is removed at exit.
TEST(DuloEmulate, LinkIsMadeUsedAndRemoved) {
  TempDir dir;
  const std::string link = dir.file("tracker");
  Process p(program_path("dulo_emulate"),
            {"fastrak", "--stations", "1", "--link", link, "--name", "Tracker7"});
  const std::string path = port_of(p, "fastrak");
  ASSERT_FALSE(path.empty()) << p.out() << p.err();
  // Output arrives in pieces, so the test waits for the configuration line to end in " 0\n" before
  // matching it.
  ASSERT_TRUE(p.wait_for_output("configuration: ", 5000));
  ASSERT_TRUE(p.wait_for_output(" 0\n", 5000)) << p.out();
  // The name comes from --name and the path from --link. The other fields are the device's
  // defaults for one station.
  EXPECT_NE(p.out().find("dulo_emulate: configuration: dulo_Tracker_Fastrak Tracker7 " + link +
                         " 115200 0 1 \"\" 0\n"),
            std::string::npos)
      << p.out();
  char target[256] = {};
  // target is zero-filled and one byte short of full, so the name read stays terminated.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(path, target);
  TestPort port(link);
  // The device answers through the link as well.
  ASSERT_TRUE(port.write("S"));
  EXPECT_EQ(port.read(55, 500).size(), 55u);
  ASSERT_TRUE(p.signal(SIGTERM));
  EXPECT_EQ(p.wait(5000), 0);
  struct stat st;
  // lstat looks at the link itself, so the test passes only once the link is gone.
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the emulator";

  // An existing file is never replaced.
  const std::string taken = dir.write("taken", "keep");
  // The run is given 5 s and must exit 1 without writing to "taken".
  const dulo_test::Outcome o = dulo_test::run("dulo_emulate", {"cerealbox", "--link", taken}, 5000);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot make the link"), std::string::npos) << o.err;
  EXPECT_EQ(dulo_test::read_file(taken), "keep");
}

TEST(DuloEmulate, BadArgumentsPrintUsage) {
  // Each case fails in parsing: no device, an unknown device, a value out of range or missing, an
  // unknown option, a value that is not a number, a negative garbage count, a missing link path
  // and a name with a space.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"bogus"}, {"fastrak", "--stations", "9"}, {"fastrak", "--stations"},
      {"cerealbox", "--nope"}, {"is900", "--rate", "fast"}, {"cerealbox", "--buttons", "25"},
      {"cerealbox", "--garbage", "-1"}, {"fastrak", "--link"}, {"fastrak", "--name", "a b"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    Process p(program_path("dulo_emulate"), args);
    EXPECT_EQ(p.wait(5000), 2);
    EXPECT_NE(p.err().find("usage: dulo_emulate <device>"), std::string::npos) << p.err();
    // stdout stays empty because the port line is printed only after all parsing succeeds.
    EXPECT_EQ(p.out(), "");
  }
}

}  // namespace
}  // namespace dulo_emu
