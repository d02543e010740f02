/*
 * Drives FastrakEmulator through a TestPort the way the driver would. The same protocol helpers
 * build the commands and decode the replies, so the encoder and decoder are checked against each
 * other. start() runs a fresh emulator on its own EmulatorRunner thread. Tests either fix station
 * values through the set_* methods and check them after decoding, or compare the sizes and timing
 * of what arrives.
 */
#include "drivers/trackers/fastrak/fastrak_emulator.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulators/emulator_test_port.h"

namespace dulo_emu {
namespace {

using namespace dulo_fastrak;

// The protocol functions take uint8_t pointers, while the port returns std::string.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A tracker running on its own thread and the driver's port to it.
class FastrakEmulatorTest : public ::testing::Test {
 protected:
  // The port and runner are released before tracker is replaced, so a second start() never leaves
  // a runner driving a destroyed emulator.
  void start(const FastrakConfig &config) {
    port.reset();
    runner.reset();
    tracker = std::make_unique<FastrakEmulator>(config);
    ASSERT_TRUE(tracker->ok());
    runner = std::make_unique<EmulatorRunner>(tracker.get());
    port = std::make_unique<TestPort>(tracker->device_path());
    ASSERT_TRUE(port->ok());
  }
  void TearDown() override {
    port.reset();
    runner.reset();
  }
  // Reads and decodes one record of `format`; fails the test otherwise.
  Record read_record(const StationFormat &format) {
    // read may return fewer bytes than asked for; decode_record then rejects the wrong length and
    // the byte count is printed.
    const std::string bytes = port->read(record_length(format));
    Record r;
    EXPECT_TRUE(decode_record(u8(bytes), bytes.size(), format, &r)) << bytes.size() << " bytes";
    return r;
  }

  std::unique_ptr<FastrakEmulator> tracker;
  std::unique_ptr<EmulatorRunner> runner;
  std::unique_ptr<TestPort> port;
};

// Attempt 0 sends just "c". Attempt 5 sends "\rYt", Ctrl-Y and "c", all of which the emulator
// swallows without answering. After each, "S" must yield one good status of the model's length and
// nothing more.
TEST_F(FastrakEmulatorTest, StatusAnswerAfterEveryResetSequence) {
  for (bool is900 : {false, true}) {
    SCOPED_TRACE(is900 ? "is900" : "fastrak");
    start(FastrakConfig{is900, 1, 60});
    const size_t length = is900 ? kStatusLengthIs900 : kStatusLengthFastrak;
    for (int attempt : {0, 5}) {
      ASSERT_TRUE(port->write(reset_bytes(attempt)));
      EXPECT_EQ(port->read_for(50), "") << "reset bytes draw no answer";
      ASSERT_TRUE(port->write("S"));
      const std::string status = port->read(length);
      ASSERT_EQ(status.size(), length);
      EXPECT_TRUE(status_is_good(u8(status), status.size()));
      EXPECT_EQ(port->read_for(50), "");
    }
    TearDown();
  }
}

// Station 0 is programmed with time stamps, wand and joystick, and station 1 with the stylus.
// "MT\r" is an ignored line, "MZ\r" zeroes the clock, and "P" sends one record per station.
TEST_F(FastrakEmulatorTest, ProgrammedRecordsDecode) {
  start(FastrakConfig{true, 2, 60});
  const StationFormat wand{true, Buttons::kWand, true};
  const StationFormat stylus{false, Buttons::kStylus, false};
  const float pos[3] = {10, -20, 30};
  // These values are sent as w, x, y, z; decode_record returns x, y, z, w, which gives the 0.5,
  // -0.5, 0.5, 0.5 expected below.
  const float quat[4] = {0.5f, 0.5f, -0.5f, 0.5f};
  tracker->set_pose(0, pos, quat);
  tracker->set_wand_buttons(0, 0x05);
  // These decode as (255 - 127) / 128 = 1.0 and (0 - 127) / 128 = -0.9921875.
  tracker->set_joystick(0, 255, 0);
  tracker->set_stylus(1, true);
  // 'E' is a letter, so check_record still accepts the third byte.
  tracker->set_status_code(1, 'E');

  ASSERT_TRUE(port->write(output_format_command(0, wand) + output_format_command(1, stylus) +
                          "f" + "MT\rMZ\r" + "P"));
  const Record a = read_record(wand);
  const Record b = read_record(stylus);
  EXPECT_EQ(tracker->output_items(0), output_items(wand));

  EXPECT_EQ(a.station_index, 0);
  EXPECT_DOUBLE_EQ(a.position[0], 10 * 0.0254);
  EXPECT_DOUBLE_EQ(a.position[1], -20 * 0.0254);
  EXPECT_DOUBLE_EQ(a.position[2], 30 * 0.0254);
  EXPECT_EQ(a.orientation[0], 0.5);
  EXPECT_EQ(a.orientation[1], -0.5);
  EXPECT_EQ(a.orientation[2], 0.5);
  EXPECT_EQ(a.orientation[3], 0.5);
  EXPECT_TRUE(a.time_ok);
  EXPECT_GE(a.time_ms, 0.0f);
  EXPECT_LT(a.time_ms, 1000.0f);  // just zeroed
  EXPECT_EQ(a.wand_bits, 0x05);
  EXPECT_EQ(a.joystick[0], 1.0);
  EXPECT_EQ(a.joystick[1], -0.9921875);

  EXPECT_EQ(b.station_index, 1);
  EXPECT_EQ(b.status, 'E');
  EXPECT_EQ(b.stylus_button, 1);
}

// At 100 Hz, twenty 32-byte records must arrive within 2000 ms, and the circling motion makes the
// first and last x differ. After "c", 100 ms of bytes already in flight are drained, then 200 ms
// must stay silent.
TEST_F(FastrakEmulatorTest, ContinuousModeStreamsMovingRecords) {
  start(FastrakConfig{false, 1, 100});
  const StationFormat plain;
  ASSERT_TRUE(port->write(output_format_command(0, plain) + "fC"));
  const std::string stream = port->read(32 * 20, 2000);
  ASSERT_EQ(stream.size(), 32u * 20);
  EXPECT_TRUE(tracker->continuous());
  Record first, last;
  ASSERT_TRUE(decode_record(u8(stream), 32, plain, &first));
  ASSERT_TRUE(decode_record(u8(stream) + 32 * 19, 32, plain, &last));
  EXPECT_NE(first.position[0], last.position[0]);

  ASSERT_TRUE(port->write("c"));
  port->read_for(100);  // what was on its way
  EXPECT_EQ(port->read_for(200), "");
  EXPECT_FALSE(tracker->continuous());
}

// The 300 ms wait means a stamp still counted from construction would exceed the 250 ms bound, so
// the first record shows that MZ took effect.
TEST_F(FastrakEmulatorTest, TimeStampsCountFromZeroing) {
  start(FastrakConfig{true, 1, 50});
  const StationFormat f{true, Buttons::kNone, false};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(port->write(output_format_command(0, f) + "MT\rMZ\rC"));
  const Record r1 = read_record(f);
  const Record r2 = read_record(f);
  ASSERT_TRUE(r1.time_ok && r2.time_ok);
  EXPECT_LT(r1.time_ms, 250.0f);
  EXPECT_GT(r2.time_ms, r1.time_ms);
}

// The programmed record is 32 + 4 + 1 + 2 = 39 bytes. After Ctrl-Y the default list is back, so
// "P" gives 32 bytes.
TEST_F(FastrakEmulatorTest, CtrlYRestoresPlainRecordsAndStopsOutput) {
  start(FastrakConfig{true, 1, 60});
  ASSERT_TRUE(port->write(output_format_command(0, {true, Buttons::kWand, true}) + "C"));
  EXPECT_EQ(port->read(39).size(), 39u);
  ASSERT_TRUE(port->write("\x19"));
  port->read_for(100);
  EXPECT_FALSE(tracker->continuous());
  ASSERT_TRUE(port->write("P"));
  EXPECT_EQ(port->read_for(200).size(), 32u);
}

// The record arrives as 4 injected bytes, none of them '0', followed by a record missing one byte:
// 35 bytes. The first status is corrupted and must fail; the one after "SP" must pass. That makes
// two data frames and two answers counted.
TEST_F(FastrakEmulatorTest, FaultsOnRecordsAndStatus) {
  start(FastrakConfig{false, 1, 60});
  const StationFormat plain;
  tracker->inject_garbage(4);
  tracker->drop_bytes(1);
  tracker->corrupt_answers(1);
  ASSERT_TRUE(port->write("P"));
  const std::string noisy = port->read_for(200);
  ASSERT_EQ(noisy.size(), 4u + 31u);
  for (int i = 0; i < 4; ++i) EXPECT_NE(noisy[i], '0');
  ASSERT_TRUE(port->write("S"));
  std::string status = port->read(55);
  EXPECT_FALSE(status_is_good(u8(status), status.size()));
  ASSERT_TRUE(port->write("SP"));
  status = port->read(55);
  EXPECT_TRUE(status_is_good(u8(status), status.size()));
  read_record(plain);
  EXPECT_EQ(tracker->frames_sent(FrameKind::kData), 2);
  EXPECT_EQ(tracker->frames_sent(FrameKind::kAnswer), 2);
}

}  // namespace
}  // namespace dulo_emu
