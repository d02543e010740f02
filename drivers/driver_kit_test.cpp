// What the device folders register, checked over all of them: emulators
// with their options, the coverage of configuration classes by emulators
// or exemptions, fuzz entries; the serial tracker base calling a driver's
// own send_report; and the configuration check taking the counts a
// constructor cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "drivers/trackers/tracker_serial.h"
#include "emulators/registry.h"
#include "emulators/serial_driver_test.h"
#include "emulators/test_support.h"
#include "server/device_registry.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;
using dulo_test::TempDir;

// A device class that opens a device and has neither an emulator nor an
// exemption: the coverage check must name it.
dulo_DeviceRegistration uncovered(
    "dulo_Test_Uncovered_Serial", {dulo_arg_text("port")},
    [](dulo_Connection *, const dulo_ConfigArgs &) -> dulo_BaseClass * { return nullptr; });

// The registered device class names pass through the emulator registry's coverage check. The only
// one expected to remain is `uncovered`, declared above with no emulator and no exemption, so any
// other class that lacks both lengthens the list and fails the test.
TEST(DriverKit, EveryDeviceClassHasAnEmulatorOrAnExemption) {
  const std::vector<std::string> missing =
      dulo_emu::classes_without_emulator(dulo_device_class_names());
  EXPECT_EQ(missing, std::vector<std::string>{"dulo_Test_Uncovered_Serial"})
      << "a device class needs an emulator (<device>_emulator.cpp) or an exemption with its "
         "reason (<device>_exemption.cpp)";
  // Exemption lookup returns a reason for an exempt class and nullptr for a class without an
  // exemption.
  EXPECT_NE(dulo_emu::exemption_reason("dulo_Tracker_NULL"), nullptr);
  EXPECT_EQ(dulo_emu::exemption_reason("dulo_Tracker_Fastrak"), nullptr);
}

TEST(DriverKit, EmulatorsAreRegisteredWithTheirOptions) {
  std::vector<std::string> names;
  // Each entry must carry a description, name a registered device class in `plays`, and provide
  // both make and config_line, which the later tests call.
  for (const dulo_emu::EmulatorEntry *e : dulo_emu::emulators()) {
    names.push_back(e->name);
    EXPECT_FALSE(e->description.empty()) << e->name;
    EXPECT_NE(dulo_find_device_class(e->plays), nullptr) << e->name << " plays " << e->plays;
    ASSERT_NE(e->make, nullptr);
    ASSERT_NE(e->config_line, nullptr);
  }
  for (const char *want : {"cerealbox", "fastrak", "is900"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  // Names come back in sorted order, which std::is_sorted checks on the collected list.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(DriverKit, EmulatorOptionsAreCheckedLikeConfigurationArguments) {
  const dulo_emu::EmulatorEntry *e = dulo_emu::find_emulator("cerealbox");
  ASSERT_NE(e, nullptr);
  dulo_ConfigArgs args;
  std::string error;
  // Option words are bound into the same dulo_ConfigArgs a configuration line would fill. Options
  // that are not given, such as buttons, receive their defaults.
  ASSERT_EQ(dulo_emu::bind_emulator_options(*e, {"--channels", "3"}, &args, &error), 0) << error;
  EXPECT_EQ(args.integer("buttons"), 8);  // the default
  EXPECT_EQ(args.integer("channels"), 3);
  // config_line writes the class name, the given device name and port, and then the bound values.
  EXPECT_EQ(e->config_line(args, "Box1", "/dev/pts/9"), "dulo_CerealBox Box1 /dev/pts/9 115200 8 3 2\n");

  struct Bad {
    std::vector<std::string> words;
    std::string error_starts;
  } bad[] = {
      {{"--channels", "9"}, "--channels: "},
      {{"--channels", "x"}, "--channels: "},
      {{"--channels"}, "--channels: a value is missing"},
      {{"--nope", "1"}, "unknown option --nope"},
  };
  // Each rejected list returns -1, and its message starts with the expected prefix. Both a value
  // that is not allowed and a value that is not a number name the option first.
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.words[0]);
    // args and error are reused across rows. Clearing error lets the prefix check see only this
    // call's message.
    error.clear();
    EXPECT_EQ(dulo_emu::bind_emulator_options(*e, b.words, &args, &error), -1);
    EXPECT_EQ(error.compare(0, b.error_starts.size(), b.error_starts), 0) << error;
  }
  const std::string help = dulo_emu::emulator_option_help(*e);
  // The help text shows each option with an N placeholder for its value and its default.
  EXPECT_NE(help.find("--channels N"), std::string::npos) << help;
  EXPECT_NE(help.find("(default 4)"), std::string::npos) << help;
}

// Every emulator needs an end-to-end row. The fuzz list is only checked for containing each serial
// driver's name, so extra entries do not fail the test.
TEST(DriverKit, EveryEmulatorHasAnEndToEndRowAndSerialDriversAFuzzEntry) {
  std::vector<std::string> rows;
  for (const dulo_emu::EndToEndRow *r : dulo_emu::end_to_end_rows()) rows.push_back(r->emulator);
  for (const dulo_emu::EmulatorEntry *e : dulo_emu::emulators()) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), e->name), rows.end()) << e->name;
  }
  std::vector<std::string> fuzz;
  for (const dulo_emu::FuzzEntry *f : dulo_emu::fuzz_entries()) fuzz.push_back(f->name);
  // Every serial driver's entry is there (others may add theirs).
  for (const char *name : {"adbox", "cerealbox", "fastrak", "inertiamouse", "joystick",
                           "serialmouse", "sgibox", "tng3", "vpjoystick", "wanda"}) {
    EXPECT_NE(std::find(fuzz.begin(), fuzz.end(), name), fuzz.end()) << name;
  }
}

// ---- send_report is virtual

// A tracker whose every record is reported through its own send_report.
class CountingTracker : public dulo_Tracker_Serial {
 public:
  CountingTracker(const char *name, dulo_Connection *c, const char *port, long baud)
      : dulo_Tracker_Serial(name, c, port, baud) {}
  // Counts the call and then delegates to the base, so the report is still sent. The test checks
  // that the base's read loop reaches this override rather than calling its own version.
  int send_report(dulo_uint32 class_of_service) override {
    ++own_reports;
    return dulo_Tracker_Serial::send_report(class_of_service);
  }
  int own_reports = 0;

 protected:
  void reset() override { state = dulo_TRACKER_SYNCING; }
  // Each record is a single byte. read_record_rest(1) yields 0 until the byte is complete, and the
  // byte then becomes position[0] of sensor 0.
  int get_report() override {
    read_count = 0;
    if (read_record_rest(1) != dulo_Serial_Line::Rest::kComplete) return 0;
    sensor_index = 0;
    position[0] = read_buffer[0];
    return 1;
  }
};

class SendReportTest : public dulo_test::SerialDriverTest<CountingTracker> {};

TEST_F(SendReportTest, TheLoopCallsTheDriversOwnSendReport) {
  script();
  CountingTracker *t = make_driver("Tracker0", port(), 115200);
  auto &poses = watch("Tracker0", dulo_test::kTrackerRecords);
  // Two bytes make two one-byte records and therefore two poses; the second pose carries 7.
  script().send("\x05\x07");
  ASSERT_TRUE(run_until([&] { return poses.poses.size() == 2; }));
  EXPECT_EQ(t->own_reports, 2);
  EXPECT_EQ(poses.poses[1].position[0], 7);
}

// ---- Counts a constructor cuts pass the configuration check

TEST(DriverKit, CountsAConstructorCutsStartTheServerWithItsWarnings) {
  // Each line asks for more than the driver supports. The server must print each cut once and keep
  // running.
  struct Case {
    std::string line;
    std::vector<std::string> warnings;
  } cases[] = {
      {"dulo_Tracker_Fastrak Tracker0 /nonexistent/port 115200 0 5 \"\" 0\n",
       {"dulo_Tracker_Fastrak: Can only support 4 stations, not 5\n"}},
      {"dulo_CerealBox Box0 /nonexistent/port 115200 30 9 12\n",
       {"dulo_CerealBox: Can only support 24 buttons, not 30\n",
        "dulo_CerealBox: Can only support 8 analogs, not 9\n",
        "dulo_CerealBox: Can only support 8 encoders, not 12\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    // The server reads a one-line configuration from a temporary directory and listens on a free
    // port, with DULO_TIME_SCALE set in its environment.
    Process server(program_path("dulo"),
                   {"-f", dir.write("cut.cfg", c.line), std::to_string(dulo_test::free_port())},
                   {"DULO_TIME_SCALE=0.05"});
    // Waits for the last warning, then requires each warning to appear exactly once in the
    // server's error output.
    ASSERT_TRUE(server.wait_for_output(c.warnings.back(), 5000, true)) << server.err();
    for (const std::string &w : c.warnings) {
      EXPECT_EQ(dulo_test::count_of(server.err(), w), 1u) << server.err();
    }
    // A cut count is not fatal: the server is still up.
    EXPECT_TRUE(server.running()) << server.err();
  }
}

}  // namespace
