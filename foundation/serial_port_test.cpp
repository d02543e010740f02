/*
 * Tests the serial-port functions against a pseudo-terminal from PtyPair, whose slave side is
 * opened as the port while the test plays the device on the other side. Each SerialPortTest opens
 * the slave at 9600 baud, 8N1, in SetUp and closes it in TearDown; tests that need other settings
 * open extra descriptors of the same slave. Settings are checked through tcgetattr, and error
 * paths through the exact text captured from standard error. Timing checks use the steady clock
 * with wide upper bounds. ScopedTimeScale speeds up the deadline clock and the sleeps for one
 * test.
 */
#include "foundation/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulators/pty_pair.h"
#include "foundation/time_seam.h"

namespace {

using Clock = std::chrono::steady_clock;
using dulo_test::PtyPair;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the directory's own
// descriptor, so the number is only good for comparing before and after; -1 if the directory
// cannot be opened.
int open_descriptor_count() {
  int n = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

std::string text(const unsigned char *bytes, int n) {
  // A negative or zero count, such as a -1 read result, gives an empty string.
  return n > 0 ? std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n)) : "";
}

// Sets the time scale for one test and puts it back.
struct ScopedTimeScale {
  explicit ScopedTimeScale(double scale) { dulo_set_time_scale(scale); }
  // Always sets the scale back to 1.0, whatever it was before the test.
  ~ScopedTimeScale() { dulo_set_time_scale(1.0); }
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here ends the test with `port` still -1, so TearDown closes nothing.
    ASSERT_TRUE(pty.ok());
    port = dulo_open_commport(pty.slave_path().c_str(), 9600, 8, dulo_SER_PARITY_NONE, false);
    ASSERT_GE(port, 0);
  }
  void TearDown() override {
    if (port >= 0) dulo_close_commport(port);
  }
  // Makes reads on the port block until a byte comes, so that a signal can
  // interrupt them.
  void make_port_blocking() {
    termios tio;
    ASSERT_EQ(tcgetattr(port, &tio), 0);
    // Both steps are needed: VMIN 1 makes the terminal wait for a byte, but with O_NONBLOCK still
    // set a read with nothing waiting would return at once with EAGAIN.
    tio.c_cc[VMIN] = 1;
    ASSERT_EQ(tcsetattr(port, TCSANOW, &tio), 0);
    ASSERT_EQ(fcntl(port, F_SETFL, fcntl(port, F_GETFL) & ~O_NONBLOCK), 0);
  }

  PtyPair pty;
  int port = -1;
  unsigned char buf[64] = {};
};

TEST_F(SerialPortTest, OpenConfiguresARawNonBlockingPort) {
  EXPECT_NE(fcntl(port, F_GETFL) & O_NONBLOCK, 0);
  termios tio;
  ASSERT_EQ(tcgetattr(port, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  // The whole flag word is compared, so any input processing flag beyond IGNBRK and IGNPAR fails
  // the test.
  EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
  EXPECT_EQ(tio.c_oflag, 0u);
  EXPECT_EQ(tio.c_lflag, 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST_F(SerialPortTest, OpenSetsEverySupportedSpeed) {
  const long rates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  const speed_t speeds[] = {B300, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
  for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
    SCOPED_TRACE(rates[i]);
    const int fd = dulo_open_commport(pty.slave_path().c_str(), rates[i]);
    ASSERT_GE(fd, 0);
    termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speeds[i]);
    EXPECT_EQ(cfgetispeed(&tio), speeds[i]);
    EXPECT_EQ(dulo_close_commport(fd), 0);
  }
}

// A pseudo-terminal always reports 8 data bits without parity, so the
// character format is checked on the settings themselves, starting from a
// port left with every flag set.
TEST(SerialSettingsTest, CharacterFormatAndHandshake) {
  struct Case {
    int bits;
    dulo_SER_PARITY parity;
    bool handshake;
    tcflag_t size;
    tcflag_t parity_bits;
  };
  const Case cases[] = {
      {7, dulo_SER_PARITY_ODD, false, CS7, PARENB | PARODD},
      {7, dulo_SER_PARITY_EVEN, true, CS7, PARENB},
      {8, dulo_SER_PARITY_EVEN, false, CS8, PARENB},
      {8, dulo_SER_PARITY_NONE, true, CS8, 0},
      {8, dulo_SER_PARITY_NONE, false, CS8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, parity " << c.parity << ", handshake "
                                    << c.handshake);
    termios tio;
    // With every bit set, the test shows which flags the function clears and not only which it
    // sets; only the speed bits are cleared beforehand.
    std::memset(&tio, 0xff, sizeof tio);
    tio.c_cflag &= ~(CBAUD | CBAUDEX);
    ASSERT_TRUE(dulo_commport_settings(19200, c.bits, c.parity, c.handshake, &tio));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
    EXPECT_EQ(tio.c_oflag, 0u);
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & PARENB, c.parity_bits & PARENB);
    // PARODD matters only when PARENB is on, so it is compared only for the odd and even cases.
    if (c.parity_bits & PARENB) {
      EXPECT_EQ(tio.c_cflag & PARODD, c.parity_bits & PARODD);
    }
    // Compared as a truth value, since only whether CRTSCTS is set matters.
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.handshake);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
  }
}

TEST_F(SerialPortTest, ReopeningWithoutHandshakeClearsIt) {
  // The first open leaves CRTSCTS on the terminal, so the second open starts from settings that
  // still have it.
  const int fd = dulo_open_commport(pty.slave_path().c_str(), 9600, 8, dulo_SER_PARITY_NONE, true);
  ASSERT_GE(fd, 0);
  termios tio;
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
  dulo_close_commport(fd);
  const int again = dulo_open_commport(pty.slave_path().c_str(), 9600, 8, dulo_SER_PARITY_NONE, false);
  ASSERT_GE(again, 0);
  ASSERT_EQ(tcgetattr(again, &tio), 0);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  dulo_close_commport(again);
}

TEST_F(SerialPortTest, RefusedSettingsFailWithTheirMessageAndLeaveNothingOpen) {
  struct Case {
    long baud;
    int bits;
    int parity;
    const char *message;
  };
  // Zero is refused like any other rate outside the list; parity values 3 and -1 are cast into the
  // enum to reach the parity check.
  const Case cases[] = {
      {1234, 8, 0, "dulo_open_commport: unknown baud rate 1234\n"},
      {0, 8, 0, "dulo_open_commport: unknown baud rate 0\n"},
      {9600, 6, 0, "dulo_open_commport: unknown character size (charsize = 6)\n"},
      {9600, 8, 3, "dulo_open_commport: unsupported parity setting (only none, odd and even)\n"},
      {9600, 8, -1, "dulo_open_commport: unsupported parity setting (only none, odd and even)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const int before = open_descriptor_count();
    testing::internal::CaptureStderr();
    const int fd = dulo_open_commport(pty.slave_path().c_str(), c.baud, c.bits,
                                      static_cast<dulo_SER_PARITY>(c.parity), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(fd, -1);
    // An unchanged count shows that the failing open did not leave the opened descriptor behind.
    EXPECT_EQ(open_descriptor_count(), before);
  }
}

TEST_F(SerialPortTest, OpenOfAMissingDeviceFails) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(dulo_open_commport("/dev/no-such-serial-port", 9600, 8, dulo_SER_PARITY_NONE, false), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_open_commport: cannot open serial port: No such file or directory\n");
}

TEST_F(SerialPortTest, OpenOfANonTerminalFailsAndClosesIt) {
  const int before = open_descriptor_count();
  testing::internal::CaptureStderr();
  // /dev/null opens but is not a terminal, so the failure comes from tcgetattr after the open, and
  // the count shows that descriptor was closed.
  EXPECT_EQ(dulo_open_commport("/dev/null", 9600, 8, dulo_SER_PARITY_NONE, false), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_open_commport: tcgetattr failed: Inappropriate ioctl for device\n");
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(SerialPortTest, ReadWithNothingWaitingReturnsZeroAtOnce) {
  const auto start = Clock::now();
  EXPECT_EQ(dulo_read_available_characters(port, buf, 10), 0);
  // The 100 ms bound shows the read did not wait, as VMIN and VTIME are 0 and O_NONBLOCK is set.
  EXPECT_LT(ms_since(start), 100);
}

TEST_F(SerialPortTest, ReadReturnsWhatIsWaiting) {
  ASSERT_TRUE(pty.write("abcd"));
  ASSERT_EQ(pty.pending_for_driver(), 4u);
  const int n = dulo_read_available_characters(port, buf, 10);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(text(buf, n), "abcd");
}

TEST_F(SerialPortTest, ReadStopsAtTheCount) {
  ASSERT_TRUE(pty.write("abcdef"));
  ASSERT_EQ(pty.pending_for_driver(), 6u);
  // Six bytes wait; the first read stops at its count of 4, and the second gets the remaining 2 at
  // offset 4.
  EXPECT_EQ(dulo_read_available_characters(port, buf, 4), 4);
  EXPECT_EQ(dulo_read_available_characters(port, buf + 4, 10), 2);
  EXPECT_EQ(text(buf, 6), "abcdef");
}

void ignore_signal(int) {}

// Reads 10 bytes on a blocking port while another thread keeps sending
// SIGUSR1 (installed without SA_RESTART) until the read has returned.
int read_interrupted(int port, unsigned char *buf) {
  // sa_flags stays 0, so SA_RESTART is off and a blocking read interrupted by the handler returns
  // with EINTR instead of restarting.
  struct sigaction sa {}, old {};
  sa.sa_handler = ignore_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, &old);
  std::atomic<bool> done{false};
  const pthread_t reader = pthread_self();
  // The signal is sent every 20 ms until the read returns, so one that lands before the read has
  // begun does not leave the read blocked for good.
  std::thread interrupter([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // pthread_kill aims at the reading thread; a signal sent to the process could be handled by
      // any thread.
      if (!done.load()) pthread_kill(reader, SIGUSR1);
    }
  });
  const int n = dulo_read_available_characters(port, buf, 10);
  done.store(true);
  interrupter.join();
  // Puts back the handler that was in place before.
  sigaction(SIGUSR1, &old, nullptr);
  return n;
}

TEST_F(SerialPortTest, SignalBeforeAnyByteGivesZero) {
  make_port_blocking();
  EXPECT_EQ(read_interrupted(port, buf), 0);
}

TEST_F(SerialPortTest, SignalAfterSomeBytesGivesThoseBytes) {
  make_port_blocking();
  // Three bytes are waiting before the blocking read, which asks for 10.
  ASSERT_TRUE(pty.write("xyz"));
  ASSERT_EQ(pty.pending_for_driver(), 3u);
  const int n = read_interrupted(port, buf);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(text(buf, n), "xyz");
}

TEST_F(SerialPortTest, ReadErrorIsReportedWithThePosition) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(dulo_read_available_characters(-1, buf, 10), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind at position 0 checks that the text starts with this prefix; the buffer address that
  // follows varies, so only the trailing count ", 10" is searched for.
  EXPECT_EQ(err.rfind("dulo_read_available_characters: cannot read from serial port: Bad file "
                      "descriptor\nbuffer = 0x", 0),
            0u)
      << err;
  EXPECT_NE(err.find(", 10\n"), std::string::npos) << err;
}

TEST_F(SerialPortTest, EmptyNonBlockingPipeReadsAsNothingWaiting) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  EXPECT_EQ(dulo_read_available_characters(fds[0], buf, 10), 2);
  // The emptied non-blocking pipe makes read fail with EAGAIN, which is reported as 0 bytes and
  // not as -1.
  EXPECT_EQ(dulo_read_available_characters(fds[0], buf, 10), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(SerialPortTest, TimedReadWithZeroTimeoutReturnsWhatWaits) {
  timeval zero{0, 0};
  const auto start = Clock::now();
  // With a zero time-out the single read made still returns at once, with 0 here and then with the
  // 2 bytes written.
  EXPECT_EQ(dulo_read_available_characters(port, buf, 10, &zero), 0);
  EXPECT_LT(ms_since(start), 100);
  ASSERT_TRUE(pty.write("ab"));
  ASSERT_EQ(pty.pending_for_driver(), 2u);
  EXPECT_EQ(dulo_read_available_characters(port, buf, 10, &zero), 2);
}

TEST_F(SerialPortTest, TimedReadReturnsAsSoonAsAllBytesCame) {
  // The second three bytes come about 50 ms after the first, so the read has to collect them over
  // more than one poll.
  std::thread device([this] {
    pty.write("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.write("def");
  });
  timeval timeout{5, 0};
  const auto start = Clock::now();
  const int n = dulo_read_available_characters(port, buf, 6, &timeout);
  const long long took = ms_since(start);
  device.join();
  EXPECT_EQ(n, 6);
  EXPECT_EQ(text(buf, n), "abcdef");
  // Well under the 5 s time-out, showing the read returned when the sixth byte came.
  EXPECT_LT(took, 2000);
}

TEST_F(SerialPortTest, TimedReadReturnsWhatCameByTheDeadline) {
  ASSERT_TRUE(pty.write("ab"));
  // 100000 microseconds is 100 ms; the lower bound of 95 ms leaves room for clock granularity.
  timeval timeout{0, 100000};
  const auto start = Clock::now();
  const int n = dulo_read_available_characters(port, buf, 10, &timeout);
  const long long took = ms_since(start);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(text(buf, n), "ab");
  EXPECT_GE(took, 95);
  EXPECT_LT(took, 2000);
}

TEST_F(SerialPortTest, TimedReadDeadlineFollowsTheTimeScale) {
  ScopedTimeScale fast(0.01);
  // At scale 0.01, 10 s of deadline time is 10 × 0.01 = 0.1 s of real time.
  timeval timeout{10, 0};  // 100 ms of real time
  const auto start = Clock::now();
  EXPECT_EQ(dulo_read_available_characters(port, buf, 10, &timeout), 0);
  EXPECT_LT(ms_since(start), 3000);
}

TEST_F(SerialPortTest, TimedReadAcceptsUnnormalisedTimeout) {
  // 1200000 microseconds is 1.2 s; waiting at least 1150 ms shows that the whole microsecond field
  // is used.
  timeval timeout{0, 1200000};  // 1.2 s written in microseconds
  const auto start = Clock::now();
  EXPECT_EQ(dulo_read_available_characters(port, buf, 10, &timeout), 0);
  EXPECT_GE(ms_since(start), 1150);
}

TEST_F(SerialPortTest, ReadWithoutTimeoutWaitsForEveryByte) {
  // The five bytes come in two pieces 50 ms apart, and a null time-out must wait for both.
  std::thread device([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.write("12");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.write("345");
  });
  const int n = dulo_read_available_characters(port, buf, 5, nullptr);
  device.join();
  EXPECT_EQ(n, 5);
  EXPECT_EQ(text(buf, n), "12345");
}

TEST_F(SerialPortTest, TimedReadErrorGivesMinusOne) {
  timeval timeout{0, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(dulo_read_available_characters(-1, buf, 10, &timeout), -1);
  testing::internal::GetCapturedStderr();
}

TEST_F(SerialPortTest, WriteCharactersReachesTheDevice) {
  // A zero byte, a newline and 0xff pass through unchanged, because output processing is off.
  const unsigned char out[] = {'H', 0, '\n', 0xff};
  EXPECT_EQ(dulo_write_characters(port, out, sizeof out), 4);
  EXPECT_EQ(pty.read_until(4, 1000), std::string("H\0\n\xff", 4));
  EXPECT_EQ(dulo_write_characters(-1, out, sizeof out), -1);
}

TEST_F(SerialPortTest, WriteSlowlyPausesBeforeEveryByte) {
  const unsigned char out[] = "hello";
  const auto start = Clock::now();
  EXPECT_EQ(dulo_write_slowly(port, out, 5, 10), 5);
  // Five bytes with a 10 ms pause before each is at least 5 × 10 = 50 ms.
  EXPECT_GE(ms_since(start), 50);
  EXPECT_EQ(pty.read_until(5, 1000), "hello");
}

TEST_F(SerialPortTest, WriteSlowlyFollowsTheTimeScale) {
  ScopedTimeScale fast(0.01);
  const unsigned char out[] = "hello";
  const auto start = Clock::now();
  // Five pauses of 400 ms are 2000 ms nominal, and 20 ms at scale 0.01.
  EXPECT_EQ(dulo_write_slowly(port, out, 5, 400), 5);  // 2 s nominal
  EXPECT_LT(ms_since(start), 1000);
  EXPECT_EQ(pty.read_until(5, 1000), "hello");
}

TEST_F(SerialPortTest, WriteSlowlyEdgeCases) {
  const unsigned char out[] = "ab";
  const auto start = Clock::now();
  // The 500 ms bound shows that no pause is taken when there is no byte to write.
  EXPECT_EQ(dulo_write_slowly(port, out, 0, 1000), 0);
  EXPECT_LT(ms_since(start), 500);
  EXPECT_EQ(dulo_write_slowly(-1, out, 2, 0), -1);
}

TEST_F(SerialPortTest, RtsFailsOnAPseudoTerminal) {
  testing::internal::CaptureStderr();
  // A pseudo-terminal has no modem control lines, so reading the status bits fails with ENOTTY
  // before RTS is touched.
  EXPECT_EQ(dulo_set_rts(port), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_set_rts: Failed to get modem status bits: Inappropriate ioctl for device\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(dulo_clear_rts(port), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_clear_rts: Failed to get modem status bits: Inappropriate ioctl for device\n");
}

TEST_F(SerialPortTest, FlushesDiscardAndDrainReturns) {
  ASSERT_TRUE(pty.write("stale"));
  ASSERT_EQ(pty.pending_for_driver(), 5u);
  // The five bytes waiting are discarded, so the read that follows finds nothing.
  EXPECT_EQ(dulo_flush_input_buffer(port), 0);
  EXPECT_EQ(dulo_read_available_characters(port, buf, 10), 0);

  // What an output flush discards on a pseudo-terminal depends on timing
  // (see pty_pair.h), so only its result is checked.
  const unsigned char out[] = "sent";
  EXPECT_EQ(dulo_flush_output_buffer(port), 0);
  ASSERT_EQ(dulo_write_characters(port, out, 4), 4);
  EXPECT_EQ(dulo_drain_output_buffer(port), 0);
  EXPECT_EQ(pty.read_until(4, 1000), "sent");
  EXPECT_EQ(dulo_flush_input_buffer(-1), -1);
  EXPECT_EQ(dulo_drain_output_buffer(-1), -1);
}

TEST_F(SerialPortTest, CloseReturnsTheResultOfClose) {
  EXPECT_EQ(dulo_close_commport(port), 0);
  // The second close of the same number fails; `port` is then set to -1 so TearDown does not close
  // a number that may have been reused.
  EXPECT_EQ(dulo_close_commport(port), -1);
  port = -1;
}

}  // namespace
