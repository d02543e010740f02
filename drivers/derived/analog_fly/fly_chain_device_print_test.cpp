// Derived devices chained in one real server: the example analog device
// drives a tracker flown by its channel 0, a One Euro filter smooths that
// tracker, and device_print shows the smoothed tracker moving along x.
#include <gtest/gtest.h>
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

TEST(FlyChainDevicePrint, ExampleAnalogFliesATrackerThatIsSmoothed) {
  // Channel 0 is a sine wave of period 4 s between -1 and 1, taken as metres
  // a second along x: x swings over 4 / pi (1.27 m).
  const std::string config =
      "dulo_Analog_Example_Server Analog0 2 60\n"
      "dulo_Tracker_AnalogFly Fly0 60 0 0 0\n"
      "    set_axis x *Analog0 0 0 0 1 1\n"
      "dulo_Tracker_FilterOneEuro Smooth0 *Fly0 1 1.15 0.5 1.2 1.5 0.5 1.2\n";
  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"), {"-f", dir.write("chain.cfg", config), std::to_string(port)});
  const std::string device = "Smooth0@127.0.0.1:" + std::to_string(port);
  Process print(program_path("device_print"), {device});
  double x_min = 1e9, x_max = -1e9;
  const auto swing = [&](const std::vector<Position> &positions) {
    x_min = 1e9;
    x_max = -1e9;
    for (const Position &p : positions) {
      x_min = std::fmin(x_min, p.x);
      x_max = std::fmax(x_max, p.x);
    }
    return positions.size() >= 30 && x_max - x_min >= 0.2;
  };
  const std::vector<Position> seen = dulo_test::watch_positions(print, device, swing, kWait);
  ASSERT_GE(seen.size(), 30u) << "server:\n" << server.out() << server.err() << "\ndevice_print:\n"
                              << print.out() << print.err();
  EXPECT_GE(x_max - x_min, 0.2) << "the smoothed tracker hardly moved";
  for (const Position &p : seen) {
    // Smoothing keeps the filtered x within the flown range (4 / pi wide,
    // starting from 0 at whatever phase the wave had).
    EXPECT_LE(std::fabs(p.x), 1.35);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.z, 0);
  }
  EXPECT_TRUE(server.running()) << server.err();
}

}  // namespace
