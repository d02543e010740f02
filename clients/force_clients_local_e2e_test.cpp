// The two force clients with a fixed device name (Tracker0 on this
// machine's default port) against the real server serving the software
// haptic arm and a button as Tracker0.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

const int kWait = 20000;  // ms

class DefaultPortServer {
 public:
  explicit DefaultPortServer(double flips) {
    const std::string cfg = dir_.write(
        "dulo.cfg", "dulo_ForceDevice_Example_Server Tracker0 100\n"
                    "dulo_Button_Example_Server Tracker0 1 " + std::to_string(flips) + "\n");
    process_ = std::make_unique<Process>(program_path("dulo"),
                                         std::vector<std::string>{"-f", cfg, "3883"});
    // Another server already on the port would answer too: ours must still
    // run a moment later.
    ready_ = dulo_clients_test::wait_listening(3883, 10000);
    dulo_SleepMsecs(300);
    ready_ = ready_ && process_->running();
  }
  bool ready() const { return ready_; }

 private:
  dulo_test::TempDir dir_;
  std::unique_ptr<Process> process_;
  bool ready_ = false;
};

TEST(HapticClient, RendersTheFloorUntilThreePresses) {
  DefaultPortServer server(10);
  ASSERT_TRUE(server.ready());
  Process p(program_path("haptic_client"), {});
  ASSERT_EQ(p.wait(kWait), 0) << p.out() << p.err();
  const std::string out = p.out();
  EXPECT_EQ(out.rfind("generates a flat horizontal plane on ForceDevice Tracker0@localhost\n", 0), 0u)
      << out;
  EXPECT_EQ(dulo_clients_test::lines_with(out, "button #0 is in state").size(), 5u);
  EXPECT_NE(out.find("force is ("), std::string::npos) << out;
}

TEST(ForceFieldClient, FeelsAFieldWhileTheButtonIsHeld) {
  DefaultPortServer server(4);
  ASSERT_TRUE(server.ready());
  Process p(program_path("force_field_client"), {});
  ASSERT_TRUE(p.wait_for_output(
      "Trying to connect to ForceDevice, Tracker, and Button named:\nTracker0@localhost\n", kWait));
  ASSERT_TRUE(p.wait_for_output("button #0 is in state 1\n", kWait)) << p.out();
  ASSERT_TRUE(p.wait_for_output("button #0 is in state 0\n", kWait)) << p.out();
  // Some force was felt in the field around the tip.
  const std::vector<std::string> forces = dulo_clients_test::lines_with(p.out(), "force is (");
  bool felt = false;
  for (const std::string &l : forces) felt = felt || l != "force is (0.000000,0.000000,0.000000)";
  EXPECT_TRUE(felt) << p.out();
  EXPECT_TRUE(p.running());
}

}  // namespace
