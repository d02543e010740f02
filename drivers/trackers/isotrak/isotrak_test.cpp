// The Isotrak driver against the emulated tracker on a scripted line (the
// emulator answers before the driver's write returns), time at 1/1000.
#include "drivers/trackers/isotrak/isotrak.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/trackers/isotrak/isotrak_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::IsotrakConfig;
using dulo_emu::IsotrakEmulator;

// Fails writes that begin with a prefix, as a device that stops taking bytes.
class FailingIsotrak : public dulo_Tracker_Isotrak {
 public:
  using dulo_Tracker_Isotrak::dulo_Tracker_Isotrak;
  // Empty means no write fails.
  std::string fail_prefix;

 protected:
  int write_port(const unsigned char *bytes, size_t length) override {
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    // Only a write that begins with the prefix fails, and it never reaches the script, so
    // written() does not show it.
    if (!fail_prefix.empty() && text.compare(0, fail_prefix.size(), fail_prefix) == 0) return -1;
    return dulo_Tracker_Isotrak::write_port(bytes, length);
  }
};

class IsotrakTest : public dulo_test::SerialDriverTest<dulo_Tracker_Isotrak> {
 protected:
  // Sets the tests' time scale to 0.001.
  double time_scale() const override { return 0.001; }
  template <class T = dulo_Tracker_Isotrak>
  T *make_tracker(int stations, int filtering = 0, const char *extra = nullptr) {
    // Arguments follow the driver's constructor order: port, baud, filtering, stations, extra
    // reset commands.
    T *t = make_driver<T>("Tracker0", port(), 115200L, filtering, stations, extra);
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return t;
  }
  // The reset counts as completed only once this text has been reported.
  bool completed() const { return tracker->count_text("Reset Completed.") > 0; }
  dulo_test::DeviceRecords *tracker = nullptr;
};

// x = 16384 steps is about 0.8316 m. The quaternion has x = 32767, which decodes to x = 1.0 and w
// = 0.
const int16_t kPos[3] = {16384, -8192, 100};
const int16_t kQuat[4] = {0, 32767, 0, 0};  // w, x, y, z

TEST_F(IsotrakTest, ResetsAndStreamsPosesInMetresWithTheStylus) {
  // An Isotrak with two stations and 200 records a second.
  IsotrakEmulator *device = script().emulate<IsotrakEmulator>(IsotrakConfig{false, 2, 200});
  // Index 1 is station '2'; its pose and stylus are now fixed.
  device->set_pose(1, kPos, kQuat);
  device->set_stylus(1, true);
  dulo_Tracker_Isotrak *t = make_tracker(2, 1, "*1\rX\r");
  ASSERT_EQ(t->add_stylus_button("Stylus1", 1), 0);
  // Station index 2 is outside 0 ... 1 for two stations, so it is refused.
  EXPECT_EQ(t->add_stylus_button("Stylus9", 2), -1);
  auto &stylus = watch("Stylus1", dulo_test::kButtonRecords);
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(1) >= 3 && !stylus.buttons.empty(); }));

  // With filtering on, the x and v lines come between the output format and "R1". The FailedWrite
  // test below has filtering off and none of them.
  EXPECT_EQ(script().written(),
            "cSO2,11\rx0.2,0.2,0.8,0.8\rv0.2,0.2,0.8,0.8\rR1\rb1\ruX\rfC");
  for (const char *text :
       {"Isotrack gives correct status (this is good)",
        "Isotrack reset ALIGNMENT reference frame (this is good)",
        "Isotrack reset BORESIGHT (this is good)", "Isotrack set to metric units (this is good)",
        "Isotrack set to BINARY mode (this is good)",
        "Isotrack set to continuous mode (this is good)", "Reset Completed."}) {
    EXPECT_EQ(tracker->count_text(text), 1) << text;
  }
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    if (p.sensor_index != 1) continue;
    EXPECT_DOUBLE_EQ(p.position[0], 16384 * 1.6632 / 32767);
    EXPECT_DOUBLE_EQ(p.position[1], -8192 * 1.6632 / 32767);
    // The quaternion's x component lands in orientation[0], and w lands in orientation[3].
    EXPECT_EQ(p.orientation[0], 1.0);
    EXPECT_EQ(p.orientation[3], 0.0);
  }
  EXPECT_EQ(stylus.buttons[0].pressed, 1);
  // After a good record the driver is back to looking for the next sync byte.
  EXPECT_EQ(t->state, dulo_TRACKER_SYNCING);
}

TEST_F(IsotrakTest, ShortOrWrongStatusRetriesWithLongerResetBytes) {
  // 20 bytes, then a 21-byte answer not beginning with '2', then a good one.
  const std::string good = dulo_isotrak::status_answer();
  script().on("S", good.substr(0, 20), 1);
  script().on("S", "3" + good.substr(1), 1);
  script().on("S", good);
  // One record after "C" lets the reset's wait for a first record succeed.
  script().on("C", dulo_polhemus::encode_collector_record(dulo_polhemus::CollectorFields{
                       '1', '*', {1, 2, 3}, {32767, 0, 0, 0}}));
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return completed(); }));
  // rfind at position 0 is a prefix test. It checks each attempt's longer reset bytes ("c", "\rc",
  // "\r^Yc"), each followed by "S", before the output format.
  EXPECT_EQ(script().written().rfind("cS\rcS\r\x19" "cSO2,11\r", 0), 0u) << script().written();
  EXPECT_EQ(tracker->count_text("Bad status report from Isotrack, retrying reset"), 2);
  EXPECT_EQ(diagnostics().count("  Got 20 of 21 characters for status\n"), 1);
  EXPECT_EQ(diagnostics().count("  Isotrack: bad status (3"), 1);
  // The attempt counter ends at 0 once the reset completes.
  EXPECT_EQ(driver()->reset_attempts, 0);
}

// A device that answers its status but never streams fails the reset within
// the bound, instead of holding the server loop for ever.
TEST_F(IsotrakTest, SilentDeviceAfterContinuousFailsTheReset) {
  // Only "S" is answered and nothing answers "C", so the wait for a first record runs out.
  script().on("S", dulo_isotrak::status_answer());
  dulo_Tracker_Isotrak *t = make_tracker(1);
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  EXPECT_EQ(tracker->count_text("No record from Isotrack after reset"), 1);
  EXPECT_FALSE(completed());
}

// A write that fails in the middle of the reset fails the device at once:
// nothing after it is sent and the reset is never reported completed.
TEST_F(IsotrakTest, FailedWriteStopsTheResetAtOnce) {
  script().emulate<IsotrakEmulator>(IsotrakConfig{false, 1, 200});
  FailingIsotrak *t = make_tracker<FailingIsotrak>(1);
  // With filtering off, "R1" directly follows the output format, so the written bytes stop there.
  t->fail_prefix = "R1";
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  // The extra passes show that no later command is sent after the failure.
  run_passes(3);
  EXPECT_EQ(script().written(), "cSO2,11\r");
  EXPECT_EQ(diagnostics().count("  Isotrack write failed"), 1);
  EXPECT_EQ(tracker->count_text("Isotrack reset BORESIGHT (this is good)"), 0);
  EXPECT_FALSE(completed());
  EXPECT_TRUE(tracker->poses.empty());
}

TEST_F(IsotrakTest, FailedContinuousCommandIsNotReportedAsCompleted) {
  script().emulate<IsotrakEmulator>(IsotrakConfig{false, 1, 200});
  FailingIsotrak *t = make_tracker<FailingIsotrak>(1);
  // The comparison is case-sensitive, so the "c" reset byte passes and only the continuous "C"
  // fails.
  t->fail_prefix = "C";
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  EXPECT_EQ(diagnostics().count("  Isotrack write failed"), 1);
  EXPECT_EQ(tracker->count_text("Isotrack set to continuous mode (this is good)"), 0);
  EXPECT_FALSE(completed());
}

TEST_F(IsotrakTest, FramingFaultsResyncAndPassNoBadRecord) {
  script().on("S", dulo_isotrak::status_answer());
  script().on("C", dulo_polhemus::encode_collector_record(dulo_polhemus::CollectorFields{
                       '1', '*', {1, 2, 3}, {32767, 0, 0, 0}}));
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return completed(); }));
  dulo_polhemus::CollectorFields f{'1', '*', {100, 200, 300}, {32767, 0, 0, 0}};
  const std::string good = dulo_polhemus::encode_collector_record(f);
  std::string stray = good;
  // Byte 11 with bit 7 set looks like the start of a new record.
  stray[11] = static_cast<char>(stray[11] | 0x80);
  f.station = '2';
  // With one station, station '2' (index 1) is out of range.
  const std::string station2 = dulo_polhemus::encode_collector_record(f);
  std::string high_station = good;
  // Bit 1 of collector 7 completes byte 1 to 0xB1, index 128.
  high_station[7] = static_cast<char>(high_station[7] | 0x02);  // 0x31 -> 0xB1
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"A", "While syncing (looking for byte with high order bit set, got '41')"},
      {stray, "Unexpected sync character in record"},
      {station2, "Bad sensor # (1) in record, re-syncing"},
      {high_station, "Bad sensor # (128) in record, re-syncing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    script().send(c.bytes);
    run_passes(3);
    EXPECT_EQ(tracker->count_text(c.text), 1);
  }
  // None of the faulty records reached a pose.
  EXPECT_TRUE(tracker->poses.empty());
  // A good record, fed a byte at a time, decodes once its last byte is in.
  for (size_t i = 0; i < good.size(); ++i) {
    script().send(good.substr(i, 1));
    run_passes(1);
  }
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() == 1; }));
  // The z field, 300 steps, comes from bytes 8-9, past collector 7.
  EXPECT_DOUBLE_EQ(tracker->poses[0].position[2], 300 * 1.6632 / 32767);
}

}  // namespace
