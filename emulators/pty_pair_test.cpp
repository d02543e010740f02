/*
 * Uses gtest to check that PtyPair behaves as a serial device toward a driver, and pins down the
 * Linux pseudo-terminal behaviours that tests of serial code depend on. Each test gets a fresh
 * pair and, acting as the driver, a second non-blocking descriptor on the slave path. port_read
 * and port_write act on that descriptor, while the pair's own methods play the device. Timings are
 * real milliseconds on the steady clock, with wide upper limits.
 */
#include "emulators/pty_pair.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace dulo_test {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed since start, truncated.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The driver's side: the slave opened as a serial driver opens it.
class PtyPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    // A descriptor of the driver's own, separate from the pair's slave_fd, so tests can close and
    // reopen it.
    port = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0);
  }
  void TearDown() override {
    if (port >= 0) close(port);
  }
  // Reads from the driver's port until `count` bytes or `timeout_ms`.
  std::string port_read(size_t count, int timeout_ms = 1000) {
    std::string out;
    const auto start = Clock::now();
    char buf[4096];
    // The timeout is checked only between reads; when nothing came, a poll of up to 10 ms keeps
    // the loop from spinning.
    while (out.size() < count && ms_since(start) < timeout_ms) {
      const size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
      const ssize_t n = read(port, buf, want);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else {
        pollfd p{port, POLLIN, 0};
        poll(&p, 1, 10);
      }
    }
    return out;
  }
  void port_write(const std::string &bytes) {
    ASSERT_EQ(write(port, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  PtyPair pty;
  int port = -1;
};

// Every byte value that a cooked terminal would change or act on.
const std::string kAwkward = std::string("a\r\nb\x03\x04\x11\x13\x1a\x7f\xff", 11) + std::string(1, '\0');

TEST_F(PtyPairTest, SlaveIsRawFromTheStart) {
  // rfind with position 0 can only match at the start, so this checks that the path begins with
  // the prefix.
  EXPECT_EQ(pty.slave_path().rfind("/dev/pts/", 0), 0u) << pty.slave_path();
  termios tio;
  ASSERT_EQ(tcgetattr(pty.slave_fd(), &tio), 0);
  // The pair's own descriptor is checked before any driver configures the port, so these flags
  // come from the constructor alone.
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
}

TEST_F(PtyPairTest, DeviceBytesReachTheDriverUnchangedAndAreNotEchoed) {
  ASSERT_TRUE(pty.write(kAwkward));
  EXPECT_EQ(port_read(kAwkward.size()), kAwkward);
  // Nothing comes back to the master, which shows that the slave does not echo.
  EXPECT_EQ(pty.read_available(), "");
}

TEST_F(PtyPairTest, DriverBytesReachTheDeviceUnchanged) {
  port_write(kAwkward);
  EXPECT_EQ(pty.read_until(kAwkward.size(), 1000), kAwkward);
}

TEST_F(PtyPairTest, BytesWrittenBeforeTheDriverOpensWaitForIt) {
  close(port);
  port = -1;
  ASSERT_TRUE(pty.write("hello"));
  // With no driver descriptor open, the bytes are already counted on the slave side.
  EXPECT_EQ(pty.pending_for_driver(), 5u);
  port = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  EXPECT_EQ(port_read(5), "hello");
  EXPECT_EQ(pty.pending_for_driver(), 0u);
}

TEST_F(PtyPairTest, MasterStaysUsableWhenTheDriverClosesItsPort) {
  close(port);
  port = -1;
  // The pair's own slave descriptor keeps the master readable while the driver's port is closed.
  EXPECT_EQ(pty.read_available(), "");  // no EIO report, just nothing
  EXPECT_FALSE(pty.wait_for_bytes(20));
  EXPECT_TRUE(pty.write("x"));
  port = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  EXPECT_EQ(port_read(1), "x");
}

TEST_F(PtyPairTest, ReadUntilStopsAtCountAndLeavesTheRest) {
  port_write("abcdef");
  // read_until asks for no more than 4 bytes, so the other two stay queued.
  EXPECT_EQ(pty.read_until(4, 1000), "abcd");
  EXPECT_EQ(pty.read_available(), "ef");
}

TEST_F(PtyPairTest, ReadUntilCollectsBytesThatArriveLate) {
  std::thread driver([this] {
    // Two pieces 30 ms apart force read_until to wait in poll more than once before it holds all 4
    // bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    port_write("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    port_write("cd");
  });
  const auto start = Clock::now();
  EXPECT_EQ(pty.read_until(4, 5000), "abcd");
  EXPECT_LT(ms_since(start), 4000);
  driver.join();
}

TEST_F(PtyPairTest, ReadUntilReturnsWhatCameOnTimeOut) {
  port_write("ab");
  const auto start = Clock::now();
  EXPECT_EQ(pty.read_until(10, 100), "ab");
  const long long took = ms_since(start);
  // The lower limit shows that read_until waited out most of its 100 ms before returning the short
  // result.
  EXPECT_GE(took, 90);
  EXPECT_LT(took, 2000);
}

TEST_F(PtyPairTest, WaitForBytesSeesWithoutConsuming) {
  EXPECT_FALSE(pty.wait_for_bytes(20));
  port_write("z");
  EXPECT_TRUE(pty.wait_for_bytes(1000));
  EXPECT_EQ(pty.read_available(), "z");
}

TEST_F(PtyPairTest, DrainCountsAndDiscards) {
  port_write("12345");
  ASSERT_TRUE(pty.wait_for_bytes(1000));
  EXPECT_EQ(pty.drain(), 5u);
  EXPECT_EQ(pty.read_available(), "");
}

TEST_F(PtyPairTest, ChunkedWritePausesBetweenPieces) {
  const auto start = Clock::now();
  // The two 25 ms pauses between the three pieces give the 50 ms lower bound.
  ASSERT_TRUE(pty.write_chunked("abcdefg", 3, 25));  // pieces abc, def, g
  EXPECT_GE(ms_since(start), 50);
  EXPECT_EQ(port_read(7), "abcdefg");
}

TEST_F(PtyPairTest, LargeWriteWaitsForTheDriverToRead) {
  std::string big(200000, '\0');
  // Multiples of 7 taken modulo 256 repeat only every 256 bytes, so a dropped or shifted byte
  // shows as a mismatch.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string got;
  // The reader runs on a thread of its own, so write() can wait for room while the bytes are taken
  // off the slave.
  std::thread driver([&] { got = port_read(big.size(), 10000); });
  EXPECT_TRUE(pty.write(big));
  driver.join();
  // Compared with == so that a failure prints only the sizes and not 200000 bytes.
  EXPECT_TRUE(got == big) << "received " << got.size() << " of " << big.size();
}

// The behaviours of Linux pseudo-terminals that tests of serial code rely on.
TEST_F(PtyPairTest, ModemControlIoctlsFailWithEnotty) {
  int bits = 0;
  // errno is cleared first so the check sees only what ioctl set.
  errno = 0;
  EXPECT_EQ(ioctl(port, TIOCMGET, &bits), -1);
  EXPECT_EQ(errno, ENOTTY);
}

TEST_F(PtyPairTest, OutputFlushKeepsWhatHasReachedTheMaster) {
  port_write("kept");
  // Waiting until the bytes are on the master first is what makes them survive the output flush.
  ASSERT_TRUE(pty.wait_for_bytes(1000));
  ASSERT_EQ(tcflush(port, TCOFLUSH), 0);
  EXPECT_EQ(pty.read_available(), "kept");
}

TEST_F(PtyPairTest, PendingCountIsExactRightAfterWrites) {
  // A hundred rounds of two separate writes check that the count settles on both pieces and not
  // only on the first.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(pty.write("abc"));
    ASSERT_TRUE(pty.write("de"));
    ASSERT_EQ(pty.pending_for_driver(), 5u) << "round " << i;
    ASSERT_EQ(port_read(5), "abcde");
  }
}

TEST_F(PtyPairTest, DrainReturnsAtOnceEvenWithUnreadOutput) {
  port_write("waiting");
  const auto start = Clock::now();
  // tcdrain returns at once even though seven bytes are still unread on the master.
  EXPECT_EQ(tcdrain(port), 0);
  EXPECT_LT(ms_since(start), 500);
  EXPECT_EQ(pty.read_available(), "waiting");
}

}  // namespace
}  // namespace dulo_test
