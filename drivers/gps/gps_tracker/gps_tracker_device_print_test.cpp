// What a new user does: dulo_emulate gps (the moving track, or a recorded
// file with --file), dulo with the configuration line it prints, and
// device_print showing the receiver's UTM eastings and northings.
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

// Runs the three programs until device_print has shown `count` positions.
std::vector<Position> watch(const std::vector<std::string> &emulator_args, size_t count) {
  std::vector<std::string> args = {"gps", "--name", "Gps0"};
  args.insert(args.end(), emulator_args.begin(), emulator_args.end());
  Process emulator(program_path("dulo_emulate"), args);
  const std::string config = dulo_test::emulator_configuration(emulator, kWait);
  EXPECT_FALSE(config.empty()) << emulator.out() << emulator.err();
  if (config.empty()) return {};

  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"), {"-f", dir.write("gps.cfg", config), std::to_string(port)});
  const std::string device = "Gps0@127.0.0.1:" + std::to_string(port);
  Process print(program_path("device_print"), {device});
  const std::vector<Position> seen = dulo_test::watch_positions(
      print, device, [count](const std::vector<Position> &p) { return p.size() >= count; }, kWait);
  EXPECT_GE(seen.size(), count) << "configuration: " << config << "\nserver:\n"
                                << server.out() << server.err() << "\ndevice_print:\n"
                                << print.out() << print.err();
  return seen;
}

TEST(GpsDevicePrint, ShowsTheTrackInUtmMetres) {
  // The clients' first pings each bring the current pose back, so the first
  // few lines may repeat one fix.
  const auto seen = watch({"--rate", "20"}, 16);
  ASSERT_GE(seen.size(), 16u);
  for (const Position &p : seen) {
    // Zone 32 around 48.1173 N, 11.5167 E.
    EXPECT_NEAR(p.x, 687300, 500);
    EXPECT_NEAR(p.y, 5332400, 500);
    EXPECT_NEAR(p.z, 545.4, 0.01);
  }
  // 1.5 m/s: the fixes move on (the sentences resolve about 0.2 m).
  EXPECT_GT(std::hypot(seen.back().x - seen.front().x, seen.back().y - seen.front().y), 0.3);
}

TEST(GpsDevicePrint, PlaysARecordedFile) {
  const std::string sample =
      dulo_test::source_path("drivers/gps/gps_tracker/testdata/two_constellations.nmea");
  const auto seen = watch({"--rate", "10", "--file", sample, "--utm", "0"}, 3);
  ASSERT_GE(seen.size(), 3u);
  for (const Position &p : seen) {
    EXPECT_NEAR(p.x, 48.1173, 0.01);  // latitude and longitude, degrees (printed to 0.01)
    EXPECT_NEAR(p.y, 11.5167, 0.01);
    EXPECT_NEAR(p.z, 545.9, 0.6);
  }
}

}  // namespace
