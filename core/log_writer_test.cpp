// The log writer on real files in a temporary directory.
#include "core/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/log_format.h"
#include "core/log_reader.h"
#include "testing/test_support.h"

#include "testing/allocation_counter.h"

namespace {

namespace lf = dulo::log_format;
using dulo_core::LogReader;
using dulo_core::LogWriter;
using dulo_core::LogWriterOptions;
using dulo_core::NameTable;
using dulo_test::TempDir;
using dulo_test::read_file;

// lstat() does not follow links, so a link counts as existing even when its target does not.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct Rec {
  int32_t type;
  int32_t sender;
  uint32_t sec;
  uint32_t usec;
  std::string payload;
};

// Every record of a log, in order, read with the replay's reader; `damage`
// gets the reader's complaint, if any.
std::vector<Rec> records_of(const std::string &bytes, std::string *damage = nullptr) {
  // The reader treats the magic cookie as an ordinary record, so a log's first entry has type
  // kCookieType.
  auto reader = LogReader::from_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  std::vector<Rec> out;
  LogReader::Record r;
  LogReader::Next next;
  while ((next = reader->next(&r)) == LogReader::Next::kRecord) {
    out.push_back({r.header.type, r.header.sender, r.header.seconds, r.header.microseconds,
                   std::string(reinterpret_cast<const char *>(r.payload),
                               static_cast<size_t>(r.header.payload_length))});
  }
  // A clean end leaves *damage empty; records before any damage are still returned.
  if (damage != nullptr) *damage = next == LogReader::Next::kDamaged ? reader->damage() : "";
  return out;
}

std::string name_payload(int32_t id, const char *name) {
  // Expected name payloads come from the same encoder the writer uses, so tests compare bytes
  // without knowing the layout.
  std::string bytes(lf::name_payload_size(name), '\0');
  lf::encode_name_payload(id, name, reinterpret_cast<uint8_t *>(&bytes[0]), bytes.size());
  return bytes;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids follow the order added, as the expectations show: "Tracker0" is sender 1, "Tracker
    // Pos/Quat" is type 1 and "Button Change" is type 2.
    senders.add("Sender zero");
    senders.add("Tracker0");
    types.add("Type zero");
    types.add("Tracker Pos/Quat");
    types.add("Button Change");
  }
  TempDir dir;
  NameTable senders{4096};
  NameTable types{4096};
};

TEST_F(WriterTest, CreatesTheFileAtTheFirstRecordWithHeaderAndNames) {
  const std::string path = dir.file("a.dulo");
  {
    LogWriter w(path, senders, types);
    // Construction opens nothing; the file appears only when write() is first called.
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(w.file_created());
    ASSERT_EQ(0, w.write(1, 1, timeval{100, 5}, "pose", 4));
    EXPECT_TRUE(exists(path));
    ASSERT_EQ(0, w.write(2, 1, timeval{101, 6}, "b", 1));
    ASSERT_EQ(0, w.write(1, 1, timeval{102, 7}, "", 0));
  }
  const std::string bytes = read_file(path);
  ASSERT_TRUE(dulo_check_cookie(bytes.data(), bytes.size()));
  std::string damage;
  const std::vector<Rec> recs = records_of(bytes, &damage);
  EXPECT_EQ("", damage);
  // Seven records: the cookie, the names of sender 1 and type 1, "pose", the name of type 2, "b",
  // and the empty record, whose ids were already named.
  ASSERT_EQ(7u, recs.size());
  EXPECT_EQ(lf::kCookieType, recs[0].type);
  // Names come right before the first record that uses them, with its time.
  EXPECT_EQ(lf::kSenderNameType, recs[1].type);
  EXPECT_EQ(name_payload(1, "Tracker0"), recs[1].payload);
  EXPECT_EQ(100u, recs[1].sec);
  EXPECT_EQ(lf::kTypeNameType, recs[2].type);
  EXPECT_EQ(name_payload(1, "Tracker Pos/Quat"), recs[2].payload);
  EXPECT_EQ("pose", recs[3].payload);
  EXPECT_EQ(1, recs[3].type);
  EXPECT_EQ(1, recs[3].sender);
  EXPECT_EQ(5u, recs[3].usec);
  EXPECT_EQ(name_payload(2, "Button Change"), recs[4].payload);
  EXPECT_EQ(2, recs[5].type);
  EXPECT_EQ(1, recs[6].type);  // named already: no second name record
  EXPECT_EQ("", recs[6].payload);
}

TEST_F(WriterTest, WithoutRecordsNoFileIsMade) {
  const std::string path = dir.file("never.dulo");
  {
    LogWriter w(path, senders, types);
    EXPECT_EQ(0, w.flush());
    EXPECT_EQ(0, w.close());
  }
  EXPECT_FALSE(exists(path));
}

TEST_F(WriterTest, NeverOverwritesOrFollowsALink) {
  const std::string existing = dir.write("old.dulo", "precious");
  const std::string target = dir.file("target");
  const std::string link = dir.file("link.dulo");
  // The link's target does not exist, so only O_EXCL, not an existing file, stops the writer from
  // creating it.
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  for (const std::string &path : {existing, link}) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    LogWriter w(path, senders, types);
    EXPECT_EQ(-1, w.write(1, 1, timeval{1, 0}, "x", 1));
    EXPECT_TRUE(w.off());
    EXPECT_EQ(-1, w.write(1, 1, timeval{2, 0}, "x", 1));  // off: no second try
    const std::string err = testing::internal::GetCapturedStderr();
    // Two refused writes produce exactly one diagnostic, and both the plain file and the link
    // report "File exists".
    EXPECT_EQ("dulo_Connection: cannot create the log file '" + path +
                  "': File exists; not logging to it\n",
              err);
  }
  EXPECT_EQ("precious", read_file(existing));
  EXPECT_FALSE(exists(target));
}

TEST_F(WriterTest, BuffersUntilFlushOrAFullBlock) {
  const std::string path = dir.file("buffered.dulo");
  LogWriter w(path, senders, types);
  ASSERT_EQ(0, w.write(1, 1, timeval{1, 0}, "x", 1));
  // The one small record is still in the buffer, so nothing has reached the file yet.
  EXPECT_EQ("", read_file(path));
  ASSERT_EQ(0, w.flush());
  const size_t after_flush = read_file(path).size();
  EXPECT_GT(after_flush, dulo_cookie_size());
  const std::string payload(1000, 'p');
  for (int i = 0; i < 70; ++i) {
    ASSERT_EQ(0, w.write(1, 1, timeval{2, 0}, payload.data(), 1000));
  }
  // 70 records of 1040 bytes pass the block size once.
  EXPECT_GE(read_file(path).size(), after_flush + LogWriter::kFlushBytes);
  // The buffer crosses 65536 bytes at the 64th record (63*1040 = 65520, 64*1040 = 66560), which
  // flushes 66560 bytes. The last six records, 6240 bytes, wait for close().
  EXPECT_LT(read_file(path).size(), after_flush + 70 * 1040);
  ASSERT_EQ(0, w.close());
  EXPECT_EQ(after_flush + 70 * 1040, read_file(path).size());
  EXPECT_EQ(-1, w.write(1, 1, timeval{3, 0}, "x", 1));  // closed
}

// A write function that always fails as a full disk would, to drive the emergency path.
ssize_t disk_full(int, const void *, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(WriterTest, AFailedWriteGoesToTheEmergencyLogOnce) {
  const std::string emergency = dir.file("emergency");
  LogWriterOptions options;
  options.emergency_path = emergency.c_str();
  options.write_fn = disk_full;
  LogWriter failing(dir.file("full2.dulo"), senders, types, options);
  // Succeeds because the record is only buffered; the failure shows at the flush.
  ASSERT_EQ(0, failing.write(1, 1, timeval{20, 0}, "lost?", 5));
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, failing.flush());
  EXPECT_TRUE(failing.off());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("writing the log file '" + dir.file("full2.dulo") +
                                        "' failed: No space left on device; log switched off"))
      << err;
  EXPECT_NE(std::string::npos, err.find("were saved in " + emergency)) << err;
  // The emergency log replays alone: header, names, the record.
  const std::vector<Rec> recs = records_of(read_file(emergency));
  // Nothing had been flushed, so the buffer already held the cookie and the names and went to the
  // emergency log unchanged.
  ASSERT_EQ(4u, recs.size());
  EXPECT_EQ(lf::kCookieType, recs[0].type);
  EXPECT_EQ(name_payload(1, "Tracker0"), recs[1].payload);
  EXPECT_EQ(name_payload(1, "Tracker Pos/Quat"), recs[2].payload);
  EXPECT_EQ("lost?", recs[3].payload);

  // A second failure finds the emergency log taken: the records are lost.
  LogWriter again(dir.file("full3.dulo"), senders, types, options);
  ASSERT_EQ(0, again.write(1, 1, timeval{30, 0}, "gone", 4));
  testing::internal::CaptureStderr();
  // close() flushes and the flush fails. O_EXCL then finds the first writer's emergency log, so
  // these records are lost and that log keeps its four records.
  EXPECT_EQ(-1, again.close());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("are lost: cannot create " + emergency)) << err;
  EXPECT_EQ(4u, records_of(read_file(emergency)).size());
}

ssize_t fail_after_first(int fd, const void *bytes, size_t n) {
  // The counter is static for the whole test process: its first call writes and every later one
  // fails with EIO, so this function serves one test only.
  static int calls = 0;
  if (++calls > 1) {
    errno = EIO;
    return -1;
  }
  return write(fd, bytes, n);
}

TEST_F(WriterTest, EmergencyLogAfterAnEarlierBlockRepeatsTheNames) {
  const std::string emergency = dir.file("emergency");
  LogWriterOptions options;
  options.emergency_path = emergency.c_str();
  options.write_fn = fail_after_first;
  LogWriter w(dir.file("half.dulo"), senders, types, options);
  ASSERT_EQ(0, w.write(1, 1, timeval{10, 0}, "written", 7));
  // This flush writes the cookie, the names and "written" in one call. The next flush fails after
  // flushed_any_ is set, so the names are rebuilt for the emergency log.
  ASSERT_EQ(0, w.flush());
  ASSERT_EQ(0, w.write(1, 1, timeval{11, 0}, "saved", 5));
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, w.flush());
  testing::internal::GetCapturedStderr();
  const std::vector<Rec> written = records_of(read_file(dir.file("half.dulo")));
  ASSERT_EQ(4u, written.size());
  EXPECT_EQ("written", written[3].payload);
  const std::vector<Rec> saved = records_of(read_file(emergency));
  ASSERT_EQ(4u, saved.size());
  EXPECT_EQ(lf::kCookieType, saved[0].type);
  EXPECT_EQ(lf::kSenderNameType, saved[1].type);
  EXPECT_EQ(lf::kTypeNameType, saved[2].type);
  EXPECT_EQ("saved", saved[3].payload);
}

TEST_F(WriterTest, SteadyWritingAllocatesNothing) {
  LogWriter w(dir.file("steady.dulo"), senders, types);
  const std::string payload(64, 'q');
  // Warm up: the file, the name flags and the buffer at its full size.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(0, w.write(1, 1, timeval{1, i}, payload.data(), 64));
  // The 3000 warm-up records of 104 bytes (312000 in all) flush several times, so the buffer is at
  // its largest before counting starts.
  g_allocations = 0;
  g_counting = true;
  // Return values are not checked here; only allocations made during these 20000 writes and their
  // periodic flushes are counted.
  for (int i = 0; i < 20000; ++i) w.write(1, 1, timeval{2, i}, payload.data(), 64);
  g_counting = false;
  EXPECT_EQ(0, g_allocations.load());
}

}  // namespace
