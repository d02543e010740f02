// The 3Space driver against the emulated tracker on a scripted line (the
// emulator answers before the driver's write returns), time at 1/1000.
#include "drivers/trackers/3space/3space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drivers/trackers/isotrak/isotrak_emulator.h"
#include "emulators/serial_driver_test.h"

namespace {

using dulo_emu::IsotrakConfig;
using dulo_emu::IsotrakEmulator;
using dulo_polhemus::CollectorFields;
using dulo_polhemus::encode_collector_record;

// Any write that begins with fail_prefix returns -1 without reaching the port; an empty prefix
// fails nothing.
class FailingThreeSpace : public dulo_Tracker_3Space {
 public:
  using dulo_Tracker_3Space::dulo_Tracker_3Space;
  std::string fail_prefix;

 protected:
  int write_port(const unsigned char *bytes, size_t length) override {
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    if (!fail_prefix.empty() && text.compare(0, fail_prefix.size(), fail_prefix) == 0) return -1;
    return dulo_Tracker_3Space::write_port(bytes, length);
  }
};

class ThreeSpaceTest : public dulo_test::SerialDriverTest<dulo_Tracker_3Space> {
 protected:
  // Test time runs at 1/1000, so the reset's multi-second waits pass quickly.
  double time_scale() const override { return 0.001; }
  template <class T = dulo_Tracker_3Space>
  T *make_tracker() {
    T *t = make_driver<T>("Tracker0", port(), 115200L);
    // Text messages are recorded alongside poses so that tests can count the driver's messages.
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return t;
  }
  // A reset counts as complete once this message has been sent.
  bool completed() const { return tracker->count_text("Got status (tracker back up)!") > 0; }
  dulo_test::DeviceRecords *tracker = nullptr;
};

std::string good_status() { return IsotrakEmulator::status_answer(true); }

TEST_F(ThreeSpaceTest, ResetsAndStreamsUnitQuaternions) {
  IsotrakEmulator *device = script().emulate<IsotrakEmulator>(IsotrakConfig{true, 2, 200});
  const int16_t pos[3] = {1000, -2000, 3000};
  // The length is 5, so the report should hold y 0.8 and w 0.6 in x, y, z, w order.
  const int16_t quat[4] = {3, 0, 4, 0};  // w, x, y, z
  device->set_pose(0, pos, quat);
  dulo_Tracker_3Space *t = make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(0) >= 3 && tracker->poses_of(1) >= 3; }));
  // On a first try that succeeds, only one ^Y reset and one S are written before the output setup
  // and C.
  EXPECT_EQ(script().written(), "\x19SO2,11\rfC");
  EXPECT_EQ(diagnostics().count("  3Space set to continuous mode\n"), 1);
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    if (p.sensor_index != 0) continue;
    EXPECT_DOUBLE_EQ(p.position[0], 1000 * 5.075659179687501e-05);
    EXPECT_DOUBLE_EQ(p.position[1], -2000 * 5.075659179687501e-05);
    EXPECT_DOUBLE_EQ(p.orientation[1], 0.8);
    EXPECT_DOUBLE_EQ(p.orientation[3], 0.6);
  }
  // Because no status was bad, no retry was counted.
  EXPECT_EQ(t->reset_attempts, 0);
}

TEST_F(ThreeSpaceTest, BadStatusRetriesWithLongerResetBytes) {
  // Seven corrupt status answers carry the driver through attempts 0 to 7, so the last reset uses
  // the longest sequence.
  script().emulate<IsotrakEmulator>(IsotrakConfig{true, 1, 200})->corrupt_answers(7);
  make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(0) >= 1; }));
  const std::string w = "W\x0B\x19";
  const std::vector<std::string> attempts = {"\x19",         "\r\x19",   "\r\x19",   "\r" + w,
                                             "\rt" + w,      "\rt" + w,  "\rt" + w,  "\rYt" + w};
  std::string expected;
  // Each attempt writes its reset bytes followed by S, which asks for status.
  for (const std::string &a : attempts) expected += a + "S";
  EXPECT_EQ(script().written(), expected + "O2,11\rfC");
  EXPECT_EQ(diagnostics().count("  Bad status report from tracker, retrying reset\n"), 7);
  const auto &texts = tracker->texts;
  ASSERT_GE(texts.size(), 8u);
  // With seven retries, the eighth text belongs to the last reset, and its level and severity are
  // checked.
  EXPECT_STREQ(texts[7].text, "Resetting");
  EXPECT_EQ(texts[7].level, 8u);
  EXPECT_EQ(texts[7].severity, 2);
}

// A short answer fails even with a line feed where byte 54 would be (left
// over from earlier on the line); only what came is shown.
TEST_F(ThreeSpaceTest, ShortStatusIsBadEvenWithALineFeedAtTheEnd) {
  const std::string good = good_status();
  // 53 good bytes plus a line feed give a length of 54, which is refused although the last byte is
  // a line feed.
  std::string shifted = good.substr(0, 53) + "\n";  // 54 bytes ending in a line feed
  // Only the first S gets the short answer; later ones get the good answer.
  script().on("S", shifted, 1);
  script().on("S", good);
  script().on("C", encode_collector_record(CollectorFields{'1', 0, {1, 2, 3}, {1, 0, 0, 0}}));
  make_tracker();
  ASSERT_TRUE(run_until([&] { return tracker->poses_of(0) >= 1; }));
  EXPECT_EQ(diagnostics().count("  Got 54 of 55 characters for status\n"), 1);
  EXPECT_EQ(diagnostics().count("  Bad status report from tracker, retrying reset\n"), 1);
  // The writes must begin with exactly two attempts, ^Y then CR ^Y, each followed by S.
  EXPECT_EQ(script().written().rfind("\x19S\r\x19SO2,11\rfC", 0), 0u);
}

TEST_F(ThreeSpaceTest, FailedContinuousWriteFailsTheReset) {
  script().emulate<IsotrakEmulator>(IsotrakConfig{true, 1, 200});
  FailingThreeSpace *t = make_tracker<FailingThreeSpace>();
  // Only the write starting with C fails, so the status check and output setup succeed and the
  // failure comes at the last step.
  t->fail_prefix = "C";
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  EXPECT_EQ(diagnostics().count("  3Space write failed"), 1);
  EXPECT_EQ(diagnostics().count("3Space set to continuous mode"), 0);
  EXPECT_EQ(diagnostics().count("at the end of 3Space reset routine"), 0);
}

TEST_F(ThreeSpaceTest, FramingFaultsAreDroppedAndResynchronised) {
  script().on("S", good_status());
  make_tracker();
  ASSERT_TRUE(run_until([&] { return completed(); }));
  const CollectorFields f{'2', 0, {10, 20, 30}, {0, 0, 0, 5}};
  const std::string good = encode_collector_record(f);
  std::string stray = good;
  // Setting the high bit of byte 5 plants a sync byte inside the record.
  stray[5] = static_cast<char>(stray[5] | 0x80);
  CollectorFields colon = f;
  // ':' is the byte after '9', so the station check fails, and ':' minus '1' is shown as 9.
  colon.station = ':';
  CollectorFields zero = f;
  // z was the only non-zero component, so this leaves the quaternion all zero.
  zero.quat_wxyz[3] = 0;
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {stray, "Unexpected sync character in record"},
      {encode_collector_record(colon), "Bad sensor # (9) in record, re-syncing"},
      {encode_collector_record(zero), "Record with an all-zero quaternion dropped"},
      // Noise, then a record: one message with the count.
      {std::string(300, 'x'), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    script().send(c.bytes);
    // Each case gets three server passes to be read and dropped before the next is sent.
    run_passes(3);
    if (!c.text.empty()) {
      EXPECT_EQ(tracker->count_text(c.text), 1);
    }
  }
  // None of the faulty inputs may yield a pose.
  EXPECT_TRUE(tracker->poses.empty());
  script().send(good);
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() == 1; }));
  EXPECT_EQ(tracker->count_text("Syncing (high bit not set): skipped 300 bytes"), 1);
  // Station '2' reports as sensor 1, and z of 5 normalises to 1.0 at index 2 of x, y, z, w.
  EXPECT_EQ(tracker->poses[0].sensor_index, 1);
  EXPECT_EQ(tracker->poses[0].orientation[2], 1.0);
  int syncing = 0;
  // The 300 noise bytes must be told in exactly one Syncing message.
  for (const _dulo_TEXTCB &t : tracker->texts) syncing += std::string(t.text).rfind("Syncing", 0) == 0;
  EXPECT_EQ(syncing, 1);
}

}  // namespace
