// The Flock with a line per bird against the emulated flock on
// pseudo-terminals (the master reopens every port), time at 1/100: a whole
// flock reset (19 s) takes about 0.2 s.
#include "drivers/trackers/flock_parallel/flock_parallel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/trackers/flock_parallel/flock_parallel_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::FlockConfig;
using dulo_emu::FlockParallelEmulator;

// Bird b is set to pose kPos[b % 3], so each sensor's expected position is known exactly.
const float kPos[3][3] = {{10, -20, 30}, {-1, 2, 4}, {40, 0, -40}};
const float kQuat[4] = {0.5f, 0.5f, -0.5f, 0.5f};  // w, x, y, z

class FlockParallelTest : public dulo_test::DriverHarness {
 protected:
  // Runs emulated time 100 times faster, which brings the 13 s silence and reset waits down to a
  // fraction of a second.
  double time_scale() const override { return 0.01; }
  void driver_pass() override {
    if (flock_ != nullptr) flock_->mainloop();
  }

  // Fixed poses replace the circling motion so reported positions can be compared with kPos.
  FlockParallelEmulator *play_flock(int birds) {
    FlockConfig config;
    config.birds = birds;
    config.rate_hz = 100;
    FlockParallelEmulator *e = play_new<FlockParallelEmulator>(config);
    for (int b = 0; b < birds; ++b) e->set_bird_pose(b, kPos[b % 3], kQuat);
    return e;
  }
  // The constructor expects a null-terminated list of slave ports, hence the trailing nullptr.
  dulo_Tracker_Flock_Parallel *make_flock(int birds, const std::vector<std::string> &slave_ports) {
    std::vector<const char *> names;
    for (const std::string &p : slave_ports) names.push_back(p.c_str());
    names.push_back(nullptr);
    flock_ = std::make_unique<dulo_Tracker_Flock_Parallel>("Tracker0", connection(), birds,
                                                           port().c_str(), 115200L, names.data());
    // The harness deletes the driver through this hook, so the flock is closed before the emulated
    // lines go away.
    delete_driver_ = [this] { flock_.reset(); };
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return flock_.get();
  }
  size_t poses_of(int sensor) const { return tracker->poses_of(sensor); }
  // True only once every bird has at least n poses, so one silent bird keeps it false.
  bool all_report(int birds, size_t n) const {
    for (int b = 0; b < birds; ++b) {
      if (poses_of(b) < n) return false;
    }
    return true;
  }

  std::unique_ptr<dulo_Tracker_Flock_Parallel> flock_;
  dulo_test::DeviceRecords *tracker = nullptr;
};

TEST_F(FlockParallelTest, ThreeBirdsReportAsSensorsOfTheMaster) {
  FlockParallelEmulator *device = play_flock(3);
  dulo_Tracker_Flock_Parallel *f = make_flock(3, device->further_device_paths());
  ASSERT_EQ(f->slave_count(), 3);
  ASSERT_TRUE(run_until([&] { return all_report(3, 5); }));
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(std::string(f->slaves[b]->device_name()), "flockSlave" + std::to_string(b));
    EXPECT_TRUE(device->bird_streaming(b));
  }
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    SCOPED_TRACE("sensor " + std::to_string(p.sensor_index));
    ASSERT_GE(p.sensor_index, 0);
    ASSERT_LT(p.sensor_index, 3);
    // Transmitter range: steps of 4 * 144 / 32768 inches.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.position[i], kPos[p.sensor_index][i] * 0.0254, 5e-4);
    // The tracker keeps w in the last slot of its orientation, so it is compared with kQuat's
    // first entry.
    EXPECT_EQ(p.orientation[3], kQuat[0]);
  }
  // The master configured the flock (transmitter and three birds,
  // hemisphere 4) and asked for nothing: its line saw no further "B".
  const std::string said = device->received();
  // The master's line must open with the flock's configuration commands.
  EXPECT_EQ(said.substr(0, 4), std::string("BP\x32\x04", 4));
  EXPECT_NE(said.find(std::string("\xf2L\x0c\x00", 4)), std::string::npos);
  // No 'B' after the first byte shows that the master never polled for records itself.
  EXPECT_EQ(said.find('B', 1), std::string::npos);
  EXPECT_FALSE(device->streaming());
}

// A shortened record on bird 1 must make its slave resynchronise without a flock reset, and no
// pose reported afterwards may be off its fixed position.
TEST_F(FlockParallelTest, ALostByteOnABirdLineDropsOnlyThatRecord) {
  FlockParallelEmulator *device = play_flock(2);
  make_flock(2, device->further_device_paths());
  ASSERT_TRUE(run_until([&] { return all_report(2, 3); }));
  device->drop_bird_byte(1);
  ASSERT_TRUE(run_until([&] { return diagnostics().contains("lost sync, resyncing."); }));
  const size_t before = poses_of(1);
  ASSERT_TRUE(run_until([&] { return poses_of(1) >= before + 5; }));
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_NEAR(p.position[i], kPos[p.sensor_index][i] * 0.0254, 5e-4);
    }
  }
  EXPECT_EQ(diagnostics().count("trying to reset"), 0);
}

// A bird line that falls silent fails its slave after 13 s; the master
// reopens every line and resets the flock. Recoveries that bring every bird
// back never add up to the 15 s pause meant for a flock that cannot run.
TEST_F(FlockParallelTest, ASilentBirdLineResetsTheFlockWithoutPausingWhenItRecovers) {
  FlockParallelEmulator *device = play_flock(3);
  dulo_Tracker_Flock_Parallel *f = make_flock(3, device->further_device_paths());
  ASSERT_TRUE(run_until([&] { return all_report(3, 2); }));
  // Four rounds reach kPausingAttempt only if reset_attempts is not cleared between them; the wait
  // at the end of each round for reset_attempts == 0 shows that it is.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    device->set_bird_silent(2, true);
    ASSERT_TRUE(run_until(
        [&] { return diagnostics().count("tracker failed, trying to reset") >= round; }));
    // The text message is sent to clients once per reset, so its count follows the round number.
    EXPECT_EQ(tracker->count_text("Too long since last report, resetting"), round);
    device->set_bird_silent(2, false);
    const size_t before = poses_of(2);
    ASSERT_TRUE(run_until([&] { return poses_of(2) >= before + 3 && f->reset_attempts == 0; }));
    // After a recovery, each slave reads its stream in the syncing state.
    for (int b = 0; b < 3; ++b) EXPECT_EQ(f->slaves[b]->state, dulo_TRACKER_SYNCING);
  }
  EXPECT_TRUE(diagnostics().contains("Error Code is 0 (decimal) ...No Errors Have Occurred"));
  EXPECT_EQ(diagnostics().count("problems resetting ..."), 0);
}

TEST_F(FlockParallelTest, BirdCountsAndPortListsOutsideTheTable) {
  // The list ends at its second entry, so with 3 birds asked only one slave is made before the
  // null entry.
  const char *ports[] = {"/nonexistent/a", nullptr, "/nonexistent/c", nullptr};
  struct Case {
    int birds;
    const char **list;
    int slaves;
    const char *says;
  };
  // Fifteen slots with 14 paths leave a final null entry, so only the bird count can reject this
  // list.
  const char *fourteen[15] = {};
  for (int i = 0; i < 14; ++i) fourteen[i] = "/nonexistent/x";
  const std::vector<Case> cases = {
      {0, ports, 0, "must ask for pos num of sensors"},
      {14, fourteen, 0, "only 13 birds can have lines of their own (14 asked)"},
      {3, nullptr, 0, "null slave port array."},
      {3, ports, 1, "slave 1: null port array entry."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    dulo_Tracker_Flock_Parallel f("Tracker0", connection(), c.birds, "/nonexistent/m", 115200,
                                  c.list);
    EXPECT_EQ(f.slave_count(), c.slaves);
    EXPECT_TRUE(diagnostics().contains(c.says));
    // Slots past the slaves that were made must stay null, since the master iterates over slaves.
    for (int i = c.slaves; i < dulo_Tracker_Flock_Parallel::kMaxSlaves; ++i) {
      EXPECT_EQ(f.slaves[i], nullptr);
    }
    // With no slaves the master has nothing to supervise; this call must simply return.
    f.mainloop();  // nothing to supervise without slaves
  }
}

}  // namespace
