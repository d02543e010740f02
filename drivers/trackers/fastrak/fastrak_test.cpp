// The Fastrak / IS-900 driver against the emulated tracker, its reports
// read back through clients on a loopback connection.
//
// Most tests play the tracker on a scripted line: the emulator answers each
// command before the driver's write returns, so the resets run at 1/1000 of
// their time (a reset takes a few ms) without ever missing an answer. The
// tests of reopening the port play it on a pseudo-terminal, at 1/50.
#include "drivers/trackers/fastrak/fastrak.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "drivers/trackers/fastrak/fastrak_emulator.h"
#include "emulators/serial_driver_test.h"
#include "emulators/test_support.h"
#include "foundation/time_value.h"

namespace {

using dulo_emu::FastrakConfig;
using dulo_emu::FastrakEmulator;

// The size test comes first so that s.size() - tail.size() cannot wrap below zero.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Fails chosen writes, as a device that stops taking bytes would.
class FailingFastrak : public dulo_Tracker_Fastrak {
 public:
  using dulo_Tracker_Fastrak::dulo_Tracker_Fastrak;
  // Writes beginning with `prefix` fail; `times` of them (-1: all).
  void fail_writes(const std::string &prefix, int times) {
    // A later call replaces the earlier prefix and count.
    prefix_ = prefix;
    times_ = times;
  }

 protected:
  // Only positive counts are decremented, so -1 never reaches 0 and fails every matching write,
  // while a count of 0 or an empty prefix passes each write to the real port. Returning -1 without
  // writing is what the driver sees as a failed write.
  int write_port(const unsigned char *bytes, size_t length) override {
    const std::string text(reinterpret_cast<const char *>(bytes), length);
    if (times_ != 0 && !prefix_.empty() && text.compare(0, prefix_.size(), prefix_) == 0) {
      if (times_ > 0) --times_;
      return -1;
    }
    return dulo_Tracker_Fastrak::write_port(bytes, length);
  }

 private:
  std::string prefix_;
  int times_ = 0;
};

// tracker points at the records of Tracker0 once make_tracker has run and is null before that.
class FastrakTest : public dulo_test::SerialDriverTest<dulo_Tracker_Fastrak> {
 protected:
  double time_scale() const override { return 0.001; }

  // The tracker on a scripted line.
  FastrakEmulator *emulate(const FastrakConfig &config) {
    return script().emulate<FastrakEmulator>(config);
  }
  // The driver on port(), with clients of its poses and texts.
  template <class T = dulo_Tracker_Fastrak>
  T *make_tracker(int stations, int timestamps = 0, const char *extra = nullptr,
                  int filtering = 0) {
    // make_driver takes filtering before the station count and the extra text before timestamps,
    // an order unlike make_tracker's parameters. Watching right after creation still sees the
    // reset's first text, which a test reads as texts[0].
    T *t = make_driver<T>("Tracker0", port(), 115200L, filtering, stations, extra, timestamps);
    tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
    return t;
  }
  int count_text(const std::string &text) const { return tracker->count_text(text); }
  size_t poses_of(int sensor) const { return tracker->poses_of(sensor); }
  // A completed reset reports this text once; tests wait on it before sending records of their
  // own.
  bool completed() const { return count_text("Reset Completed (this is good)") > 0; }

  dulo_test::DeviceRecords *tracker = nullptr;
};

// Reopening the port needs a path: these play the tracker on a terminal.
class FastrakOnTerminalTest : public FastrakTest {
 protected:
  double time_scale() const override { return 0.02; }
};

// Poses in inches with quaternions w first, as the device sends them; kQuat1 is the identity.
const float kPos0[3] = {10.5f, -20.25f, 30.0f};
const float kQuat0[4] = {0.5f, 0.5f, -0.5f, 0.5f};  // w, x, y, z
const float kPos1[3] = {-1.0f, 2.0f, 4.0f};
const float kQuat1[4] = {1, 0, 0, 0};

// The written bytes must end with the reset 'c', the status request 'S', one O command per station
// (numbers 1 and 2) and then 'fC'. Reports turn inches into metres and move w from first to last,
// and reset_attempts is back to 0 after a good reset.
TEST_F(FastrakTest, ResetsAndStreamsPositionsInMetres) {
  FastrakEmulator *device = emulate(FastrakConfig{false, 2, 200});
  device->set_pose(0, kPos0, kQuat0);
  device->set_pose(1, kPos1, kQuat1);
  make_tracker(2);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 5 && poses_of(1) >= 5; }));

  EXPECT_TRUE(ends_with(script().written(), "cSO1,2,11,0\rO2,2,11,0\rfC")) << script().written();
  EXPECT_EQ(std::string(tracker->texts[0].text), "Resetting the tracker (attempt 1)");
  EXPECT_EQ(count_text("Fastrak/Isense gives status (this is good)"), 1);
  EXPECT_EQ(count_text("Reset Completed (this is good)"), 1);
  EXPECT_EQ(driver()->reset_attempts, 0);
  timeval now;
  gettimeofday(&now, nullptr);
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    SCOPED_TRACE("sensor " + std::to_string(p.sensor_index));
    const float *pos = p.sensor_index == 0 ? kPos0 : kPos1;
    const float *quat = p.sensor_index == 0 ? kQuat0 : kQuat1;
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(p.position[i], pos[i] * 0.0254);
    EXPECT_EQ(p.orientation[0], quat[1]);
    EXPECT_EQ(p.orientation[1], quat[2]);
    EXPECT_EQ(p.orientation[2], quat[3]);
    EXPECT_EQ(p.orientation[3], quat[0]);
    // Without time stamps in the records, each report's time lies within 2 s of now.
    EXPECT_LT(std::abs(dulo_TimevalDurationSeconds(now, p.report_time)), 2.0);
  }
  EXPECT_EQ(diagnostics().count("re-syncing"), 0);
}

TEST_F(FastrakTest, BadStatusRetriesWithLongerResetSequences) {
  // The first five status answers are corrupted, so the sixth reset attempt is the first answered
  // well.
  emulate(FastrakConfig{false, 1, 200})->corrupt_answers(5);
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }));

  // Attempt n sent its reset bytes, then "S"; the sixth was answered well.
  const std::string y = "\x19";  // Ctrl-Y
  const std::vector<std::string> bytes_of_attempt = {
      "c", "\rc", "\r" + y + "c", "\r" + y + "c", "\rt" + y + "c", "\rYt" + y + "c"};
  std::string received = script().written();
  ASSERT_TRUE(ends_with(received, "SO1,2,11,0\rfC")) << received;
  // Drops the output-format command and 'fC' but keeps the final 'S', leaving a series of reset
  // sequences each closed by 'S'. Splitting at 'S' works because no reset sequence contains that
  // byte.
  received.resize(received.size() - std::string("O1,2,11,0\rfC").size());
  int attempts = 0;
  for (size_t at = 0; at < received.size(); ++attempts) {
    const size_t s = received.find('S', at);
    ASSERT_NE(s, std::string::npos) << received;
    // Attempts past the fifth reuse the last sequence, as reset_bytes does from attempt 5 on.
    const std::string &want = bytes_of_attempt[attempts < 5 ? attempts : 5];
    EXPECT_EQ(received.substr(at, s - at), want) << "attempt " << attempts + 1;
    at = s + 1;
  }
  // Deterministic on the scripted line: exactly the five bad answers.
  EXPECT_EQ(attempts, 6);
  // One retry message per bad answer, and attempt 6 is the one that succeeded.
  EXPECT_EQ(count_text("Bad status report from Fastrak, retrying reset"), 5);
  EXPECT_EQ(count_text("Resetting the tracker (attempt 6)"), 1);
  EXPECT_EQ(driver()->reset_attempts, 0);
}

TEST_F(FastrakTest, FiltersAndExtraCommandsFollowTheFormats) {
  emulate(FastrakConfig{false, 1, 200});
  // Filtering 1 adds the x and v commands after the output formats. Of the extra text "*2" is a
  // pause and sends nothing, so only "P\r" follows them before 'fC'.
  make_tracker(1, 0, "*2\rP\r", 1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }));
  EXPECT_TRUE(
      ends_with(script().written(), "cSO1,2,11,0\rx0.2,0.2,0.8,0.8\rv0.2,0.2,0.8,0.8\rP\rfC"))
      << script().written();
}

TEST_F(FastrakTest, ResynchronisesAfterLineNoiseAndPassesNoBadRecord) {
  emulate(FastrakConfig{false, 1, 200})->set_pose(0, kPos0, kQuat0);
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 3; }));
  // Seven noise bytes break the framing; the driver must name the byte it found instead of '0'
  // while resynchronising, then stream again.
  script().emulator()->inject_garbage(7);
  ASSERT_TRUE(
      run_until([&] { return tracker->saw_text_starting("While syncing (looking for '0', got '"); }));
  const size_t before = tracker->poses.size();
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() >= before + 5; }));
  EXPECT_EQ(count_text("While syncing (looking for '0', got '#')"), 1);
  // Every pose, before and after the noise, holds the set position, so no record assembled from
  // noise bytes was reported.
  for (const _dulo_TRACKERCB &p : tracker->poses) {
    ASSERT_EQ(p.sensor_index, 0);
    for (int i = 0; i < 3; ++i) ASSERT_DOUBLE_EQ(p.position[i], kPos0[i] * 0.0254);
  }
  // Noise is handled by resynchronising, not by putting the tracker into its failed state.
  EXPECT_NE(driver()->state, dulo_TRACKER_FAIL);
}

TEST_F(FastrakTest, RecordsOfAnUnconfiguredStationAreRejected) {
  // The emulator sends records for two stations while the driver knows one; those of station 2
  // (index 1) each log a message and are never reported.
  emulate(FastrakConfig{false, 2, 200});
  make_tracker(1);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 5; }));
  EXPECT_GT(count_text("Bad sensor # (1) in record, re-syncing"), 0);
  EXPECT_EQ(poses_of(1), 0u);
}

TEST_F(FastrakTest, Is900ButtonsAndJoystickAreDevicesOfTheirOwn) {
  FastrakEmulator *device = emulate(FastrakConfig{true, 1, 200});
  // 0x15 sets bits 0, 2 and 4.
  device->set_wand_buttons(0, 0x15);  // buttons 0, 2, 4
  device->set_joystick(0, 255, 0);
  // Time stamps on, so once both devices are added the record is 32 + 4 + 1 (wand) + 2 (joystick)
  // = 39 bytes.
  dulo_Tracker_Fastrak *t = make_tracker(1, 1);
  ASSERT_EQ(t->add_is900_button("Wand0", 0, 5), 0);
  ASSERT_EQ(t->add_is900_analog("Joystick0", 0, -1, 0, 0, 1, -1, 0, 0, 1), 0);
  // The length follows the added devices at once, before the reset has programmed the tracker.
  EXPECT_EQ(t->report_length(0), 39);
  auto &wand = watch("Wand0", dulo_test::kButtonRecords);
  auto &joystick = watch("Joystick0", dulo_test::kAnalogRecords);
  // Last reported state of a button, or -1 when it was never reported.
  auto pressed = [&](int index) {
    int state = -1;
    for (const _dulo_BUTTONCB &b : wand.buttons) {
      if (b.button_index == index) state = b.pressed;
    }
    return state;
  };

  ASSERT_TRUE(run_until(
      [&] { return poses_of(0) >= 3 && pressed(4) == 1 && !joystick.analogs.empty(); }));
  EXPECT_EQ(t->expected_length, 39);
  // The output list asks for time stamp, wand and joystick, and after 'fC' the driver sends 'MT'
  // and then 'MZ'.
  EXPECT_NE(script().written().find("cSO1,2,11,21,22,23,0\rfCMT\rMZ\r"), std::string::npos)
      << script().written();
  EXPECT_EQ(pressed(0), 1);
  EXPECT_EQ(pressed(1), -1);  // never pressed, so never reported
  EXPECT_EQ(pressed(2), 1);
  EXPECT_EQ(pressed(3), -1);
  ASSERT_EQ(joystick.analogs.back().channel_count, 2);
  // (255 - 127) / 128 = 1.0 and (0 - 127) / 128 = -0.9921875.
  EXPECT_EQ(joystick.analogs.back().values[0], 1.0);
  EXPECT_EQ(joystick.analogs.back().values[1], -0.9921875);
  // The device's clock, zeroed at the reset, stamps the reports.
  timeval now;
  gettimeofday(&now, nullptr);
  const timeval last = tracker->poses.back().report_time;
  EXPECT_LT(std::abs(dulo_TimevalDurationSeconds(now, last)), 1.0);
  // Reports are stamped is900_time_zero plus the record's time stamp, so none lies before
  // is900_time_zero.
  EXPECT_TRUE(dulo_TimevalGreater(last, t->is900_time_zero) ||
              dulo_TimevalEqual(last, t->is900_time_zero));
}

TEST_F(FastrakTest, FastrakStylusIsButtonZero) {
  // The stylus is reported as button 0 of its own device; the reset puts item 16 into the output
  // list, sends "e1,0" after it, and the record grows to 34 bytes.
  emulate(FastrakConfig{false, 1, 200})->set_stylus(0, true);
  dulo_Tracker_Fastrak *t = make_tracker(1);
  ASSERT_EQ(t->add_fastrak_stylus_button("Stylus0", 0, 1), 0);
  auto &stylus = watch("Stylus0", dulo_test::kButtonRecords);
  ASSERT_TRUE(run_until([&] { return !stylus.buttons.empty(); }));
  EXPECT_EQ(stylus.buttons[0].button_index, 0);
  EXPECT_EQ(stylus.buttons[0].pressed, 1);
  EXPECT_NE(script().written().find("cSO1,2,11,16,0\re1,0\rfC"), std::string::npos);
  EXPECT_EQ(t->report_length(0), 34);
}

TEST_F(FastrakTest, AddingDevicesChecksTheStation) {
  emulate(FastrakConfig{false, 4, 60});
  // Asks for 9 stations; the driver keeps 4 and prints the warning checked below.
  dulo_Tracker_Fastrak *t = make_tracker(9);  // cut to 4, with its warning
  EXPECT_EQ(t->station_count, 4);
  EXPECT_EQ(diagnostics().count("dulo_Tracker_Fastrak: Can only support 4 stations, not 9\n"), 1);
  // Stations -1 and 4 are out of range, so both adds return -1 and no device is stored for any
  // station.
  for (int station : {-1, 4}) {
    EXPECT_EQ(t->add_is900_button("B", station, 3), -1);
    EXPECT_EQ(t->add_is900_analog("A", station), -1);
  }
  for (int station = 0; station < 4; ++station) {
    EXPECT_EQ(t->station_buttons[station], nullptr);
    EXPECT_EQ(t->station_analogs[station], nullptr);
  }
}

// A write that fails during the reset must not end in "Reset Completed".
TEST_F(FastrakOnTerminalTest, FailedWriteDuringResetIsNeverReportedAsCompleted) {
  // The stylus makes the reset send "e1,0", and every such write fails; at least two failure
  // messages show the failure repeats after the port is reopened, and no reset is ever reported
  // complete.
  play_new<FastrakEmulator>(FastrakConfig{false, 1, 200});
  FailingFastrak *t = make_tracker<FailingFastrak>(1);
  ASSERT_EQ(t->add_fastrak_stylus_button("Stylus0", 0, 1), 0);
  t->fail_writes("e1,0", -1);
  ASSERT_TRUE(run_until([&] { return count_text("Write failed on mouse format command") >= 2; }));
  EXPECT_FALSE(completed());
  EXPECT_TRUE(tracker->poses.empty());
  EXPECT_GE(count_text("Tracker failed, reopening its serial port"), 1);
}

TEST_F(FastrakOnTerminalTest, RecoversFromAFailedWriteByReopeningThePort) {
  play_new<FastrakEmulator>(FastrakConfig{false, 1, 200});
  static_cast<FastrakEmulator *>(played())->set_pose(0, kPos0, kQuat0);
  FailingFastrak *t = make_tracker<FailingFastrak>(1);
  // Only the first status request fails: the tracker enters its failed state, reopens its port
  // once, then completes one reset and streams the set pose.
  t->fail_writes("S", 1);
  ASSERT_TRUE(run_until([&] { return t->state == dulo_TRACKER_FAIL; }));
  EXPECT_FALSE(completed());
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 3; }));
  EXPECT_EQ(count_text("Tracker failed, reopening its serial port"), 1);
  EXPECT_EQ(count_text("Reset Completed (this is good)"), 1);
  EXPECT_DOUBLE_EQ(tracker->poses.back().position[0], kPos0[0] * 0.0254);
}

TEST_F(FastrakOnTerminalTest, MissingPortStaysFailedAndIsTriedAgain) {
  auto *device = play_new<FastrakEmulator>(FastrakConfig{false, 1, 200});
  dulo_test::TempDir dir;
  // A path with nothing behind it yet, so the open fails when the driver is created.
  const std::string link = dir.file("tracker");
  dulo_Tracker_Fastrak *t = make_driver("Tracker0", link, 115200L, 0, 1, nullptr, 0);
  tracker = &watch("Tracker0", dulo_test::kTrackerRecords | dulo_test::kTextRecords);
  EXPECT_EQ(t->port_fd, -1);
  EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
  // Adding a device is accepted while failed; the wand reaches the output list (item 22) at the
  // reset that runs once the link exists.
  EXPECT_EQ(t->add_is900_button("Wand0", 0, 2), 0);  // programmed at the reset
  // The driver stays failed as long as the path is missing.
  run_for(50);
  EXPECT_EQ(t->state, dulo_TRACKER_FAIL);
  // Pointing the link at the emulator's terminal lets the next retry open the port.
  ASSERT_EQ(symlink(device->device_path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(run_until([&] { return poses_of(0) >= 1; }));
  EXPECT_NE(device->received().find("O1,2,11,22,0\r"), std::string::npos);
}

// Framing faults, one record at a time: each is dropped with its message
// (the driver flushes its input after each), and a record whose time stamp
// cannot be used keeps the time of its first byte.
TEST_F(FastrakTest, FaultyRecordsAreDroppedAndAnUnusableTimeStampIsNotUsed) {
  // Answers 'S' with an IS-900 status; apart from that, the only bytes the driver reads are the
  // records sent below.
  script().on("S", dulo_fastrak::status_answer(true));
  dulo_Tracker_Fastrak *t = make_tracker(1, 1);
  // Waits for the reset so the records below reach a streaming driver.
  ASSERT_TRUE(run_until([&] { return completed(); }));
  const dulo_fastrak::StationFormat format{true, dulo_fastrak::Buttons::kNone, false};
  dulo_fastrak::DeviceSample sample;
  for (int i = 0; i < 3; ++i) sample.position_in[i] = kPos0[i];
  sample.time_ms = 1500.5f;
  // A 36-byte good record with time 1500.5 ms; the faulty copies change byte 2 or the last byte.
  const std::string good = dulo_fastrak::encode_record(format, sample);
  std::string no_blank = good;
  no_blank.back() = 'X';
  std::string bad_third = good;
  bad_third[2] = '#';
  // "05" is a record's '0' followed by station byte '5', index 4, beyond the one station.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {bad_third, "Bad 3rd char in record, re-syncing"},
      {no_blank, "No space character at end of report, re-syncing"},
      {"05", "Bad sensor # (4) in record, re-syncing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    script().send(c.bytes);
    // Three passes let the driver read and reject each fault before the next is sent.
    run_passes(3);
    EXPECT_EQ(count_text(c.text), 1);
  }
  EXPECT_TRUE(tracker->poses.empty());

  script().send(good);
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() == 1; }));
  // The good record's 1500.5 ms becomes {1, 500500} added to the zero time.
  timeval expected = dulo_TimevalSum(t->is900_time_zero, timeval{1, 500500});
  EXPECT_TRUE(dulo_TimevalEqual(tracker->poses[0].report_time, expected));

  // A NaN time stamp cannot be converted, so the report must carry a local time taken between the
  // two readings around its arrival.
  sample.time_ms = std::numeric_limits<float>::quiet_NaN();
  script().send(dulo_fastrak::encode_record(format, sample));
  timeval before;
  gettimeofday(&before, nullptr);
  ASSERT_TRUE(run_until([&] { return tracker->poses.size() == 2; }));
  timeval after;
  gettimeofday(&after, nullptr);
  EXPECT_FALSE(dulo_TimevalGreater(before, tracker->poses[1].report_time));
  EXPECT_FALSE(dulo_TimevalGreater(tracker->poses[1].report_time, after));
}

// A record that arrives one byte at a time decodes once, when its last byte
// is in, and is stamped with the time of its first.
TEST_F(FastrakTest, ARecordFedOneByteAtATimeDecodes) {
  script().on("S", dulo_fastrak::status_answer(false));
  // Fastrak status and two stations without time stamps, so each record is 32 bytes.
  make_tracker(2);
  ASSERT_TRUE(run_until([&] { return completed(); }));
  dulo_fastrak::DeviceSample sample;
  sample.station_index = 1;
  for (int i = 0; i < 3; ++i) sample.position_in[i] = kPos1[i];
  for (int i = 0; i < 4; ++i) sample.quat_wxyz[i] = kQuat0[i];
  const std::string record =
      dulo_fastrak::encode_record(dulo_fastrak::StationFormat{}, sample);
  ASSERT_EQ(record.size(), 32u);
  timeval first;
  gettimeofday(&first, nullptr);
  // Two passes per byte; no pose may appear until the 32nd byte is in.
  for (size_t i = 0; i < record.size(); ++i) {
    script().send(record.substr(i, 1));
    run_passes(2);
    ASSERT_EQ(tracker->poses.size(), i + 1 == record.size() ? 1u : 0u) << "after byte " << i;
  }
  const _dulo_TRACKERCB &p = tracker->poses[0];
  EXPECT_EQ(p.sensor_index, 1);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(p.position[i], kPos1[i] * 0.0254);
  EXPECT_EQ(p.orientation[3], kQuat0[0]);
  // The report time is no earlier than the reading taken before the first byte was sent.
  EXPECT_FALSE(dulo_TimevalGreater(first, p.report_time));
  // After the decode the driver is syncing again, waiting for the next record.
  EXPECT_EQ(driver()->state, dulo_TRACKER_SYNCING);
}

}  // namespace
