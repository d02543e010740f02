// The GPS tracker against an emulated receiver (pseudo-terminal) and against
// sentences fed by hand on a scripted line, its reports read back through
// clients on a loopback connection. Time runs at 1/50 (a reset's pause is
// 2 ms).
#include "drivers/gps/gps_tracker/gps_tracker.h"

#include <unistd.h>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "drivers/gps/geo/geo_coord.h"
#include "drivers/gps/gps_tracker/gps_tracker_emulator.h"
#include "drivers/gps/gps_tracker/gps_tracker_protocol.h"
#include "emulators/serial_driver_test.h"
#include "emulators/test_support.h"

namespace {

using dulo_emu::GpsConfig;
using dulo_emu::GpsEmulator;
using dulo_gps::Fix;
using dulo_gps::gga_body;
using dulo_gps::line;
using dulo_gps::rmc_body;

Fix munich(double lat = 48.1173, double lon = 11.5167, double altitude = 545.4) {
  Fix f;
  f.lat = lat;
  f.lon = lon;
  f.altitude = altitude;
  f.seconds_of_day = 36000;
  return f;
}

// RMC then GGA of one fix, as a receiver sends them each second.
std::string fix_lines(const Fix &f) { return line(rmc_body(f)) + line(gga_body(f)); }

class GpsTrackerTest : public dulo_test::SerialDriverTest<dulo_Tracker_GPS> {
 protected:
  // A driver on a scripted line (no port), streaming.
  dulo_Tracker_GPS *scripted(int use_utm, const char *start = nullptr) {
    script();
    dulo_Tracker_GPS *d = make_driver("Gps0", port(), 4800L, use_utm, 0, start);
    tracker_ = &watch("Gps0");
    EXPECT_TRUE(run_until([d] { return d->state == dulo_TRACKER_SYNCING; }));
    return d;
  }
  int resets() const { return tracker_->count_text("Reset Completed (this is good).\n"); }
  int syncing_messages() const {
    int n = 0;
    for (const auto &t : tracker_->texts) {
      if (std::string(t.text).rfind("While syncing", 0) == 0) ++n;
    }
    return n;
  }
  dulo_test::DeviceRecords *tracker_ = nullptr;
};

TEST_F(GpsTrackerTest, StreamsUtmMetres) {
  GpsConfig config;
  config.rate_hz = 20;
  config.speed = 20;  // 1 m a fix: well above the 0.2 m the sentences resolve
  GpsEmulator *gps = play_new<GpsEmulator>(config);
  dulo_Tracker_GPS *d = make_driver("Gps0", port(), 4800L, 1, 0);
  auto &tracker = watch("Gps0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
  ASSERT_TRUE(run_until([&] { return tracker.poses.size() >= 4; }));
  int zone;
  char letter;
  double e, n;
  UTMCoord::latLonToUTMWGS84(zone, letter, e, n, config.lat, config.lon);
  EXPECT_EQ(zone, 32);
  const Fix last = gps->last_fix();
  double s, az, baz;
  TypedCoord::distAndBearingWGS84(config.lat, config.lon, last.lat, last.lon, s, az, baz);
  for (const auto &p : tracker.poses) {
    EXPECT_EQ(p.sensor_index, 0);
    // On the emulated track from its start, in metres of zone 32.
    EXPECT_LE(std::hypot(p.position[0] - e, p.position[1] - n), s + 1);
    EXPECT_DOUBLE_EQ(p.position[2], 545.4);
    EXPECT_EQ(p.orientation[3], 1.0);
  }
  // The receiver moves, and positions are doubles (in single precision a
  // northing of 5 300 km falls on multiples of half a metre).
  const auto &a = tracker.poses.front();
  const auto &b = tracker.poses.back();
  EXPECT_GT(std::hypot(b.position[0] - a.position[0], b.position[1] - a.position[1]), 0.1);
  EXPECT_TRUE(std::fmod(a.position[1], 0.5) != 0.0 || std::fmod(b.position[1], 0.5) != 0.0);
  // GSA every group: skipped, never a reset.
  EXPECT_EQ(tracker.count_text("Reset Completed (this is good).\n"), 1);
  EXPECT_EQ(d->bad_sentences(), 0);
}

TEST_F(GpsTrackerTest, StreamsLatitudeAndLongitude) {
  dulo_Tracker_GPS *d = scripted(0);
  script().send(fix_lines(munich(-33.8568, 151.2153, 12.5)));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  EXPECT_NEAR(tracker_->poses[0].position[0], -33.8568, 1e-6);
  EXPECT_NEAR(tracker_->poses[0].position[1], 151.2153, 1e-6);
  EXPECT_DOUBLE_EQ(tracker_->poses[0].position[2], 12.5);
  EXPECT_NEAR(d->last_fix().lat, -33.8568, 1e-6);
}

TEST_F(GpsTrackerTest, FixesNeedTheStartSentence) {
  scripted(1);
  // GGA alone: the record waits for RMC.
  script().send(line(gga_body(munich())) + line(gga_body(munich())));
  run_passes(20);
  EXPECT_EQ(tracker_->poses.size(), 0u);
  script().send(fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
}

TEST_F(GpsTrackerTest, ConfiguredStartSentence) {
  // GGA starts each cycle: RMC alone never completes a fix (no altitude).
  scripted(0, "GGA");
  script().send(line(rmc_body(munich())) + line(gga_body(munich())) + line(gga_body(munich())));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 2; }));
  script().send(line(rmc_body(munich())));
  run_passes(20);
  EXPECT_EQ(tracker_->poses.size(), 2u);
}

TEST_F(GpsTrackerTest, StrayCharactersAreDroppedOneByOne) {
  scripted(1);
  // Noise before a fix: one message per character, and the sentences
  // behind it still count.
  script().send("x\x01z" + fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  run_passes(5);
  EXPECT_EQ(syncing_messages(), 3);
  EXPECT_EQ(tracker_->count_text("While syncing (looking for '$', got 'x')"), 1);
}

TEST_F(GpsTrackerTest, UnknownSentenceTypesDoNotReset) {
  dulo_Tracker_GPS *d = scripted(1);
  std::string stream;
  for (int i = 0; i < 10; ++i) stream += line(dulo_gps::gsa_body()) + line("GPGSA,A,1,,,,");
  stream += line("GPTXT,01,01,02,ANTSTATUS=OK") + fix_lines(munich());
  script().send(stream);
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  EXPECT_EQ(resets(), 1);
  EXPECT_EQ(d->bad_sentences(), 0);
}

TEST_F(GpsTrackerTest, RepeatedBadSentencesReset) {
  dulo_Tracker_GPS *d = scripted(1);
  std::string bad = line(rmc_body(munich()));
  bad[bad.size() - 3] ^= 1;  // a checksum digit
  // One short of the limit, then a good sentence: the count starts again.
  std::string stream;
  for (int i = 1; i < dulo_Tracker_GPS::kMaxBadSentences; ++i) stream += bad;
  script().send(stream + fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  EXPECT_EQ(resets(), 1);
  EXPECT_EQ(d->bad_sentences(), 0);
  // The limit reached, malformed and bad checksums mixed: a reset.
  stream.clear();
  for (int i = 0; i < dulo_Tracker_GPS::kMaxBadSentences; ++i) {
    stream += i % 2 ? bad : line("GPGGA");  // no field after the type
  }
  script().send(stream);
  ASSERT_TRUE(run_until([&] { return resets() == 2; }));
  ASSERT_TRUE(run_until([d] { return d->state == dulo_TRACKER_SYNCING; }));
  script().send(fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 2; }));
}

TEST_F(GpsTrackerTest, FixOutsideTheUtmGridIsNotReported) {
  scripted(1);
  script().send(fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  // 85° N: no report (not the last position again), then back in the grid.
  script().send(fix_lines(munich(85.0, 10.0)) + fix_lines(munich(85.0, 10.0)));
  run_passes(20);
  EXPECT_EQ(tracker_->poses.size(), 1u);
  EXPECT_EQ(diagnostics().count("outside the UTM grid"), 1);
  script().send(fix_lines(munich(48.2, 11.6)));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 2; }));
}

TEST_F(GpsTrackerTest, LatitudeLongitudeReportsHaveNoGrid) {
  scripted(0);
  script().send(fix_lines(munich(85.0, 10.0)));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  EXPECT_DOUBLE_EQ(tracker_->poses[0].position[0], 85.0);
}

TEST_F(GpsTrackerTest, EmptyPositionWaitsWithoutAnotherStart) {
  scripted(1);
  Fix none = munich();
  none.quality = 0;
  // RMC, then GGA without a fix: no report, and the record is kept, so the
  // next GGA with a fix is reported without another RMC.
  script().send(line(rmc_body(munich())) + line(gga_body(none)) + line(gga_body(munich())));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  EXPECT_EQ(resets(), 1);
}

TEST_F(GpsTrackerTest, OverlongSentenceIsDroppedQuietly) {
  dulo_Tracker_GPS *d = scripted(1);
  // 999 characters and the line feed still fit; 1000 without it do not.
  std::string longest = "$GPTXT," + std::string(1000 - 8, 'A');
  ASSERT_EQ(longest.size(), 999u);
  script().send(longest + "\n" + fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  EXPECT_EQ(d->bad_sentences(), 0);  // parsed (unknown type), not dropped
  script().send("$" + std::string(1500, 'B') + fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 2; }));
  EXPECT_EQ(resets(), 1);
  EXPECT_EQ(syncing_messages(), 1500 - 999);  // what came after the dropped part
}

TEST_F(GpsTrackerTest, EmulatorFaults) {
  GpsConfig config;
  config.rate_hz = 40;
  GpsEmulator *gps = play_new<GpsEmulator>(config);
  dulo_Tracker_GPS *d = make_driver("Gps0", port(), 4800L, 1, 0);
  auto &tracker = watch("Gps0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
  ASSERT_TRUE(run_until([&] { return tracker.poses.size() >= 1; }));
  // Garbage, a few bad checksums, an over-long sentence: reports go on
  // without a reset.
  gps->inject_garbage(20);
  gps->bad_checksums(3);
  gps->overlong_sentences(1);
  const size_t before = tracker.poses.size();
  ASSERT_TRUE(run_until([&] { return tracker.poses.size() >= before + 5; }));
  EXPECT_EQ(tracker.count_text("Reset Completed (this is good).\n"), 1);
  // A run of bad checksums: one reset, then reports again.
  gps->bad_checksums(3 * dulo_Tracker_GPS::kMaxBadSentences);
  ASSERT_TRUE(run_until(
      [&] { return tracker.count_text("Reset Completed (this is good).\n") >= 2; }));
  const size_t after_reset = tracker.poses.size();
  ASSERT_TRUE(run_until([&] { return tracker.poses.size() >= after_reset + 3; }));
  // Silence: no reports, no failure.
  gps->set_silent(true);
  run_for(200);
  const size_t silent = tracker.poses.size();
  run_for(200);
  EXPECT_LE(tracker.poses.size(), silent + 1);
  EXPECT_NE(d->state, dulo_TRACKER_FAIL);
}

TEST_F(GpsTrackerTest, ReadErrorFailsTheDevice) {
  dulo_Tracker_GPS *d = scripted(1);
  script().send(fix_lines(munich()));
  ASSERT_TRUE(run_until([&] { return tracker_->poses.size() == 1; }));
  // A descriptor that cannot be read: the write end of a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  d->serial_line().attach(fds[1]);
  ASSERT_TRUE(run_until([&] { return tracker_->count_text("Error reading report") == 1; }));
  // Failed, the port closed; the base reopens it after its pause.
  EXPECT_EQ(d->state, dulo_TRACKER_FAIL);
  run_passes(3);
  EXPECT_FALSE(d->serial_line().is_open());
  EXPECT_EQ(diagnostics().count("failed; reopening"), 1);
}

// The test file mode reads "GPS-data.txt" in the working directory.
class GpsTestFileTest : public GpsTrackerTest {
 protected:
  void SetUp() override {
    GpsTrackerTest::SetUp();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_), 0);
    GpsTrackerTest::TearDown();
  }
  dulo_test::TempDir dir_;
  char cwd_[4096] = {};
};

TEST_F(GpsTestFileTest, PlaysTheFile) {
  const std::string sample = dulo_test::read_file(
      dulo_test::source_path("drivers/gps/gps_tracker/testdata/two_constellations.nmea"));
  ASSERT_FALSE(sample.empty());
  dir_.write("GPS-data.txt", sample);
  script();
  dulo_Tracker_GPS *d = make_driver("Gps0", port(), 4800L, 1, 1);
  auto &tracker = watch("Gps0");
  // One fix a group, twelve groups; GSA, GSV, GST and ZDA between them.
  ASSERT_TRUE(run_until([&] { return tracker.poses.size() == 12; }));
  run_passes(20);
  EXPECT_EQ(tracker.poses.size(), 12u);
  EXPECT_EQ(tracker.count_text("Reset Completed (this is good).\n"), 1);
  EXPECT_EQ(d->bad_sentences(), 0);
  int zone;
  char letter;
  double e, n;
  UTMCoord::latLonToUTMWGS84(zone, letter, e, n, 48.1173, 11.5167);
  EXPECT_NEAR(tracker.poses[0].position[0], e, 1.0);
  EXPECT_NEAR(tracker.poses[0].position[1], n, 1.0);
  EXPECT_NEAR(tracker.poses[11].position[2], 546.5, 1e-9);
}

TEST_F(GpsTestFileTest, MissingFileStaysFailed) {
  script();
  dulo_Tracker_GPS *d = make_driver("Gps0", port(), 4800L, 1, 1);
  auto &tracker = watch("Gps0");
  run_for(100);
  EXPECT_EQ(d->state, dulo_TRACKER_FAIL);
  EXPECT_EQ(diagnostics().count("Cannot open test file GPS-data.txt"), 1);
  EXPECT_EQ(tracker.poses.size(), 0u);
  EXPECT_EQ(tracker.count_text("Reset Completed (this is good).\n"), 0);
}

}  // namespace
