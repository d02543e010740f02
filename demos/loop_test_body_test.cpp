// Runs the programs selftest and loopback_test as a person would: each must
// print "Success!" and exit 0. Two selftests run at once to show that the
// second moves to the next port and still reaches its own server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emulators/test_support.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;

const int kRunMs = 90 * 1000;  // a run takes about 12 s

void expect_success(Process &p, const char *what) {
  SCOPED_TRACE(what);
  const int status = p.wait(kRunMs);
  EXPECT_EQ(status, 0) << "stdout:\n" << p.out() << "\nstderr:\n" << p.err();
  EXPECT_NE(p.out().find("Success!\n"), std::string::npos) << p.out();
}

TEST(LoopTests, LoopbackTestSucceeds) {
  Process p(program_path("loopback_test"), {});
  expect_success(p, "loopback_test");
  EXPECT_EQ(p.out().find("dulo_Tracker_DeadReckoning_Rotation"), std::string::npos);
}

TEST(LoopTests, TwoSelftestsAtOnceBothSucceed) {
  Process first(program_path("selftest"), {});
  // Printed within a second of the start, once the port is held.
  ASSERT_TRUE(first.wait_for_output("Tracker's name is", 20 * 1000)) << first.out() << first.err();
  Process second(program_path("selftest"), {});
  expect_success(first, "first selftest");
  expect_success(second, "second selftest");
  EXPECT_NE(second.out().find("Increasing port number to"), std::string::npos) << second.out();
  EXPECT_NE(second.out().find("Tracker's name is Tracker0@localhost:"), std::string::npos)
      << second.out();
  EXPECT_NE(second.out().find("dulo_Tracker_DeadReckoning_Rotation::test() passes\n"),
            std::string::npos);
}

// Listens on `port` on every interface; -1 when the port is taken.
int hold_port(int port) {
  // Not inherited: the program under test must not hold these ports too.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Connections of an earlier run may linger on the port; a listener may not.
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// With every port of its range taken, selftest gives up instead of waiting.
TEST(LoopTests, SelftestStopsAtThePortLimit) {
  // Another program may hold one of the ports for a moment: wait for it.
  std::vector<int> holders(11, -1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool all = true;
    for (int i = 0; i < 11; ++i) {
      if (holders[i] < 0) holders[i] = hold_port(3883 + i);
      all = all && holders[i] >= 0;
    }
    if (all) break;
    usleep(100 * 1000);
  }
  auto release = [&] {
    for (int fd : holders) {
      if (fd >= 0) close(fd);
    }
  };
  for (int fd : holders) {
    if (fd < 0) {
      release();
      FAIL() << "ports 3883 ... 3893 stay in use by another program";
    }
  }
  Process p(program_path("selftest"), {});
  EXPECT_EQ(p.wait(30 * 1000), 255);
  EXPECT_NE(p.err().find("Hit port number limit - assuming something in port opening is broken!"),
            std::string::npos)
      << p.err();
  EXPECT_NE(p.out().find("Increasing port number to 3893"), std::string::npos);
  release();
}

TEST(LoopTests, AnyArgumentIsAUsageError) {
  for (const char *program : {"selftest", "loopback_test"}) {
    SCOPED_TRACE(program);
    Process p(program_path(program), {"extra"});
    EXPECT_EQ(p.wait(10 * 1000), 255);
    EXPECT_EQ(p.err(), "Usage: " + program_path(program) + "\n");
  }
}

}  // namespace
