// pose_follow between a tracker and a poser served from the test process:
// sensor 0 poses become pose requests stamped with the present time.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "clients/client_e2e_support.h"
#include "core/poser.h"
#include "core/tracker.h"

namespace {

using dulo_clients_test::interrupt;
using dulo_test::Process;
using dulo_test::program_path;

// This is the bound on every wait for a child's exit or output.
const int kWait = 10000;  // ms

TEST(PoseFollowArguments, UsageOnBadArguments) {
  // The cases are a third name, an unknown option, -millisleep with no value, and a non-numeric
  // value. Each must print usage and exit 0.
  const std::vector<std::vector<std::string>> cases = {
      {"A@localhost", "B@localhost", "C@localhost"}, {"-x"}, {"-millisleep"}, {"-millisleep", "fast"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Process p(program_path("pose_follow"), args);
    EXPECT_EQ(p.wait(kWait), 0);
    const std::string err = p.err();
    // rfind with position 0 checks that the usage line starts stderr, with the program path as
    // argv[0].
    EXPECT_EQ(err.rfind("Usage: " + program_path("pose_follow") + " [-v] [-millisleep n] [trackername [posername]]\n", 0),
              0u)
        << err;
    EXPECT_NE(err.find("       trackername: String name of the tracker device (default Tracker0@localhost)\n"),
              std::string::npos);
    EXPECT_NE(err.find("       posername: String name of the poser device (default Poser0@localhost)\n"),
              std::string::npos);
  }
}

TEST(PoseFollowArguments, DefaultsToTracker0AndPoser0OnTheLoopbackHost) {
  // A negative pause is a value, not an option.
  Process p(program_path("pose_follow"), {"-v", "-millisleep", "-1"});
  // The -v line is printed before the remotes open, so no server is needed.
  ASSERT_TRUE(p.wait_for_output("Opening tracker Tracker0@localhost, poser Poser0@localhost\n", kWait)) << p.err();
  EXPECT_EQ(interrupt(p), 0);
}

// This collects each pose request the poser server receives. The vector is read through
// server.with while the server runs.
struct Requests {
  std::vector<_dulo_POSERCB> poses;
  static void record(void *userdata, const _dulo_POSERCB info) {
    static_cast<Requests *>(userdata)->poses.push_back(info);
  }
};

TEST(PoseFollow, ForwardsSensorZeroPosesAsRequestsStampedNow) {
  dulo_clients_test::ThreadedServer server;
  ASSERT_TRUE(server.ok());
  // The tracker has 2 sensors, so sensor 1 reports can be sent to check that they are not
  // forwarded.
  dulo_Tracker_Server *tracker = server.add(new dulo_Tracker_Server("Tracker0", server.connection(), 2));
  dulo_Poser_Server *poser = server.add(new dulo_Poser_Server("Poser0", server.connection()));
  Requests requests;
  poser->register_change_handler(&requests, Requests::record);
  server.start();

  timeval started;
  gettimeofday(&started, nullptr);
  Process p(program_path("pose_follow"), {"-millisleep", "0", server.name("Tracker0"), server.name("Poser0")});
  // Reports stamped long ago, until some have come back as requests.
  const timeval old_stamp = {1000, 0};
  const dulo_float64 q[4] = {0, 0, 0.6, 0.8};
  size_t got = 0;
  // This runs up to 500 rounds of 20 ms each and stops once 5 requests have come back.
  for (int i = 0; i < 500 && got < 5; i++) {
    server.with([&] {
      const dulo_float64 other[3] = {-1, -1, -1};
      // Sensor 1 is reported with x = -1, while sensor 0's x is 0.1 * i, which is never negative.
      // Any request with negative x therefore came from sensor 1.
      tracker->report_pose(1, old_stamp, other, q);
      const dulo_float64 pos[3] = {0.1 * i, 0.5, -0.25};
      tracker->report_pose(0, old_stamp, pos, q);
    });
    dulo_SleepMsecs(20);
    got = server.with([&] { return requests.poses.size(); });
  }
  EXPECT_EQ(interrupt(p), 0);
  // The server is stopped first, so requests can be read directly afterwards.
  server.stop();

  ASSERT_GE(requests.poses.size(), 5u) << p.err();
  for (const _dulo_POSERCB &r : requests.poses) {
    EXPECT_GE(r.position[0], 0) << "a sensor 1 report was forwarded";
    EXPECT_DOUBLE_EQ(r.position[1], 0.5);
    EXPECT_DOUBLE_EQ(r.position[2], -0.25);
    EXPECT_DOUBLE_EQ(r.orientation[2], 0.6);
    EXPECT_DOUBLE_EQ(r.orientation[3], 0.8);
    // The reports were stamped at 1000 s. Only a stamp taken by pose_follow itself can be at or
    // after started.
    EXPECT_GE(r.report_time.tv_sec, started.tv_sec) << "stamped with the report's time, not now";
  }
}

}  // namespace
