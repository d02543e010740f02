/*
 * Checks the record layout and helpers in core/log_format.h against exact bytes and documented
 * limits. Encoded headers are compared as hex strings built by the local hex helper, so any shift
 * of an offset or byte order shows up as a string mismatch. Further tests cover the
 * sign-preserving round trip of header fields, cookie writing and version checking, the reserved
 * type range, and name payloads. Each test builds its own buffers and shares no state with the
 * others.
 */
#include "core/log_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace lf = dulo::log_format;

// Two lowercase digits per byte, high nibble first, so bytes 0x1f 0x40 give "1f40"; n of 0 gives
// an empty string.
std::string hex(const uint8_t *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

TEST(LogFormat, HeaderBytesAreTheDocumentedLayout) {
  lf::RecordHeader h;
  h.type = -1;
  h.sender = 0x01020304;
  h.seconds = 0x8090a0b0u;
  h.microseconds = 999999;
  h.payload_length = 0x00001f40;
  uint8_t bytes[lf::kRecordHeaderSize];
  // Prefilling with 0xee shows that encode_record_header zeroes the unused bytes rather than
  // leaving them as they were.
  std::memset(bytes, 0xee, sizeof bytes);
  lf::encode_record_header(h, bytes);
  // Type -1 appears as its two's complement ffffffff, and 999999 microseconds is 0x000f423f.
  EXPECT_EQ(
      "ffffffff" "01020304" "8090a0b0" "00000000" "000f423f" "00000000" "00001f40"
      "000000000000000000000000",
      hex(bytes, sizeof bytes));
}

TEST(LogFormat, HeaderRoundTripKeepsSignsAndIgnoresUnusedBytes) {
  // The rows include the cookie type, a negative sender and length, and the int32 extremes, so the
  // unsigned casts must keep signs in both directions.
  const std::vector<lf::RecordHeader> table = {
      {0, 0, 0, 0, 0},
      {7, 2, 1700000000u, 123456, 64000},
      {lf::kCookieType, -1, 0xffffffffu, 0xffffffffu, -5},
      {INT32_MIN, INT32_MAX, 1, 2, INT32_MIN},
  };
  for (const lf::RecordHeader &h : table) {
    SCOPED_TRACE(h.type);
    uint8_t bytes[lf::kRecordHeaderSize];
    lf::encode_record_header(h, bytes);
    // Bytes 12-15, 20-23 and 28-39 are unused; overwriting some of them checks that decoding
    // ignores them.
    for (size_t at : {12, 13, 14, 15, 20, 23, 28, 39}) bytes[at] = 0x99;  // unused
    const lf::RecordHeader back = lf::decode_record_header(bytes);
    EXPECT_EQ(h.type, back.type);
    EXPECT_EQ(h.sender, back.sender);
    EXPECT_EQ(h.seconds, back.seconds);
    EXPECT_EQ(h.microseconds, back.microseconds);
    EXPECT_EQ(h.payload_length, back.payload_length);
  }
}

TEST(LogFormat, CookieIsAWellFormedFirstRecord) {
  ASSERT_EQ(lf::kRecordHeaderSize + lf::kCookiePayloadSize, dulo_cookie_size());
  // One byte more than the cookie, filled with 'x', so the trailing NUL written past the record
  // can be seen.
  std::vector<char> buffer(dulo_cookie_size() + 1, 'x');
  ASSERT_EQ(0, write_dulo_cookie(buffer.data(), buffer.size(), 0));
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer.data());
  const lf::RecordHeader h = lf::decode_record_header(bytes);
  EXPECT_EQ(-1000, h.type);
  EXPECT_EQ(0, h.sender);
  EXPECT_EQ(0u, h.seconds);
  EXPECT_EQ(0u, h.microseconds);
  EXPECT_EQ(static_cast<int32_t>(dulo_cookie_size() - lf::kRecordHeaderSize), h.payload_length);
  EXPECT_EQ("000000000000000000000000", hex(bytes + 28, 12));
  EXPECT_TRUE(dulo_is_cookie_record(h));
  const std::string payload(buffer.data() + lf::kRecordHeaderSize, lf::kCookiePayloadSize);
  // The 21 bytes of text are padded with 3 NULs to the 24-byte payload.
  EXPECT_EQ(std::string("dulo log file v01.00\n") + std::string(3, '\0'), payload);
  EXPECT_EQ('\0', buffer[dulo_cookie_size()]);
  EXPECT_TRUE(dulo_check_cookie(buffer.data(), dulo_cookie_size()));
}

TEST(LogFormat, CookieNeedsRoomForTheTrailingNul) {
  std::vector<char> buffer(dulo_cookie_size() + 1, 'x');
  // A length of exactly dulo_cookie_size() leaves no room for the NUL, so the call fails and the
  // buffer stays untouched.
  EXPECT_EQ(-1, write_dulo_cookie(buffer.data(), dulo_cookie_size(), 0));
  EXPECT_EQ(std::string(buffer.size(), 'x'), std::string(buffer.begin(), buffer.end()));
  EXPECT_EQ(-1, write_dulo_cookie(nullptr, 1000, 0));
}

TEST(LogFormat, CookieCheckAcceptsOnlyTheSameMajorVersion) {
  std::vector<char> good(dulo_cookie_size() + 1);
  ASSERT_EQ(0, write_dulo_cookie(good.data(), good.size(), 0));
  // Offset 40 + 15 = 55 is the first major digit; +1 is the second major digit, +4 the last minor
  // digit, +5 the newline.
  const size_t version = lf::kRecordHeaderSize + sizeof lf::kCookiePrefix - 1;  // "01.00\n"
  struct Case {
    const char *name;
    size_t at;
    char byte;
    bool accepted;
  };
  const Case table[] = {
      {"newer minor", version + 4, '7', true},
      {"other major", version + 1, '2', false},
      {"other name", lf::kRecordHeaderSize, 'D', false},
      {"no line end", version + 5, ' ', false},
      {"ordinary type", 3, 0, false},
  };
  for (const Case &c : table) {
    SCOPED_TRACE(c.name);
    std::vector<char> cookie = good;
    cookie[c.at] = c.byte;
    EXPECT_EQ(c.accepted, dulo_check_cookie(cookie.data(), dulo_cookie_size()));
  }
  // Lengths that cut off the payload or the header must both be rejected.
  EXPECT_FALSE(dulo_check_cookie(good.data(), dulo_cookie_size() - 1));
  EXPECT_FALSE(dulo_check_cookie(good.data(), lf::kRecordHeaderSize - 1));
}

TEST(LogFormat, ReservedTypesAreNegativeAndDistinct) {
  EXPECT_TRUE(lf::is_reserved_type(lf::kCookieType));
  EXPECT_TRUE(lf::is_reserved_type(lf::kSenderNameType));
  EXPECT_TRUE(lf::is_reserved_type(lf::kTypeNameType));
  EXPECT_FALSE(lf::is_reserved_type(-1));
  EXPECT_FALSE(lf::is_reserved_type(0));
  EXPECT_NE(lf::kSenderNameType, lf::kTypeNameType);
}

TEST(LogFormat, NamePayloadRoundTrip) {
  uint8_t payload[32];
  const size_t n = lf::encode_name_payload(-3, "Tracker0", payload, sizeof payload);
  // The 4-byte id, 8 name characters and the NUL.
  ASSERT_EQ(4u + 9u, n);
  EXPECT_EQ("fffffffd" "547261636b65723000", hex(payload, n));
  int32_t id = 0;
  const char *name = nullptr;
  ASSERT_EQ(0, lf::decode_name_payload(payload, n, &id, &name));
  EXPECT_EQ(-3, id);
  EXPECT_STREQ("Tracker0", name);
}

TEST(LogFormat, NamePayloadRejectsWhatDoesNotFit) {
  uint8_t payload[13];
  EXPECT_EQ(0u, lf::encode_name_payload(1, "Tracker0", payload, 12));
  EXPECT_EQ(0u, lf::encode_name_payload(1, nullptr, payload, sizeof payload));
  ASSERT_EQ(13u, lf::encode_name_payload(1, "Tracker0", payload, sizeof payload));
  int32_t id = 0;
  const char *name = nullptr;
  // Length 12 drops the NUL at byte 12, so no terminator is found after the id.
  EXPECT_EQ(-1, lf::decode_name_payload(payload, 12, &id, &name));  // NUL cut off
  EXPECT_EQ(-1, lf::decode_name_payload(payload, 4, &id, &name));   // id only
  EXPECT_EQ(0, lf::decode_name_payload(payload, 13, &id, &name));
}

}  // namespace
