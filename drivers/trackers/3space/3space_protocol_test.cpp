// Golden tables of the 3Space's reset bytes, status check and record.
#include "drivers/trackers/3space/3space_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// This views a string's bytes as the unsigned buffer the protocol functions take, so the string
// must outlive the pointer.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(ThreeSpaceProtocol, ResetBytesGrowWithTheAttempts) {
  // Attempts 0 to 8 reach every branch of reset_bytes and both sides of each of its boundaries.
  const std::string by_attempt[] = {"\x19",         "\r\x19",        "\r\x19",
                                    "\rW\x0B\x19",  "\rtW\x0B\x19",  "\rtW\x0B\x19",
                                    "\rtW\x0B\x19", "\rYtW\x0B\x19", "\rYtW\x0B\x19"};
  for (int n = 0; n < 9; ++n) EXPECT_EQ(dulo_3space::reset_bytes(n), by_attempt[n]) << n;
}

TEST(ThreeSpaceProtocol, StatusNeedsAllFiftyFiveBytesAndTheLineFeedLast) {
  // Only bytes 0 and 54 and the length are checked, so the spaces and the CR at byte 53 play no
  // part.
  std::string good(55, ' ');
  good[0] = '2';
  good[53] = '\r';
  good[54] = '\n';
  EXPECT_TRUE(dulo_3space::status_is_good(bytes(good), 55));
  // A short answer fails even when a stale line feed sits at byte 54.
  EXPECT_FALSE(dulo_3space::status_is_good(bytes(good), 54));
  std::string no_lf = good;
  no_lf[54] = ' ';
  EXPECT_FALSE(dulo_3space::status_is_good(bytes(no_lf), 55));
  std::string not_two = good;
  not_two[0] = '3';
  EXPECT_FALSE(dulo_3space::status_is_good(bytes(not_two), 55));
}

TEST(ThreeSpaceProtocol, QuaternionIsNormalisedAndZeroIsRefused) {
  // Each case pairs raw w, x, y, z with the expected x, y, z, w after division by the length; the
  // cases cover a non-unit length, a negative component and the 3-4-5 case.
  struct Case {
    int16_t wxyz[4];
    double xyzw[4];
  } cases[] = {
      {{2, 0, 0, 0}, {0, 0, 0, 1}},
      {{0, -300, 0, 0}, {-1, 0, 0, 0}},
      {{3, 0, 4, 0}, {0, 0.8, 0, 0.6}},
  };
  for (const Case &c : cases) {
    dulo_polhemus::CollectorFields f;
    f.station = '5';
    // The most negative step shows that the sign survives decoding and scaling.
    f.position[0] = -32768;
    for (int i = 0; i < 4; ++i) f.quat_wxyz[i] = c.wxyz[i];
    const std::string r = dulo_polhemus::encode_collector_record(f);
    dulo_3space::Record rec;
    ASSERT_TRUE(dulo_3space::decode_record(bytes(r), &rec));
    EXPECT_EQ(rec.station_index, 4);
    EXPECT_DOUBLE_EQ(rec.position[0], -32768 * 5.075659179687501e-05);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(rec.orientation[i], c.xyzw[i]) << i;
  }
  dulo_polhemus::CollectorFields zero;
  zero.station = '1';
  const std::string r = dulo_polhemus::encode_collector_record(zero);
  dulo_3space::Record rec;
  // This sentinel shows that a refused record leaves *out untouched.
  rec.station_index = 7;
  EXPECT_FALSE(dulo_3space::decode_record(bytes(r), &rec));
  EXPECT_EQ(rec.station_index, 7);
}

TEST(ThreeSpaceProtocol, StationsAreTheDigitsOneToNine) {
  // All 256 byte values are tried, so '0' and ':' just outside the range are covered too.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(dulo_3space::station_ok(static_cast<uint8_t>(b)), b >= '1' && b <= '9') << b;
  }
}

}  // namespace
