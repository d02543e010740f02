// What a new user does: dulo serving the documented example of the inertial
// devices (software stand-ins for a unit's raw channels), and device_print
// showing the tracker turning and the magnetometer's direction moving.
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

// The upper bound on the polling loop below; each pass adds the 50 ms it sleeps.
const int kWait = 20000;  // ms

// The ```cfg block that follows `marker` in docs/configuration.md.
std::string documented_example(const std::string &marker) {
  // Returns the text between "```cfg\n" (7 characters) and the next fence after `marker`, or ""
  // when either the marker or the block is missing.
  const std::string docs =
      dulo_test::read_file(dulo_test::source_path("docs/configuration.md"));
  const size_t at = docs.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = docs.find("```cfg\n", at);
  if (start == std::string::npos) return "";
  const size_t end = docs.find("```", start + 7);
  // With no closing fence, end is npos and substr takes the rest of the file.
  return docs.substr(start + 7, end - start - 7);
}

// Every group of `n` numbers device_print printed after `head`.
std::vector<std::vector<double>> numbers_after(const std::string &out, const std::string &head,
                                               const char *format, int n) {
  std::vector<std::vector<double>> found;
  // Searching again from at + 1 finds every occurrence of head, overlapping ones included.
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    // There are always four targets, so a three-number format still gets valid pointers; only a
    // match of exactly n numbers is kept.
    std::vector<double> v(4);
    if (std::sscanf(out.c_str() + at + head.size(), format, &v[0], &v[1], &v[2], &v[3]) == n) {
      v.resize(n);
      found.push_back(v);
    }
  }
  return found;
}

double length(const std::vector<double> &v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

// The largest distance between any two of `vs`.
double spread(const std::vector<std::vector<double>> &vs) {
  // Compares every ordered pair, each one with itself too, so the result is 0 for fewer than two
  // groups.
  double most = 0;
  for (const auto &a : vs) {
    for (const auto &b : vs) {
      std::vector<double> d(a.size());
      for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
      most = std::fmax(most, length(d));
    }
  }
  return most;
}

TEST(ImuDevicePrint, TheDocumentedExampleTurnsAndPointsNorth) {
  const std::string config = documented_example("`dulo_IMU_SimpleCombiner name");
  // Confirms the extracted block is the combiner example, not an empty or wrong block.
  ASSERT_NE(config.find("dulo_IMU_SimpleCombiner Imu0"), std::string::npos) << config;
  TempDir dir;
  const int port = dulo_test::free_port();
  Process server(program_path("dulo"), {"-f", dir.write("imu.cfg", config), std::to_string(port)});
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  Process print(program_path("device_print"), {"Imu0" + at, "Mag0" + at});

  const std::string pose_head = "Tracker Imu0" + at + ", sensor 0:\n     pos (";
  const std::string quat_head = "); quat (";
  const std::string mag_head = "Analog Mag0" + at + ":\n         ";
  std::vector<std::vector<double>> poses, quats, directions;
  // Re-reads and re-parses device_print's whole output every 50 ms until there are enough
  // quaternions and directions, or kWait runs out.
  for (int waited = 0; waited < kWait; waited += 50) {
    const std::string out = print.out();
    poses = numbers_after(out, pose_head, "%lf, %lf, %lf", 3);
    quats = numbers_after(out, quat_head, "%lf, %lf, %lf, %lf", 4);
    directions = numbers_after(out, mag_head, "%lf, %lf, %lf (3", 3);
    if (quats.size() >= 60 && directions.size() >= 40) break;
    usleep(50 * 1000);
  }
  ASSERT_GE(quats.size(), 60u) << "server:\n"
                               << server.out() << server.err() << "\ndevice_print:\n"
                               << print.out() << print.err();
  ASSERT_GE(directions.size(), 40u) << print.out();

  // The combiner never moves its position, so it must be exactly the origin.
  for (const auto &p : poses) EXPECT_EQ(length(p), 0);
  // Quaternions and directions must both be unit length to within 0.02.
  for (const auto &q : quats) EXPECT_NEAR(length(q), 1, 0.02);
  for (const auto &d : directions) EXPECT_NEAR(length(d), 1, 0.02);
  // The gyroscope rocks the tracker; the raw field swings.
  EXPECT_GT(spread(quats), 0.1);
  EXPECT_GT(spread(directions), 0.1);
  // The server must have survived the whole exchange.
  EXPECT_TRUE(server.running()) << server.err();
}

}  // namespace
