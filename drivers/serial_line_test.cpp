// The serial line: reading the rest of a record, answers within a time-out,
// the flush, the write path and its tap, and the once-a-second reopen.
#include "drivers/serial_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "emulators/pty_pair.h"
#include "emulators/serial_driver_test.h"
#include "emulators/transport.h"
#include "foundation/time_seam.h"

namespace {

using Rest = dulo_Serial_Line::Rest;

class SerialLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dulo_set_time_scale(0.01);  // the 1 s reopen pause takes 10 ms
    line.attach(device.take_driver_end());
  }
  void send(const std::string &bytes) { ASSERT_TRUE(device.write(bytes)); }

  dulo_test::DiagnosticLog diagnostics;
  dulo_emu::SocketTransport device;
  dulo_Serial_Line line{"/nonexistent/serial-line-test", dulo_Serial_Line::Settings{}};
};

TEST_F(SerialLineTest, ReadRestCompletesAcrossPieces) {
  unsigned char buf[8] = {};
  int count = 0;
  EXPECT_EQ(line.read_rest(buf, &count, 5), Rest::kShort);
  EXPECT_EQ(count, 0);
  send("ab");
  EXPECT_EQ(line.read_rest(buf, &count, 5), Rest::kShort);
  EXPECT_EQ(count, 2);
  send("cdeXY");  // bytes beyond the record stay for the next one
  EXPECT_EQ(line.read_rest(buf, &count, 5), Rest::kComplete);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "abcde");
  count = 0;
  EXPECT_EQ(line.read_rest(buf, &count, 2), Rest::kComplete);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 2), "XY");
}

TEST_F(SerialLineTest, ReadErrorsAndAClosedLineAreErrors) {
  unsigned char buf[4];
  int count = 0;
  line.close();
  EXPECT_EQ(line.read_rest(buf, &count, 4), Rest::kError);
  EXPECT_EQ(line.read_answer(buf, 4, 100), -1);
  EXPECT_EQ(line.write("x"), -1);
  // A descriptor that fails reads.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  line.attach(fds[1]);  // the write end: read() fails with EBADF
  EXPECT_EQ(line.read_rest(buf, &count, 4), Rest::kError);
  close(fds[0]);
}

TEST_F(SerialLineTest, ReadAnswerWaitsForAllBytesOrItsTimeOut) {
  unsigned char buf[8] = {};
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    device.write("12");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    device.write("34");
  });
  EXPECT_EQ(line.read_answer(buf, 4, 2000), 4);
  later.join();
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "1234");

  // Short answer: what came by the deadline; the real-time floor holds even
  // though 1 s of scaled time is only 10 ms.
  send("5");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line.read_answer(buf, 4, 1), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

TEST_F(SerialLineTest, FlushInputDiscardsWhatWaitsOnASocketToo) {
  send("stale bytes");
  line.flush_input();
  unsigned char buf[4];
  int count = 0;
  EXPECT_EQ(line.read_rest(buf, &count, 4), Rest::kShort);
  EXPECT_EQ(count, 0);
}

TEST_F(SerialLineTest, TheTapSeesEveryWrite) {
  struct Tap : dulo_Serial_Line_Tap {
    std::string seen;
    void wrote(const unsigned char *b, size_t n) override {
      seen.append(reinterpret_cast<const char *>(b), n);
    }
  } tap;
  line.set_tap(&tap);
  EXPECT_EQ(line.write("S"), 1);
  const unsigned char bytes[] = {'O', '1', '\r'};
  EXPECT_EQ(line.write(bytes, 3), 3);
  EXPECT_EQ(tap.seen, "SO1\r");
  EXPECT_EQ(device.read_available(), "SO1\r");
}

TEST(SerialLineReopen, AFailedLineReopensOnceASecond) {
  dulo_set_time_scale(0.01);
  dulo_test::DiagnosticLog diagnostics;
  dulo_test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  dulo_Serial_Line line(pty.slave_path().c_str(), dulo_Serial_Line::Settings{});
  ASSERT_TRUE(line.open());
  line.fail();
  EXPECT_FALSE(line.is_open());
  EXPECT_FALSE(line.reopen());  // too soon
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_TRUE(line.reopen());
  EXPECT_TRUE(line.is_open());

  // A path that cannot be opened: one try (and one message) per second.
  dulo_Serial_Line missing("/nonexistent/serial-line-test", dulo_Serial_Line::Settings{});
  EXPECT_FALSE(missing.open());
  int tries = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(55);
  diagnostics.clear();
  while (std::chrono::steady_clock::now() < end) missing.reopen();
  tries = diagnostics.count("cannot open serial port");
  EXPECT_GE(tries, 3);
  EXPECT_LE(tries, 6);
}

}  // namespace
