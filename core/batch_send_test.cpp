/*
 * Tests BatchSend on Unix socket pairs: each test queues sends on one end of its pairs and reads
 * what arrived on the other end with drain(). The fixture opens a batch of depth 4 and skips its
 * tests where batching is unavailable. The results come back through collect(), keyed by the tag
 * each send was added with, and the tag is the address of the pair it used. The environment switch
 * is tested apart, without the fixture.
 */
#include "core/batch_send.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
  void *tag;
  long value;
};

// Done callback: appends each result to the vector passed as the context.
void collect(void *context, void *tag, long result) {
  static_cast<std::vector<Result> *>(context)->push_back({tag, result});
}

struct Pair {
  int fds[2] = {-1, -1};
  // The destructor closes only descriptors that are still open, so a test may close one end early
  // and set it to -1.
  Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

// Reads with MSG_DONTWAIT until recv gives 0 or an error, so it returns what is buffered now and
// never waits.
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

class BatchSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    batch = dulo_core::BatchSend::open(4);
    if (!batch) GTEST_SKIP() << "no batched sends here (built without them, or refused)";
  }
  std::unique_ptr<dulo_core::BatchSend> batch;
};

TEST_F(BatchSendTest, EachSendGivesItsOwnResultAndBytesArriveInOrder) {
  Pair pairs[3];
  const std::string texts[3] = {"first", "second one", "3"};
  // Two rounds on one batch show it can be reused after send(); each receiver then holds its text
  // twice, in order.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(batch->add(pairs[i].fds[0], texts[i].data(), texts[i].size(), &pairs[i]));
    }
    std::vector<Result> results;
    ASSERT_EQ(batch->send(collect, &results), 3);
    ASSERT_EQ(results.size(), 3u);
    for (const Result &r : results) {
      // The tag is a pointer into pairs, so subtracting the array gives that pair's index.
      const int i = static_cast<int>(static_cast<Pair *>(r.tag) - pairs);
      EXPECT_EQ(r.value, static_cast<long>(texts[i].size())) << i;
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(drain(pairs[i].fds[1]), texts[i] + texts[i]);
}

TEST_F(BatchSendTest, AFullSocketAndADepartedPeerAnswerAtOnce) {
  Pair full, gone, fine;
  // Fill one socket to the brim.
  const std::string block(65536, 'x');
  // Sends until the socket refuses, so that the batched send below finds no room.
  while (send(full.fds[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  // With the peer closed, a send fails with EPIPE; MSG_NOSIGNAL keeps it from raising SIGPIPE.
  close(gone.fds[1]);
  gone.fds[1] = -1;
  const std::string text = "still here";
  ASSERT_TRUE(batch->add(full.fds[0], text.data(), text.size(), &full));
  ASSERT_TRUE(batch->add(gone.fds[0], text.data(), text.size(), &gone));
  ASSERT_TRUE(batch->add(fine.fds[0], text.data(), text.size(), &fine));
  std::vector<Result> results;
  // Neither waits for room nor raises SIGPIPE (which would end this test).
  ASSERT_EQ(batch->send(collect, &results), 3);
  for (const Result &r : results) {
    const long expected = r.tag == &full   ? -EAGAIN
                          : r.tag == &gone ? -EPIPE
                                           : static_cast<long>(text.size());
    EXPECT_EQ(r.value, expected);
  }
  EXPECT_EQ(drain(fine.fds[1]), text);
}

TEST_F(BatchSendTest, DepthBoundsTheSendsBetweenTwoSubmissions) {
  Pair p;
  const char byte = 'b';
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(batch->add(p.fds[0], &byte, 1, nullptr));
  // A fifth add at depth 4 is refused until send() empties the queue.
  EXPECT_FALSE(batch->add(p.fds[0], &byte, 1, nullptr));
  std::vector<Result> results;
  EXPECT_EQ(batch->send(collect, &results), 4);
  EXPECT_EQ(batch->queued(), 0u);
  EXPECT_TRUE(batch->add(p.fds[0], &byte, 1, nullptr));
  EXPECT_EQ(batch->send(collect, &results), 1);
  EXPECT_EQ(drain(p.fds[1]), "bbbbb");
  EXPECT_EQ(batch->send(collect, &results), 0);  // nothing queued
}

TEST(BatchSendSwitch, TheEnvironmentTurnsBatchingOff) {
  setenv("DULO_NO_IO_URING", "1", 1);
  EXPECT_EQ(dulo_core::BatchSend::open(8), nullptr);
  setenv("DULO_NO_IO_URING", "0", 1);
  // "0" does not turn batching off, but a depth of 0 still gives null.
  EXPECT_EQ(dulo_core::BatchSend::open(0), nullptr);
  unsetenv("DULO_NO_IO_URING");
}

}  // namespace
