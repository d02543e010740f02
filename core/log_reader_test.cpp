// The record reader: whole records, the damage it stops at, and the three
// ways of holding the file (preloaded, read as needed and kept, read as
// needed and let go).
#include "core/log_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_format.h"
#include "testing/test_support.h"

namespace {

namespace lf = dulo::log_format;
using dulo_core::LogReader;
using dulo_test::TempDir;

// Builds one record's bytes: the encoded header, then the payload. Microseconds are fixed at 7 and
// payload_length comes from the payload's size, so callers can cut or patch the result into
// damaged input.
std::string record(int32_t type, int32_t sender, uint32_t sec, const std::string &payload) {
  lf::RecordHeader h;
  h.type = type;
  h.sender = sender;
  h.seconds = sec;
  h.microseconds = 7;
  h.payload_length = static_cast<int32_t>(payload.size());
  std::string bytes(lf::kRecordHeaderSize, '\0');
  lf::encode_record_header(h, reinterpret_cast<uint8_t *>(&bytes[0]));
  return bytes + payload;
}

// An empty record whose length field is overwritten with `length`, with no payload bytes added.
// The reader sees an impossible length without the input ending early.
std::string with_length(int32_t length) {
  std::string bytes = record(3, 1, 9, "");
  lf::put_be32(reinterpret_cast<uint8_t *>(&bytes[lf::kPayloadLengthOffset]),
               static_cast<uint32_t>(length));
  return bytes;
}

// Payloads of the whole records, then "<end>" or "<damaged: why>".
std::vector<std::string> walk(LogReader &reader) {
  std::vector<std::string> out;
  LogReader::Record r;
  // Stops at the first kEnd or kDamaged. Each payload is copied out at once, because its pointer
  // is valid only until the next call of next().
  for (;;) {
    const LogReader::Next next = reader.next(&r);
    if (next == LogReader::Next::kEnd) {
      out.push_back("<end>");
      return out;
    }
    if (next == LogReader::Next::kDamaged) {
      out.push_back("<damaged: " + reader.damage() + ">");
      return out;
    }
    out.emplace_back(reinterpret_cast<const char *>(r.payload),
                     static_cast<size_t>(r.header.payload_length));
  }
}

std::vector<std::string> walk_bytes(const std::string &bytes) {
  auto reader = LogReader::from_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  return walk(*reader);
}

using Lines = std::vector<std::string>;

TEST(LogReader, WholeRecordsThenTheDamage) {
  const std::string two = record(3, 1, 1, "one") + record(4, 2, 2, "");
  // The offsets imply 40-byte headers: "one" takes 43 bytes and the empty record 40, hence byte 83
  // after `two`. The header cut keeps 20 of 40 bytes; the payload cut keeps 42 of 43. The 70000
  // extra bytes mean 64001 bytes are there, so the length bound rejects the record; 64000 is still
  // read whole.
  const struct {
    const char *what;
    std::string bytes;
    Lines expected;
  } cases[] = {
      {"empty", "", {"<end>"}},
      {"clean", two, {"one", "", "<end>"}},
      {"cut in a header", two + record(3, 1, 3, "x").substr(0, 20),
       {"one", "", "<damaged: the file ends inside a record header (at byte 83)>"}},
      {"cut in a payload", two + record(3, 1, 3, "xyz").substr(0, 42),
       {"one", "", "<damaged: the file ends inside a record (at byte 83)>"}},
      {"negative length", two + with_length(-5),
       {"one", "", "<damaged: a record announces an impossible payload length of -5 bytes (at byte 83)>"}},
      {"huge length", record(3, 1, 1, "one") + with_length(64001) + std::string(70000, 'z'),
       {"one", "<damaged: a record announces an impossible payload length of 64001 bytes (at byte 43)>"}},
      {"largest payload", record(3, 1, 1, std::string(64000, 'L')),
       {std::string(64000, 'L'), "<end>"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, walk_bytes(c.bytes));
  }
}

TEST(LogReader, StaysAtTheEndOrTheDamageUntilRewound) {
  const std::string bytes = record(3, 1, 1, "a") + "junk";
  auto reader = LogReader::from_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  EXPECT_EQ((Lines{"a", "<damaged: the file ends inside a record header (at byte 41)>"}),
            walk(*reader));
  LogReader::Record r;
  // After the damage the reader keeps answering kDamaged without moving. rewind() must lead to the
  // same damage at the same offset.
  EXPECT_EQ(LogReader::Next::kDamaged, reader->next(&r));
  ASSERT_EQ(0, reader->rewind());
  EXPECT_EQ((Lines{"a", "<damaged: the file ends inside a record header (at byte 41)>"}),
            walk(*reader));
}

class LogReaderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Far more than one read block, records of many sizes.
    for (int i = 0; i < 3000; ++i) {
      // Lengths (i*37)%1200 run from 0 to 1199 (i=1 gives 37) and the fill letter cycles. The
      // seconds field is i, which RewindInTheMiddle checks.
      const std::string payload(static_cast<size_t>((i * 37) % 1200), static_cast<char>('a' + i % 26));
      bytes += record(3, 1, static_cast<uint32_t>(i), payload);
      expected.push_back(payload);
    }
    expected.push_back("<end>");
    path = dir.write("big.dulo", bytes);
  }
  TempDir dir;
  std::string bytes;
  std::string path;
  Lines expected;
};

TEST_F(LogReaderFile, EveryModeReadsTheSameAndRewinds) {
  const struct {
    bool preload;
    bool accumulate;
  } modes[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto &m : modes) {
    SCOPED_TRACE(std::to_string(m.preload) + std::to_string(m.accumulate));
    std::string why;
    auto reader = LogReader::open_file(path, m.preload, m.accumulate, &why);
    ASSERT_NE(nullptr, reader) << why;
    if (m.preload) {
      EXPECT_EQ(bytes.size(), reader->bytes_held());
    }
    EXPECT_EQ(expected, walk(*reader));
    ASSERT_EQ(0, reader->rewind());
    EXPECT_EQ(expected, walk(*reader));
    // Without preload or accumulate the reader drops consumed bytes, so it must hold under 512
    // KiB. The other modes keep every byte.
    if (!m.preload && !m.accumulate) {
      EXPECT_LT(reader->bytes_held(), size_t{512 * 1024});  // one block and a record
    } else {
      EXPECT_GE(reader->bytes_held(), bytes.size());
    }
  }
}

TEST_F(LogReaderFile, RewindInTheMiddle) {
  std::string why;
  auto reader = LogReader::open_file(path, false, false, &why);
  ASSERT_NE(nullptr, reader);
  LogReader::Record r;
  // 2000 of 3000 records leave the reader mid-file in the mode that keeps no earlier bytes, so
  // rewind() must read from offset 0 again. The last record read has seconds 1999.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(LogReader::Next::kRecord, reader->next(&r));
  EXPECT_EQ(1999u, r.header.seconds);
  ASSERT_EQ(0, reader->rewind());
  EXPECT_EQ(0u, reader->offset());
  EXPECT_EQ(expected, walk(*reader));
}

TEST(LogReaderOpen, MissingFileSaysWhy) {
  std::string why;
  EXPECT_EQ(nullptr, LogReader::open_file("/nonexistent/x.dulo", true, true, &why));
  // why holds exactly the errno text of the failed open, ENOENT here.
  EXPECT_EQ("No such file or directory", why);
}

}  // namespace
