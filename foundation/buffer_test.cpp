/*
 * Checks the payload packer byte by byte. Values are packed into a 32-byte buffer pre-filled with
 * a marker byte, and the written prefix is rendered as spaced hex and compared with the expected
 * wire bytes. The marker shows whether a failed call wrote anything. offer() must run before each
 * pack, since it resets the buffer, the cursor and the remaining count together. Failure paths
 * also capture standard error to check the exact diagnostic line.
 */
#include "foundation/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Renders bytes as uppercase two-digit hex separated by single spaces, e.g. {0x01, 0x8D} gives "01
// 8D". The cast to unsigned char keeps bytes above 0x7F from sign-extending into longer text.
std::string hex(const char *bytes, size_t count) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    out += two;
  }
  return out;
}

// A message buffer being packed: 32 bytes, of which `room` are offered.
class BufferTest : public ::testing::Test {
 protected:
  // The room may be smaller than the storage, or negative, to test refusals; the fill is what
  // untouched() looks for.
  void offer(int32_t room) {
    std::memset(storage_, 0x5A, sizeof storage_);
    cursor_ = storage_;
    left_ = room;
  }
  // What was written so far, as hex.
  std::string written() const { return hex(storage_, static_cast<size_t>(cursor_ - storage_)); }
  size_t used() const { return static_cast<size_t>(cursor_ - storage_); }
  // True only if no byte of the whole storage changed since offer(), including bytes past the
  // cursor.
  bool untouched() const {
    for (char c : storage_) {
      if (c != 0x5A) return false;
    }
    return true;
  }

  template <typename T>
  std::string packed(T value) {
    offer(sizeof storage_);
    EXPECT_EQ(0, dulo_buffer(&cursor_, &left_, value));
    // The count must drop by exactly the number of bytes the cursor moved.
    EXPECT_EQ(left_, static_cast<int32_t>(sizeof storage_ - used()));
    return written();
  }

  template <typename T>
  std::string packed_le(T value) {
    offer(sizeof storage_);
    EXPECT_EQ(0, dulo_buffer_le(&cursor_, &left_, value));
    return written();
  }

  // Packs `value`, unpacks it and checks that both cursors moved as far.
  template <typename T>
  T round_trip(T value) {
    offer(sizeof storage_);
    EXPECT_EQ(0, dulo_buffer(&cursor_, &left_, value));
    const char *in = storage_;
    T back{};
    EXPECT_EQ(0, dulo_unbuffer(&in, &back));
    // Equal cursors show the reader consumed exactly as many bytes as the writer produced.
    EXPECT_EQ(in, cursor_);
    return back;
  }

  char storage_[32];
  char *cursor_ = storage_;
  int32_t left_ = 0;
};

TEST_F(BufferTest, FixedWidthValuesAreBigEndianOnTheWire) {
  // Each expected string is the full wire form, so a wrong width fails as well as a wrong order.
  EXPECT_EQ(packed(42.1), "40 45 0C CC CC CC CC CD");
  EXPECT_EQ(packed(-2.0), "C0 00 00 00 00 00 00 00");
  EXPECT_EQ(packed(1.5f), "3F C0 00 00");
  EXPECT_EQ(packed(int32_t{17}), "00 00 00 11");
  EXPECT_EQ(packed(int32_t{-2}), "FF FF FF FE");
  EXPECT_EQ(packed(uint32_t{0x01020304}), "01 02 03 04");
  EXPECT_EQ(packed(int16_t{-300}), "FE D4");
  EXPECT_EQ(packed(uint16_t{397}), "01 8D");
  EXPECT_EQ(packed(int8_t{-1}), "FF");
  EXPECT_EQ(packed(uint8_t{200}), "C8");
  EXPECT_EQ(packed(char{'A'}), "41");
}

TEST_F(BufferTest, LittleEndianTwinKeepsHostOrder) {
  EXPECT_EQ(packed_le(int32_t{17}), "11 00 00 00");
  EXPECT_EQ(packed_le(uint16_t{397}), "8D 01");
  // The little-endian bytes of the double are its big-endian bytes from the first test, reversed.
  EXPECT_EQ(packed_le(42.1), "CD CC CC CC CC 0C 45 40");
  const char *in = storage_;
  double back = 0;
  EXPECT_EQ(0, dulo_unbuffer_le(&in, &back));
  EXPECT_EQ(back, 42.1);
  EXPECT_EQ(in, storage_ + 8);
}

TEST_F(BufferTest, FixedWidthValuesComeBackUnchanged) {
  EXPECT_EQ(round_trip(42.1), 42.1);
  EXPECT_EQ(round_trip(-1e-300), -1e-300);
  EXPECT_EQ(round_trip(3.25f), 3.25f);
  EXPECT_EQ(round_trip(int32_t{-123456789}), -123456789);
  EXPECT_EQ(round_trip(uint32_t{4000000000u}), 4000000000u);
  EXPECT_EQ(round_trip(int16_t{-32768}), -32768);
  EXPECT_EQ(round_trip(uint16_t{65535}), 65535);
  EXPECT_EQ(round_trip(int8_t{-128}), -128);
}

TEST_F(BufferTest, FixedWidthNeedsRoomForTheWholeValue) {
  const struct {
    const char *what;
    int (*pack)(char **, int32_t *);
    int32_t size;
  } cases[] = {
      {"double", [](char **p, int32_t *n) { return dulo_buffer(p, n, 1.0); }, 8},
      {"float", [](char **p, int32_t *n) { return dulo_buffer(p, n, 1.0f); }, 4},
      {"int32", [](char **p, int32_t *n) { return dulo_buffer(p, n, int32_t{1}); }, 4},
      {"uint16", [](char **p, int32_t *n) { return dulo_buffer(p, n, uint16_t{1}); }, 2},
      {"int8", [](char **p, int32_t *n) { return dulo_buffer(p, n, int8_t{1}); }, 1},
      {"int32 le", [](char **p, int32_t *n) { return dulo_buffer_le(p, n, int32_t{1}); }, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Being one byte short and having a negative count must both be refused, with nothing written
    // and the cursor and count unchanged.
    for (int32_t room : {c.size - 1, int32_t{-5}}) {
      offer(room);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(-1, c.pack(&cursor_, &left_));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "dulo_buffer: buffer not large enough\n");
      EXPECT_EQ(cursor_, storage_);
      EXPECT_EQ(left_, room);
      EXPECT_TRUE(untouched());
    }
    offer(c.size);  // exactly enough
    EXPECT_EQ(0, c.pack(&cursor_, &left_));
    EXPECT_EQ(used(), static_cast<size_t>(c.size));
    EXPECT_EQ(left_, 0);
  }
}

TEST_F(BufferTest, NullPointersAreRefused) {
  offer(16);
  // A cursor variable that exists but holds null; this is the second refusal case.
  char *null_cursor = nullptr;
  const struct {
    const char *what;
    char **cursor;
    int32_t *left;
  } cases[] = {
      {"no cursor", nullptr, &left_},
      {"cursor points nowhere", &null_cursor, &left_},
      {"no count", &cursor_, nullptr},
  };
  const timeval t{1, 2};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    // Every packing form, including the timeval and both string forms, must refuse each case with
    // its own line, five in all.
    EXPECT_EQ(-1, dulo_buffer(c.cursor, c.left, 2.0));
    EXPECT_EQ(-1, dulo_buffer_le(c.cursor, c.left, int16_t{2}));
    EXPECT_EQ(-1, dulo_buffer(c.cursor, c.left, t));
    EXPECT_EQ(-1, dulo_buffer(c.cursor, c.left, "abc", -1));
    EXPECT_EQ(-1, dulo_buffer(c.cursor, c.left, "abc", 3));
    std::string five;
    for (int i = 0; i < 5; ++i) five += "dulo_buffer: NULL pointer\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), five);
  }
  ::testing::internal::CaptureStderr();
  // A null source is refused too; it applies only to the string form, so it is checked outside the
  // loop.
  EXPECT_EQ(-1, dulo_buffer(&cursor_, &left_, nullptr, 4));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dulo_buffer: NULL pointer\n");
  EXPECT_EQ(cursor_, storage_);
  EXPECT_EQ(left_, 16);
  EXPECT_TRUE(untouched());
}

TEST_F(BufferTest, TimevalWireForm) {
  const struct {
    timeval t;
    const char *bytes;
  } cases[] = {
      {{1, 2}, "00 00 00 01 00 00 00 02"},
      {{-1, -500000}, "FF FF FF FF FF F8 5E E0"},
      {{1700000000, 999999}, "65 53 F1 00 00 0F 42 3F"},
      {{0x100000005LL, 7}, "00 00 00 05 00 00 00 07"},  // only the low 32 bits travel
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(packed(c.t), c.bytes);
  }
  // Read back, each half is sign-extended.
  packed(timeval{-1, -500000});
  const char *in = storage_;
  timeval back{0, 0};
  // Each half is read back as a signed 32-bit integer, so FF FF FF FF returns as -1 rather than a
  // large positive number.
  EXPECT_EQ(0, dulo_unbuffer(&in, &back));
  EXPECT_EQ(back.tv_sec, -1);
  EXPECT_EQ(back.tv_usec, -500000);
  EXPECT_EQ(in, storage_ + 8);
}

TEST_F(BufferTest, TimevalWithSevenBytesLeftKeepsItsSeconds) {
  // Seven bytes fit the 4-byte seconds but not the microseconds. The seconds stay written, the
  // count drops from 7 to 3, and the next byte keeps its fill.
  offer(7);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, dulo_buffer(&cursor_, &left_, timeval{3, 4}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dulo_buffer: buffer not large enough\n");
  EXPECT_EQ(written(), "00 00 00 03");
  EXPECT_EQ(left_, 3);
  EXPECT_EQ(storage_[4], 0x5A);
}

TEST_F(BufferTest, Bytes) {
  const char *const kTooShort = "dulo_buffer:  buffer not long enough for string.\n";
  // A length of -1 measures the string and adds its NUL; any other length copies that many bytes,
  // embedded NULs included.
  const struct {
    const char *what;
    const char *source;
    int32_t length;
    int32_t room;
    int result;
    const char *bytes;  // written when it succeeds
    const char *message;
  } cases[] = {
      {"string and its NUL", "abc", -1, 4, 0, "61 62 63 00", ""},
      {"string without room for its NUL", "abc", -1, 3, -1, "", kTooShort},
      {"empty string", "", -1, 1, 0, "00", ""},
      {"empty string, no room", "", -1, 0, -1, "", kTooShort},
      {"counted bytes, exact room", "ab\0d", 4, 4, 0, "61 62 00 64", ""},
      {"counted bytes, no room", "abcd", 4, 3, -1, "", kTooShort},
      {"no bytes", "abcd", 0, 0, 0, "", ""},
      {"negative room", "abcd", 1, -1, -1, "", kTooShort},
      {"length below -1", "abcd", -2, 16, -1, "", "dulo_buffer: invalid length -2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.room);
    ::testing::internal::CaptureStderr();
    // Each case checks the result, the message, the bytes and the count together; the count must
    // equal the room less the bytes the cursor moved.
    EXPECT_EQ(c.result, dulo_buffer(&cursor_, &left_, c.source, c.length));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(written(), c.bytes);
    EXPECT_EQ(left_, c.room - static_cast<int32_t>(used()));
    // A refused string call must leave the whole storage as offer() filled it.
    if (c.result != 0) {
      EXPECT_TRUE(untouched());
    }
  }
}

TEST(UnbufferBytesTest, CountedBytes) {
  // The embedded NUL shows that counted reads copy bytes, not a string; bytes past the count keep
  // their filler.
  const char input[] = "ab\0defgh";
  const char *in = input;
  char out[8];
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(0, dulo_unbuffer(&in, out, 4));
  EXPECT_EQ(in, input + 4);
  EXPECT_EQ(0, std::memcmp(out, "ab\0dzzzz", 8));
  // A zero length reads nothing and leaves the cursor in place.
  EXPECT_EQ(0, dulo_unbuffer(&in, out, 0));
  EXPECT_EQ(in, input + 4);
}

TEST(UnbufferBytesTest, StringIntoDestinationOfGivenSize) {
  const struct {
    const char *what;
    const char *input;
    int32_t length;
    int result;
    size_t advance;
    const char *value;
  } cases[] = {
      {"three letters fit in four", "abc\0zz", -4, 0, 4, "abc"},
      {"six letters do not fit in four", "abcdef\0", -4, -1, 0, nullptr},
      {"four letters leave no room for the NUL", "abcd\0", -4, -1, 0, nullptr},
      {"empty string", "\0abc", -4, 0, 1, ""},
      {"one-byte destination", "\0", -1, 0, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const char *in = c.input;
    char out[8];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(c.result, dulo_unbuffer(&in, out, c.length));
    EXPECT_EQ(in, c.input + c.advance);
    // The destination size is the negated length, e.g. -4 gives 4 bytes.
    const size_t size = static_cast<size_t>(-c.length);
    EXPECT_EQ(out[size], 'z');  // nothing beyond the destination
    if (c.value != nullptr) {
      EXPECT_STREQ(out, c.value);
      // strncpy fills the rest of the destination with NULs, so every byte after the string, up to
      // the size, must be zero.
      for (size_t i = std::strlen(c.value); i < size; ++i) EXPECT_EQ(out[i], '\0');
    }
  }
}

TEST(UnbufferBytesTest, NullPointersFail) {
  const char input[] = "abc";
  const char *in = input;
  const char *nowhere = nullptr;
  char out[4];
  EXPECT_EQ(-1, dulo_unbuffer(&in, nullptr, 3));
  EXPECT_EQ(-1, dulo_unbuffer(&in, nullptr, -4));
  EXPECT_EQ(-1, dulo_unbuffer(nullptr, out, 3));
  EXPECT_EQ(-1, dulo_unbuffer(&nowhere, out, -4));
  EXPECT_EQ(in, input);
}

TEST(PackUnpackSelfTest, Passes) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(dulo_test_pack_unpack());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
