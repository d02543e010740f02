// The Dynasight driver against the emulated sensor on a scripted line at
// 1/1000 of real time, its reports read back through clients.
#include "drivers/trackers/dynasight/dynasight.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/trackers/dynasight/dynasight_emulator.h"
#include "drivers/trackers/dynasight/dynasight_protocol.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::DynasightConfig;
using dulo_emu::DynasightEmulator;

// The harness passes the port first; the configuration line has the
// target count first.
class Dyna : public dulo_Tracker_Dyna {
 public:
  // Reorders the harness's port-first arguments into the driver's target-count-first order, always
  // at 19200 baud.
  Dyna(const char *name, dulo_Connection *c, const char *port, int targets)
      : dulo_Tracker_Dyna(name, c, targets, port, 19200) {}
};

class DynasightTest : public dulo_test::SerialDriverTest<Dyna> {
 protected:
  double time_scale() const override { return 0.001; }
  // Makes the driver as Tracker0 and watches its tracker and text records, which later assertions
  // read through tracker.
  Dyna *make_tracker(int targets = 1) {
    Dyna *t = make_driver("Tracker0", port(), targets);
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return t;
  }
  // Counts the occurrences of c; the tests use it to count the status requests (0x11) the driver
  // wrote.
  static int count(const std::string &s, char c) {
    int n = 0;
    for (char x : s) n += x == c;
    return n;
  }
  dulo_test::DeviceRecords *tracker = nullptr;
};

TEST_F(DynasightTest, ResetsAndReportsPositionsInMetres) {
  // The sensor sends 500 records per second.
  DynasightEmulator *sensor = script().emulate<DynasightEmulator>(DynasightConfig{500});
  sensor->set_position(2.0, -0.16, 10.0);  // exponent 4
  make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= 5; }));
  // The reset writes the stop sequence, then the status request, then the start sequence: nine
  // bytes in that order.
  EXPECT_EQ(script().written().substr(0, 9), std::string("\x03\x03\x03" "4\x11\x03\x03\x03" "0"));
  EXPECT_TRUE(diagnostics().contains("dulo_Tracker_Dyna: return valid status report\n"));
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    EXPECT_EQ(p.sensor_index, 0);
    // At exponent 4 the values are whole raw units (2500, -200 and 12500), so x and z decode
    // exactly. y can differ from -0.16 in its last bits.
    EXPECT_DOUBLE_EQ(p.position[0], 2.0);
    EXPECT_NEAR(p.position[1], -0.16, 1e-12);
    EXPECT_DOUBLE_EQ(p.position[2], 10.0);
    EXPECT_EQ(p.orientation[0], 0);
    EXPECT_EQ(p.orientation[1], 0);
    EXPECT_EQ(p.orientation[2], 0);
    EXPECT_EQ(p.orientation[3], 1);
    EXPECT_GT(p.report_time.tv_sec, 0);
  }
}

TEST_F(DynasightTest, SilentSensorStaysResettingAndIsAskedAgain) {
  DynasightEmulator *sensor = script().emulate<DynasightEmulator>(DynasightConfig{500});
  // With the sensor silent, no status request gets an answer.
  sensor->set_silent(true);
  Dyna *t = make_tracker();
  // Three requests mean at least two resets went unanswered and were tried again.
  ASSERT_TRUE(run_until([&] { return count(script().written(), 0x11) >= 3; }));
  EXPECT_EQ(t->state, dulo_TRACKER_RESETTING);
  EXPECT_GE(diagnostics().count("dulo_Tracker_Dyna::reset(): no data (is tracker turned on?)\n"),
            2);
  EXPECT_TRUE(tracker->poses.empty());
  // Once the sensor answers again, the next reset succeeds and reports begin.
  sensor->set_silent(false);
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= 3; }));
}

TEST_F(DynasightTest, BadStatusAnswerRetriesTheReset) {
  // The first two status answers lose bit 7 of byte 0, so two resets fail and the third succeeds.
  // That makes three requests in all, and none of them counts as no data.
  script().emulate<DynasightEmulator>(DynasightConfig{500})->corrupt_answers(2);
  make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= 1; }));
  EXPECT_EQ(count(script().written(), 0x11), 3);
  EXPECT_EQ(diagnostics().count("no data"), 0);
}

TEST_F(DynasightTest, BadRecordsAreDroppedAndReadingResynchronises) {
  DynasightEmulator *sensor = script().emulate<DynasightEmulator>(DynasightConfig{500});
  sensor->set_position(0.5, 0.25, 1.0);
  make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= 2; }));
  // Three records with a two-status y pair come first, then five garbage bytes. The two-status
  // message count stays at three.
  sensor->two_status_bytes(3);
  sensor->inject_garbage(5);
  ASSERT_TRUE(run_until([&] { return diagnostics().count("two more status bytes") == 3; }));
  // Two passive-target records follow, and each is dropped with its own message.
  sensor->passive_target(2);
  const size_t before = tracker->poses.size();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= before + 10; }));
  EXPECT_EQ(diagnostics().count(
                "dulo_Tracker_Dyna: found two more status bytes in the Dynasight's output list\n"),
            3);
  EXPECT_EQ(diagnostics().count("trackerlib:  Invalid target number for passive Dynasight\n"), 2);
  // Every pose, before and after the faults, is at the fixed position, so no bad record became a
  // report.
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    ASSERT_DOUBLE_EQ(p.position[0], 0.5);
    ASSERT_DOUBLE_EQ(p.position[1], 0.25);
    ASSERT_DOUBLE_EQ(p.position[2], 1.0);
  }
}

TEST_F(DynasightTest, StrayBytesAreSkippedSilentlyAndSplitRecordsAssembled) {
  // With no emulator, the script answers the first status request once and records are sent by
  // hand.
  script().on("\x11", dulo_dynasight::status_answer(), 1);
  // Fourteen targets draw the warning about the 13-target limit, but the driver still starts.
  make_tracker(14);
  EXPECT_TRUE(diagnostics().contains("too many sensors requested ... only 13 allowed (14 specified)"));
  ASSERT_TRUE(run_until([&] { return driver()->state == dulo_TRACKER_SYNCING; }));
  diagnostics().clear();
  // 0x95 and 0x12 are not status bytes, so the driver skips them without a message.
  script().send(std::string("\x95\x12", 2));
  run_passes(4);
  const std::string record("\x83\x80\x00\x64\xFF\x9C\x00\x00", 8);  // x 100, y -100, exponent 5
  // Sending one byte per pass makes the driver assemble the record over several reads.
  for (char c : record) {
    script().send(std::string(1, c));
    run_passes(1);
  }
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= 1; }));
  // At exponent 5, 100 * 32 * 5e-05 = 0.16 m, and 0xFF9C (-100) gives -0.16 m.
  EXPECT_DOUBLE_EQ(tracker->poses[0].position[0], 0.16);
  EXPECT_DOUBLE_EQ(tracker->poses[0].position[1], -0.16);
  // Neither the stray bytes nor the split record gave any diagnostic.
  EXPECT_EQ(diagnostics().text(), "");
}

}  // namespace
