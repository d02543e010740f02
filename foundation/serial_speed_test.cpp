/*
 * Checks the termios2 speed functions on a pseudo-terminal made with posix_openpt. Each test opens
 * the slave through dulo_open_commport and sets speeds on it; the master stays open until
 * TearDown.
 */
#include "foundation/serial_speed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "foundation/serial_port.h"

namespace {

// A pseudo-terminal keeps whatever speed it is given, like a real port.
class SerialSpeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The slave cannot be opened until grantpt and unlockpt have run on the master.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
  std::string path_;
};

TEST_F(SerialSpeedTest, SetsARateOutsideTheStandardOnesAndKeepsTheOtherSettings) {
  const int fd = dulo_open_commport(path_.c_str(), 9600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dulo_get_baud(fd), 9600);
  // 1228739 is not one of the standard rates, so only the termios2 path can set it.
  ASSERT_EQ(dulo_set_any_baud(fd, 1228739), 0);
  EXPECT_EQ(dulo_get_baud(fd), 1228739);
  termios tio;
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  // Another descriptor of the same terminal sees the same speed.
  const int other = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  EXPECT_EQ(dulo_get_baud(other), 1228739);
  close(other);
  dulo_close_commport(fd);
}

TEST_F(SerialSpeedTest, RefusesBadRatesAndDescriptors) {
  const int fd = dulo_open_commport(path_.c_str(), 9600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dulo_set_any_baud(fd, 0), -1);
  EXPECT_EQ(dulo_set_any_baud(fd, -5), -1);
  // The refused rates left the speed at 9600.
  EXPECT_EQ(dulo_get_baud(fd), 9600);
  dulo_close_commport(fd);
  EXPECT_EQ(dulo_set_any_baud(-1, 115200), -1);
  EXPECT_EQ(dulo_get_baud(-1), -1);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe is not a terminal, so TCGETS2 fails on it.
  EXPECT_EQ(dulo_set_any_baud(pipe_fds[0], 115200), -1);  // not a terminal
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
