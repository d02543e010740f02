// clock_skew LOCAL: its own server on port 3883, measured over loopback, and
// a clear failure when the port is taken. Holds the port3883 lock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "clients/client_e2e_support.h"

namespace {

using dulo_clients_test::interrupt;
using dulo_test::Process;
using dulo_test::program_path;

const int kWait = 20000;  // ms
const int kPort = 3883;

// A socket listening on the port, or -1 when the port is taken.
int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool port_free(int port) {
  int fd = listen_on(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(ClockSkewLocal, MeasuresItsOwnServer) {
  if (!port_free(kPort)) FAIL() << "port 3883 is in use outside this test";
  Process p(program_path("clock_skew"), {"LOCAL"}, {"DULO_TIME_SCALE=0.05"});
  ASSERT_TRUE(p.wait_for_output("    Remote clock offset:", kWait)) << p.out() << p.err();
  EXPECT_EQ(interrupt(p), 0);
  EXPECT_EQ(p.out().rfind("Opening local server on dedicated connection\nPress ^C to exit.\n", 0), 0u) << p.out();
  EXPECT_NE(p.out().find("dulo_Clock_Skew::mainloop(): Clock statistics for "), std::string::npos);
}

TEST(ClockSkewLocal, ATakenPortEndsWithAnError) {
  int holder = listen_on(kPort);  // -1: someone else holds it, as good for this test
  Process p(program_path("clock_skew"), {"LOCAL"});
  int status = p.wait(kWait);
  if (holder >= 0) close(holder);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "still running";
  EXPECT_NE(p.err().find("clock_skew: cannot open the local server on port 3883"), std::string::npos) << p.err();
  EXPECT_EQ(p.out().find("Press ^C"), std::string::npos);
}

}  // namespace
