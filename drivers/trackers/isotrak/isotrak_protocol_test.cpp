// Golden tables of the collector-byte record (shared with the 3Space) and
// the Isotrak's reset bytes and status check.
#include "drivers/trackers/isotrak/isotrak_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using dulo_polhemus::CollectorFields;
using dulo_polhemus::kCollectorRecordLength;

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A record as it comes off the line: sync, data bytes, collectors.
std::string raw(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Bytes in the raw() table are as sent, so bit 7 of every data byte comes only from its collector.
TEST(CollectorRecord, CollectorBitsCompleteTheirGroup) {
  //                 0     1     2     3     4  5  6  7     8  9 10 11 12 13 14 15    16 17 18 19
  std::string r = raw({0x80, 0x31, '*', 0x00, 0x40, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0});
  CollectorFields f = dulo_polhemus::decode_collector_record(bytes(r));
  EXPECT_EQ(f.station, 0xB1);  // bit 1 of collector 7 is byte 1's bit 7
  EXPECT_FALSE(dulo_isotrak::station_ok(f.station, 2));
  // Collector 7 has bits 3 and 4 clear, so bytes 3-4 stay 0x00, 0x40 and x = 0x4000.
  EXPECT_EQ(f.position[0], 16384);

  // Collector 15 bit 0 -> byte 8, bit 6 -> byte 14; collector 19 bit 0 ->
  // byte 16 (the high byte of quaternion y).
  r = raw({0x80, '1', '@', 0, 0, 0, 0, 0, 0x7F, 0, 0, 0, 0, 0, 0x00, 0x41, 0x7F, 0, 0, 0x01});
  // Collector 15 = 0x41 gives bit 7 to bytes 8 and 14, and collector 19 = 0x01 gives bit 7 to byte
  // 16.
  f = dulo_polhemus::decode_collector_record(bytes(r));
  EXPECT_EQ(f.station, '1');
  EXPECT_EQ(f.stylus, '@');
  EXPECT_EQ(f.position[2], 0xFF);          // 0x7F | 0x80, high byte 0
  EXPECT_EQ(f.quat_wxyz[2], -128);  // low byte 0x80, high byte 0xFF
}

TEST(CollectorRecord, EncodeDecodeRoundTrip) {
  // The cases put bit 7 into bytes of every group (-1, 255, 0x0180, -129). They include a station
  // byte beyond kMaxStations and a stylus byte that is neither '@' nor '*', since the encoder
  // carries any value through.
  const CollectorFields cases[] = {
      {'1', '*', {0, 0, 0}, {32767, 0, 0, 0}},
      {'2', '@', {-1, 255, -32768}, {-32767, 128, -129, 32767}},
      {'9', 0x7F, {0x7F7F, -0x7F7F, 0x0180}, {0x00FF, -256, 1, -1}},
  };
  for (const CollectorFields &c : cases) {
    const std::string r = dulo_polhemus::encode_collector_record(c);
    ASSERT_EQ(r.size(), static_cast<size_t>(kCollectorRecordLength));
    // The encoder forces the sync bit regardless of the default sync argument's value, and it
    // leaves no data or collector byte with bit 7 set.
    EXPECT_TRUE(dulo_polhemus::high_bit(bytes(r)[0]));
    EXPECT_FALSE(dulo_polhemus::has_stray_sync(bytes(r)));
    const CollectorFields d = dulo_polhemus::decode_collector_record(bytes(r));
    EXPECT_EQ(d.station, c.station);
    EXPECT_EQ(d.stylus, c.stylus);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.position[i], c.position[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.quat_wxyz[i], c.quat_wxyz[i]) << i;
  }
}

// Setting bit 7 of any one byte from 1 to 19, collectors included, must be flagged.
TEST(CollectorRecord, StraySyncAnywhereAfterTheFirstByte) {
  const std::string good = dulo_polhemus::encode_collector_record(CollectorFields{});
  for (int i = 1; i < kCollectorRecordLength; ++i) {
    std::string r = good;
    r[i] = static_cast<char>(r[i] | 0x80);
    EXPECT_TRUE(dulo_polhemus::has_stray_sync(bytes(r))) << "byte " << i;
  }
}

TEST(IsotrakProtocol, DecodesMetresAndQuaternion) {
  // Byte 10 gets its bit 7 from bit 2 of collector 15: w = 0x7FFF.
  std::string r = raw({0x80, '2', '*', 0x00, 0x40, 0, 0, 0, 0, 0, 0x7F, 0x7F, 0, 0, 0, 0x04, 0, 0, 0, 0});
  // Station byte '2' decodes to index 1.
  const dulo_isotrak::Record rec = dulo_isotrak::decode_record(bytes(r));
  EXPECT_EQ(rec.station_index, 1);
  // 16384 steps is just over half of 32767, so about half of 1.6632 m.
  EXPECT_DOUBLE_EQ(rec.position[0], 16384 * 1.6632 / 32767);
  EXPECT_NEAR(rec.position[0], 0.8316, 1e-4);
  EXPECT_EQ(rec.orientation[3], 1.0);  // w = 32767 / 32767
  EXPECT_EQ(rec.orientation[0], 0.0);
}

TEST(IsotrakProtocol, StationsAndResetBytesAndStatus) {
  // '0' is below the first station and is rejected for any count.
  EXPECT_FALSE(dulo_isotrak::station_ok('0', 2));
  EXPECT_TRUE(dulo_isotrak::station_ok('1', 1));
  EXPECT_FALSE(dulo_isotrak::station_ok('2', 1));
  EXPECT_TRUE(dulo_isotrak::station_ok('2', 2));

  // The fourth attempt repeats the third.
  const std::string by_attempt[] = {"c", "\rc", "\r\x19" "c", "\r\x19" "c"};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(dulo_isotrak::reset_bytes(n), by_attempt[n]) << n;

  const std::string good = dulo_isotrak::status_answer();
  ASSERT_EQ(good.size(), 21u);
  EXPECT_TRUE(dulo_isotrak::status_is_good(bytes(good), good.size()));
  // One byte short is rejected even though the first byte is '2'.
  EXPECT_FALSE(dulo_isotrak::status_is_good(bytes(good), 20));
  std::string bad = good;
  bad[0] = '3';
  EXPECT_FALSE(dulo_isotrak::status_is_good(bytes(bad), bad.size()));
}

}  // namespace
