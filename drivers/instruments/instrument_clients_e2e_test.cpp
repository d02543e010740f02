// Instruments end to end through the real programs: dulo_emulate plays a
// Tektronix plotter, dulo serves it beside a National Instruments server,
// this process is the clients that move the pen and set a voltage, and
// device_print shows the pen where the clamped request put it and the
// server's warning for a voltage out of its range.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "core/analog_output.h"
#include "core/connection.h"
#include "core/poser.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

// The port named on dulo_emulate's first line, or "" when none came.
std::string emulated_port(Process &p, const std::string &device) {
  const std::string prefix = "dulo_emulate: " + device + " on ";
  if (!p.wait_for_output("\n", 5000)) return "";
  const std::string out = p.out();
  if (out.compare(0, prefix.size(), prefix) != 0) return "";
  return out.substr(prefix.size(), out.find('\n') - prefix.size());
}

TEST(InstrumentClients, PoserMovesThePenAndTheNiServerWarnsOfAnOutOfRangeVoltage) {
  Process emulator(program_path("dulo_emulate"), {"tek4662"});
  struct StopGently {
    Process &p;
    ~StopGently() {
      if (p.signal(SIGTERM)) p.wait(2000);
    }
  } stop_gently{emulator};
  const std::string path = emulated_port(emulator, "tek4662");
  ASSERT_FALSE(path.empty()) << emulator.out() << emulator.err();

  dulo_test::TempDir dir;
  const int port = dulo_test::free_port();
  const std::string config = "dulo_Poser_Tek4662 Plotter0 " + path +
                             " 9600 8 0\n"
                             "dulo_National_Instruments_Server NI0 PCI-6052E 2 2 0.5 1 0 0 0 0 1 "
                             "-5 5\n";
  Process server(program_path("dulo"), {"-f", dir.write("e2e.cfg", config), std::to_string(port)});
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  Process watcher(program_path("device_print"), {"Plotter0" + at, "NI0" + at});
  ASSERT_TRUE(watcher.wait_for_output("Tracker Plotter0" + at, 20000))
      << watcher.out() << watcher.err() << server.err();

  // Both clients on one connection, opened by the first name.
  dulo_Poser_Remote poser(("Plotter0" + at).c_str());
  dulo_Connection *c = poser.connection;
  ASSERT_NE(c, nullptr);
  dulo_Analog_Output_Remote outputs(("NI0" + at).c_str(), c);
  const dulo_float64 where[3] = {0.5, -0.1, 0.2};  // clamped to (0.381, 0, 0)
  const dulo_float64 identity[4] = {0, 0, 0, 1};
  bool asked = false;
  bool set = false;
  for (int i = 0; i < 2000; ++i) {
    poser.mainloop();
    outputs.mainloop();
    if (!asked && c->connected()) asked = poser.request_pose(dulo_zero_time(), where, identity) == 0;
    if (!set && outputs.num_channels() >= 0) set = outputs.request_change_channel_value(0, 20);
    if (asked && set && watcher.out().find("pos ( 0.38,  0.00,  0.00)") != std::string::npos &&
        watcher.err().find("Clamping to 5.") != std::string::npos) {
      break;
    }
    dulo_SleepMsecs(10);
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(set);
  // The server told the new client how many outputs it has.
  EXPECT_EQ(outputs.num_channels(), 2);
  EXPECT_NE(watcher.out().find("pos ( 0.38,  0.00,  0.00)"), std::string::npos) << watcher.out();
  // A warning: device_print leaves it to the text printer, on stderr.
  EXPECT_NE(watcher.err().find("dulo warning from NI0: Error:  (handle_request_message): voltage "
                               "20 is too high.  Clamping to 5."),
            std::string::npos)
      << watcher.err();
  EXPECT_TRUE(server.running()) << server.err();
  watcher.signal(SIGINT);
  watcher.wait(5000);
}

}  // namespace
