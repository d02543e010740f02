// The server with no port argument listens on the default port. Runs alone
// in a test run (CTest resource lock port3883); a port held by a process
// outside the run skips the test.
#include <gtest/gtest.h>
#include <signal.h>

#include "core/connection.h"
#include "core/tracker.h"
#include "emulators/test_support.h"
#include "foundation/time_value.h"

namespace {

TEST(DuloDefaultPort, ListensOn3883WithoutAPortArgument) {
  dulo_test::TempDir dir;
  // A device name of its own, so that no other server on the port answers.
  dulo_test::Process p(dulo_test::program_path("dulo"),
                       {"-f", dir.write("t.cfg", "dulo_Tracker_NULL DefaultPortTracker 1 100\n")});
  int reports = 0;
  dulo_Tracker_Remote remote("DefaultPortTracker@127.0.0.1");  // no port: the default
  remote.register_change_handler(&reports,
                                 [](void *u, const _dulo_TRACKERCB) { ++*static_cast<int *>(u); });
  for (int waited = 0; waited < 10000 && reports == 0 && p.running(); waited += 5) {
    remote.mainloop();
    dulo_SleepMsecs(5);
  }
  if (!p.running() && p.err().find(":3883") != std::string::npos) {
    FAIL() << "port 3883 is held by another process: " << p.err();
  }
  EXPECT_GT(reports, 0) << p.err();
  ASSERT_TRUE(p.signal(SIGINT));
  EXPECT_EQ(p.wait(10000), 0);
}

}  // namespace
