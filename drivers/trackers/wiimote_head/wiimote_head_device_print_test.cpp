// What a new user does: dulo_emulate wiimote (a server publishing a remote
// as the analog device Wiimote0), dulo with the head tracker line it prints,
// and device_print showing the head moving in front of the camera.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;
using dulo_test::TempDir;

const int kWait = 20000;  // ms

using Position = dulo_test::PrintedPosition;

TEST(WiimoteHeadDevicePrint, ShowsTheHeadMoving) {
  const int remote_port = dulo_test::free_port();
  Process emulator(program_path("dulo_emulate"),
                   {"wiimote", "--name", "Head0", "--port", std::to_string(remote_port)});
  struct StopGently {
    Process &p;
    ~StopGently() {
      if (p.signal(SIGTERM)) p.wait(2000);
    }
  } stop_gently{emulator};
  const std::string config = dulo_test::emulator_configuration(emulator, kWait);
  ASSERT_EQ(config, "dulo_Tracker_WiimoteHead Head0 Wiimote0@127.0.0.1:" +
                        std::to_string(remote_port) + " 60 0.2\n");

  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"), {"-f", dir.write("head.cfg", config), std::to_string(port)});
  const std::string device = "Head0@127.0.0.1:" + std::to_string(port);
  Process print(program_path("device_print"), {device});
  const std::vector<Position> seen = dulo_test::watch_positions(
      print, device, [](const std::vector<Position> &p) { return p.size() >= 40; }, kWait);
  ASSERT_GE(seen.size(), 40u) << "server:\n" << server.out() << server.err() << "\ndevice_print:\n"
                              << print.out() << print.err();
  // LEDs 0.2 m apart, 140 ... 260 pixels apart: 1.0 ... 2.0 m from the
  // camera, the start pose at 1 m.
  std::vector<Position> distinct;
  for (const Position &p : seen) {
    EXPECT_GE(p.z, 0.99);
    EXPECT_LE(p.z, 2.0);
    EXPECT_LT(std::fabs(p.x), 0.5);
    EXPECT_LT(std::fabs(p.y), 0.5);
    if (p.z < 1.02) continue;  // the start pose
    if (distinct.empty() || p.x != distinct.back().x || p.y != distinct.back().y ||
        p.z != distinct.back().z) {
      distinct.push_back(p);
    }
  }
  EXPECT_GE(distinct.size(), 3u) << "the head hardly moved";
  EXPECT_TRUE(server.running()) << server.err();
}

}  // namespace
