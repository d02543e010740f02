// The transports other than the pseudo-terminal: a socket pair (the scripted
// line and the fuzzers) and UDP (network devices).
#include "emulators/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace dulo_emu {
namespace {

// Checks the one-shot handover of the driver end and bytes in both directions. Written but unread
// bytes show in pending_for_driver through the measuring descriptor. After hang_up, device writes
// fail and the driver reads 0.
TEST(SocketTransport, CarriesBytesBothWaysAndHangsUp) {
  SocketTransport t;
  ASSERT_TRUE(t.ok());
  const int driver = t.take_driver_end();
  ASSERT_GE(driver, 0);
  EXPECT_EQ(t.take_driver_end(), -1);
  ASSERT_TRUE(t.write("abc"));
  EXPECT_EQ(t.pending_for_driver(), 3u);
  char buf[8] = {};
  ASSERT_EQ(read(driver, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // The driver has written nothing yet, so a zero timeout returns false at once.
  EXPECT_FALSE(t.wait_for_bytes(0));
  ASSERT_EQ(write(driver, "xy", 2), 2);
  EXPECT_TRUE(t.wait_for_bytes(100));
  EXPECT_EQ(t.read_available(), "xy");
  t.hang_up();
  EXPECT_FALSE(t.write("z"));
  EXPECT_EQ(read(driver, buf, sizeof buf), 0);  // the end of the stream
  close(driver);
}

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back. The
// sender's port seen by recvfrom must be the transport's own port, and a reply sent there is what
// read_available returns. The two writes arrive as datagrams of 5 and 6 bytes.
TEST(UdpTransport, EachWriteIsOneDatagramAndRepliesAreRead) {
  // The "driver": a UDP socket on a free port.
  const int driver = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(driver, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(driver, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(driver, reinterpret_cast<sockaddr *>(&addr), &len), 0);

  UdpTransport t("127.0.0.1", ntohs(addr.sin_port));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.device_path(), "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ASSERT_TRUE(t.write("first"));
  ASSERT_TRUE(t.write("second"));
  char buf[64];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ASSERT_EQ(recvfrom(driver, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len),
            5);
  EXPECT_EQ(ntohs(from.sin_port), t.own_port());
  ASSERT_EQ(recv(driver, buf, sizeof buf, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "second");

  ASSERT_EQ(sendto(driver, "cmd", 3, 0, reinterpret_cast<sockaddr *>(&from), from_len), 3);
  EXPECT_TRUE(t.wait_for_bytes(1000));
  EXPECT_EQ(t.read_available(), "cmd");
  close(driver);
}

// inet_pton rejects a hostname, so the constructor closes its socket and ok() is false.
TEST(UdpTransport, RefusesAHostThatIsNotAnAddress) {
  UdpTransport t("not-an-address", 5000);
  EXPECT_FALSE(t.ok());
}

}  // namespace
}  // namespace dulo_emu
