/*
 * Tests the GameTrak driver in two ways. A table checks the six channel values against the two
 * sensor positions that dulo_gametrak_positions returns. A fixture routes an analog server through
 * the tracker to a remote client, all on one loopback connection. It checks the channel mapping,
 * that a NaN reading sends no pose, and that a channel out of range is refused with a diagnostic.
 */
#include "drivers/trackers/gametrak/gametrak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/connection.h"
#include "foundation/diagnostics.h"

namespace {

// Each case gives six channel values and both sensors' expected x, y, z, compared to within 1e-12.
TEST(GameTrakPositions, Table) {
  struct {
    double v[6];
    double p[2][3];
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, {{0.065, 0, 1.5}, {-0.065, 0, 1.5}}},
      {{0, 0, 1, 0, 0, 1}, {{0.065, 0, 0}, {-0.065, 0, 0}}},
      {{1, 0, 0, 0, 0, 1},
       {{1.5 * std::sin(-0.5672320068981571) + 0.065, 0, 1.5 * std::cos(0.5672320068981571)},
        {-0.065, 0, 0}}},
      {{0, -1, 0.5, 0, 0, 1},
       {{0.065, 0.75 * std::sin(0.5672320068981571), 0.75 * std::cos(0.5672320068981571)},
        {-0.065, 0, 0}}},
  };
  for (const auto &c : cases) {
    double p[2][3];
    dulo_gametrak_positions(c.v, p);
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[s][i], c.p[s][i], 1e-12) << s << " " << i;
    }
  }
  // Restates the third row as plain numbers, e.g. 1.5 x sin(-0.5672) + 0.065 = -0.7409, so an
  // error shared by the driver and the table's own sin/cos expression would still fail.
  double p[2][3];
  const double angled[6] = {1, 0, 0, 0, 0, 1};
  dulo_gametrak_positions(angled, p);
  EXPECT_NEAR(p[0][0], -0.7409, 1e-4);
  EXPECT_NEAR(p[0][2], 1.2651, 1e-4);
}

// Collects every diagnostic line the sink receives; SetUp clears it for each test.
std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

class GameTrakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    // The sink is installed before any device exists, so diagnostics printed by constructors (such
    // as a refused channel) are captured.
    dulo_set_diagnostic_sink(sink, nullptr);
    connection_ = dulo_create_server_connection("loopback:");
    analog_ = new dulo_Analog_Server("GT0", connection_, 8);
  }
  // delete on a null pointer does nothing, so this also works when make() was never called; the
  // connection is released with removeReference rather than deleted.
  void TearDown() override {
    delete client_;
    delete tracker_;
    delete analog_;
    connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
  }
  void make(const int map[6]) {
    tracker_ = new dulo_Tracker_GameTrak("GameTrak0", connection_, "*GT0", map);
    client_ = new dulo_Tracker_Remote("GameTrak0", connection_);
    client_->register_change_handler(this, on_pose);
  }
  // Each round moves data one hop at a time: the analog report, delivery to the tracker, the
  // tracker's reports, and delivery to the client.
  void pump() {
    for (int i = 0; i < 4; ++i) {
      analog_->mainloop();
      connection_->mainloop(nullptr);
      tracker_->mainloop();
      connection_->mainloop(nullptr);
      client_->mainloop();
    }
  }
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<GameTrakTest *>(me)->poses_.push_back(info);
  }
  dulo_Connection *connection_ = nullptr;
  dulo_Analog_Server *analog_ = nullptr;
  dulo_Tracker_GameTrak *tracker_ = nullptr;
  dulo_Tracker_Remote *client_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
};

// With this map, sensor 0 reads channels 7, 6, 5 and sensor 1 reads 2, 1, 0. So v[5] = 1 acts like
// the table's second row for sensor 0 (z = 0), and the all-zero channels give sensor 1 z = 1.5.
TEST_F(GameTrakTest, MappedChannelsGiveTwoSensorsOncePerReading) {
  const int map[6] = {7, 6, 5, 2, 1, 0};
  make(map);
  pump();
  // The first pump flushes the start-up reports, so only the reading below is counted.
  poses_.clear();
  double *v = analog_->channels();
  v[5] = 1;  // string 1 retracted
  v[0] = 0;  // string 2 fully out
  analog_->report();
  pump();
  ASSERT_EQ(poses_.size(), 2u);
  EXPECT_EQ(poses_[0].sensor_index, 0);
  EXPECT_NEAR(poses_[0].position[2], 0, 1e-12);
  EXPECT_EQ(poses_[1].sensor_index, 1);
  EXPECT_NEAR(poses_[1].position[2], 1.5, 1e-12);
  // A NaN in a mapped channel makes the whole reading invalid, so no pose follows.
  v[5] = std::numeric_limits<double>::quiet_NaN();
  analog_->report();
  pump();
  EXPECT_EQ(poses_.size(), 2u);  // no reading
}

TEST_F(GameTrakTest, ChannelsBeyondTheRangeAreRefused) {
  // 128 is one past the largest channel index.
  const int map[6] = {0, 1, 2, 3, 4, 128};
  make(map);
  EXPECT_NE(g_lines.find("dulo_Tracker_GameTrak: channel 128 is not 0 to 127"),
            std::string::npos);
  analog_->report();
  pump();
  EXPECT_TRUE(poses_.empty());
}

}  // namespace
