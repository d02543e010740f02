/*
 * Exercises the event reader against a non-blocking pipe whose write end the test fills with byte
 * prefixes of four known records, so whole, partial and missing records can be produced on demand.
 * A FIFO in a temporary directory checks the open flags. Each read captures standard error, and a
 * case must drain the pipe before the next one feeds it.
 */
#include "foundation/event_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace {

using dulo_Event::input_event;

const char kShortRead[] = "dulo_Event_Linux::dulo_read_event() : short read";

// A pipe standing in for an event file: what the test writes at one end the
// reader finds at the other.
class EventReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The read end must be non-blocking, as dulo_open_event makes a real event file, so an empty
    // pipe returns EAGAIN instead of hanging.
    ASSERT_EQ(0, pipe2(fds_, O_NONBLOCK));
    for (int i = 0; i < 4; ++i) {
      records_[i] = input_event{};
      records_[i].time.tv_sec = 100 + i;
      records_[i].time.tv_usec = 5 * i;
      records_[i].type = 1;
      records_[i].code = static_cast<uint16_t>(30 + i);
      records_[i].value = i % 2;
    }
  }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  // Writes the first `bytes` bytes of records_, which may end partway through a record.
  void feed(size_t bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes), write(fds_[1], records_, bytes));
  }
  // Reads into `got_` and returns the count; `message` gets what went to stderr.
  int read_events(int max_count, std::string *message) {
    ::testing::internal::CaptureStderr();
    const int count = dulo_Event::dulo_read_event(fds_[0], got_, max_count);
    *message = ::testing::internal::GetCapturedStderr();
    return count;
  }

  int fds_[2] = {-1, -1};
  input_event records_[4];
  input_event got_[4];
};

TEST_F(EventReaderTest, RecordIsTheKernelLayout) {
  EXPECT_EQ(sizeof(input_event), 24u);
  EXPECT_EQ(offsetof(input_event, type), 16u);
  EXPECT_EQ(offsetof(input_event, value), 20u);
}

TEST_F(EventReaderTest, CountsWholeRecords) {
  const struct {
    size_t bytes;
    int max_count;
    int records;
  } cases[] = {
      {48, 4, 2},
      {30, 4, 1},  // the partial second record is dropped
      {96, 3, 3},  // no more than asked for
      {24, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes");
    feed(c.bytes);
    std::string message;
    // 96 bytes with room for 3 gives 3, leaving the fourth record in the pipe for the drain below.
    ASSERT_EQ(c.records, read_events(c.max_count, &message));
    EXPECT_EQ(message, "");
    for (int i = 0; i < c.records; ++i) {
      EXPECT_EQ(got_[i].time.tv_sec, 100 + i);
      EXPECT_EQ(got_[i].code, 30 + i);
      EXPECT_EQ(got_[i].value, i % 2);
    }
    char rest[128];  // empty the pipe for the next case
    (void)!read(fds_[0], rest, sizeof rest);
  }
}

TEST_F(EventReaderTest, ShortReadIsReported) {
  feed(10);
  std::string message;
  EXPECT_EQ(0, read_events(4, &message));
  // Only the prefix is checked; the text after it comes from errno.
  EXPECT_EQ(message.rfind(kShortRead, 0), 0u) << message;
}

TEST_F(EventReaderTest, ClosedDescriptorIsReported) {
  // Reading a closed descriptor fails with EBADF, whose text dulo_perror appends.
  close(fds_[0]);
  fds_[0] = -1;
  std::string message;
  EXPECT_EQ(0, read_events(4, &message));
  EXPECT_EQ(message, std::string(kShortRead) + ": Bad file descriptor\n");
}

TEST_F(EventReaderTest, NothingWaitingIsQuiet) {
  std::string message;
  EXPECT_EQ(0, read_events(4, &message));
  EXPECT_EQ(message, "");
}

TEST_F(EventReaderTest, NoRoomReadsNothing) {
  feed(24);
  std::string message;
  // Zero and negative counts return before read(), so the record is still there for the third
  // call.
  EXPECT_EQ(0, read_events(0, &message));
  EXPECT_EQ(0, read_events(-1, &message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(1, read_events(1, &message));
}

TEST(EventFileTest, OpensWithoutBlockingAndReads) {
  dulo_test::TempDir dir;
  const std::string path = dir.file("event0");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  // A FIFO with no writer would block an ordinary open.
  const int fd = dulo_Event::dulo_open_event(path.c_str());
  ASSERT_GE(fd, 0);
  // The descriptor stays non-blocking for reads as well, and was opened read-only.
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);

  input_event got[2];
  ::testing::internal::CaptureStderr();
  // An open FIFO with a writer but no data gives EAGAIN, which counts as nothing waiting, not as a
  // short read.
  EXPECT_EQ(0, dulo_Event::dulo_read_event(fd, got, 2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  input_event sent{};
  sent.type = 3;
  sent.code = 1;
  sent.value = -77;
  ASSERT_EQ(24, write(writer, &sent, sizeof sent));
  EXPECT_EQ(1, dulo_Event::dulo_read_event(fd, got, 2));
  EXPECT_EQ(got[0].value, -77);

  close(writer);
  EXPECT_EQ(0, dulo_Event::dulo_close_event(fd));
  // A second close of the same descriptor fails, returning close's -1.
  EXPECT_EQ(-1, dulo_Event::dulo_close_event(fd));
}

TEST(EventFileTest, MissingFileGivesMinusOne) {
  EXPECT_EQ(-1, dulo_Event::dulo_open_event("/nonexistent/dulo/event0"));
  // A null path is refused before open() is called.
  EXPECT_EQ(-1, dulo_Event::dulo_open_event(nullptr));
}

}  // namespace
