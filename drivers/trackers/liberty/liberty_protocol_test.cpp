// Golden tables of the Liberty protocol: reset bytes, output lists, records
// and the "LU" scanner of USB bulk reads.
#include "drivers/trackers/liberty/liberty_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dulo_liberty;

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Attempts 0 and 1 must get the short sequence. From attempt 2 on, one extra byte with its own CR
// sits between "F0" and "P", so the expected table switches at index 2.
TEST(LibertyProtocol, ResetBytesByAttempt) {
  const std::string first = "\rF0\rP";
  const std::string later = "\rF0\r\x19\rP";
  const std::string by_attempt[] = {first, first, later, later, later};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(reset_bytes(n), by_attempt[n]) << n;
}

// The first argument is a zero-based station and is written one-based: 0 gives "O1" and 7 gives
// "O8". The stylus flag adds item 10 before the closing 0 and makes each record four bytes longer,
// 41 becoming 45.
TEST(LibertyProtocol, OutputListsAndLengths) {
  EXPECT_EQ(output_format_command(0, false), "O1,2,7,8,0\r");
  EXPECT_EQ(output_format_command(7, true), "O8,2,7,8,10,0\r");
  EXPECT_EQ(record_length(false), 41);
  EXPECT_EQ(record_length(true), 45);
}

// A round trip of a 41-byte "PA" record. The header is followed by the station as a raw byte (3),
// not a digit. Decoding with kMetresPerInch multiplies each position by 0.0254, so 10 becomes
// 0.254. The quaternion goes out as w,x,y,z and comes back as x,y,z,w, so w (0.5) lands at index
// 3. The 61234 ms clock splits into 61 s and 234000 µs.
TEST(LibertyProtocol, PaRecordOfStationThreeWithTheDeviceClock) {
  DeviceSample s;
  s.header[0] = 'P';
  s.header[1] = 'A';
  s.station = 3;
  s.position[0] = 10;
  s.position[1] = -2.5f;
  s.position[2] = 0.5f;
  s.quat_wxyz[0] = 0.5f;
  s.quat_wxyz[1] = -0.5f;
  s.quat_wxyz[2] = 0.25f;
  s.quat_wxyz[3] = 0.75f;
  s.time_ms = 61234;
  const std::string r = encode_record(s, false);
  ASSERT_EQ(r.size(), 41u);
  EXPECT_EQ(r.substr(0, 3), std::string("PA\x03", 3));
  Record d;
  ASSERT_TRUE(decode_record(bytes(r), r.size(), kMetresPerInch, &d));
  EXPECT_EQ(d.station, 3);
  EXPECT_DOUBLE_EQ(d.position[0], 10 * 0.0254);
  EXPECT_DOUBLE_EQ(d.position[1], -2.5 * 0.0254);
  EXPECT_EQ(d.orientation[0], -0.5);
  EXPECT_EQ(d.orientation[1], 0.25);
  EXPECT_EQ(d.orientation[2], 0.75);
  EXPECT_EQ(d.orientation[3], 0.5);
  EXPECT_EQ(d.time_offset.tv_sec, 61);
  EXPECT_EQ(d.time_offset.tv_usec, 234000);
  // At the top of the 32-bit range, 4294967295 ms splits into 4294967 s and 295000 µs, so the
  // split does not overflow there.
  EXPECT_EQ(timestamp_offset(4294967295u).tv_sec, 4294967);
  EXPECT_EQ(timestamp_offset(4294967295u).tv_usec, 295000);
}

TEST(LibertyProtocol, StylusWordAndFramingChecks) {
  DeviceSample s;
  s.word = 1;
  const std::string r = encode_record(s, true);
  ASSERT_EQ(r.size(), 45u);
  Record d;
  ASSERT_TRUE(decode_record(bytes(r), r.size(), 1.0, &d));
  EXPECT_EQ(d.word, 1);

  // Each copy breaks one framing rule: the second header byte, or the final byte, which must be a
  // blank.
  std::string bad_header = r;
  bad_header[1] = 'X';
  std::string no_blank = r;
  no_blank.back() = 'x';
  struct Case {
    std::string rec;
    RecordCheck want;
  } cases[] = {{r, RecordCheck::kOk},
               {bad_header, RecordCheck::kBadHeader},
               {no_blank, RecordCheck::kNoTrailingBlank},
               {r.substr(0, 40), RecordCheck::kShort}};
  for (const Case &c : cases) EXPECT_EQ(check_record(bytes(c.rec), c.rec.size()), c.want);
  EXPECT_FALSE(decode_record(bytes(no_blank), no_blank.size(), 1.0, &d));
  EXPECT_FALSE(decode_record(bytes(r), 44, 1.0, &d));  // neither 41 nor 45
  // Headers are matched exactly and case-sensitively. Only these three pass; lower case and
  // reversed order ("UL") are rejected.
  for (const char *h : {"LY", "LU", "PA"}) EXPECT_TRUE(header_ok(h[0], h[1])) << h;
  for (const char *h : {"LA", "PY", "lu", "UL"}) EXPECT_FALSE(header_ok(h[0], h[1])) << h;
}

// Builds a 45-byte stylus record with 'U' as its second header byte. The x position is set to the
// station number, so records in one buffer can be told apart.
std::string lu_record(int station) {
  DeviceSample s;
  s.header[1] = 'U';
  s.station = station;
  s.position[0] = static_cast<float>(station);
  return encode_record(s, true);
}

// The 4-byte prefix includes a lone 'L' followed by a byte other than 'U', so the first record is
// found at 4. The caller resumes at start + 45, finding the second record at 49. Resuming at 94,
// the end of the buffer, gives kNeedMore with start at the end, so nothing is kept.
TEST(LibertyProtocol, ScannerFindsRecordsAfterGarbage) {
  const std::string buf = "xyL\x01" + lu_record(1) + lu_record(2);
  size_t start = 0;
  ASSERT_EQ(scan_lu(bytes(buf), buf.size(), 0, &start), ScanResult::kRecord);
  EXPECT_EQ(start, 4u);
  ASSERT_EQ(scan_lu(bytes(buf), buf.size(), start + 45, &start), ScanResult::kRecord);
  EXPECT_EQ(start, 49u);
  EXPECT_EQ(scan_lu(bytes(buf), buf.size(), start + 45, &start), ScanResult::kNeedMore);
  EXPECT_EQ(start, buf.size());
}

// On a station fault, start points at the record's "LU" (2, after "ab"). On kNeedMore it points
// where unconsumed bytes begin, so a split record or a trailing 'L' is kept for the next read.
// Stations 0 and 9 are rejected, while 2 is accepted.
TEST(LibertyProtocol, ScannerCases) {
  const std::string rec = lu_record(2);
  std::string no_blank = rec;
  no_blank.back() = '\0';
  struct Case {
    std::string buf;
    ScanResult want;
    size_t start;
  } cases[] = {
      {"ab" + lu_record(9), ScanResult::kBadStation, 2},
      {"ab" + lu_record(0), ScanResult::kBadStation, 2},
      {"ab" + rec.substr(0, 20), ScanResult::kNeedMore, 2},  // split: keep from "LU"
      {"abL", ScanResult::kNeedMore, 2},                     // a lone 'L' may start one
      {"LU", ScanResult::kNeedMore, 0},                      // no station byte yet
      {no_blank, ScanResult::kNoTrailingBlank, 0},
      {"", ScanResult::kNeedMore, 0},
  };
  for (const Case &c : cases) {
    // Start is primed with 99 so that each case proves scan_lu writes it, including for empty
    // input.
    size_t start = 99;
    EXPECT_EQ(scan_lu(bytes(c.buf), c.buf.size(), 0, &start), c.want) << c.buf.size();
    EXPECT_EQ(start, c.start) << c.buf.size();
  }
}

}  // namespace
