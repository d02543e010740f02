// The forwarder over real sockets on 127.0.0.1, in one process: a server
// connection with a tracker and the forwarder service, a controller on a
// client connection, and a tracker client on the forwarding port.
#include "server/forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/tracker.h"
#include "foundation/time_value.h"
#include "testing/test_support.h"

namespace {

// Keeps every reply the controller reports, in arrival order, so a test can look up the n-th one.
struct Replies {
  std::vector<dulo_FORWARDERREPLYCB> got;
};

void on_reply(void *userdata, const dulo_FORWARDERREPLYCB info) {
  static_cast<Replies *>(userdata)->got.push_back(info);
}

class ForwarderTest : public testing::Test {
 protected:
  // Order matters here: the server connection must exist before the forwarder and both trackers
  // are built on it, and the client connection names the same port_ that the server listens on.
  void SetUp() override {
    port_ = dulo_test::free_port();
    server_ = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
    ASSERT_TRUE(server_->doing_okay());
    forwarder_ = new dulo_Forwarder_Server(server_, "127.0.0.1");
    tracker_ = new dulo_Tracker_Server("Tracker0", server_, 2);
    other_ = new dulo_Tracker_Server("Tracker1", server_, 1);
    client_ = dulo_get_connection_by_name(("Forward@127.0.0.1:" + std::to_string(port_)).c_str());
    ASSERT_NE(client_, nullptr);
    controller_ = new dulo_Forwarder_Controller(client_);
    controller_->register_reply_handler(&replies_, on_reply);
    // Waits until the server sees the client's link. The result is not checked, so a link that
    // never comes up shows later as missing replies.
    run_until([&] { return server_->connected(); });
  }
  // Tears down in the reverse order of SetUp. The controller goes before the client connection it
  // uses, and the devices go before the server connection's reference is released.
  void TearDown() override {
    delete controller_;
    if (client_ != nullptr) client_->removeReference();
    delete other_;
    delete tracker_;
    delete forwarder_;
    server_->removeReference();
  }

  // One pass of every party.
  void pass() {
    // Each party gets one turn per pass, and the 2 ms sleep lets socket traffic arrive before the
    // next pass.
    tracker_->mainloop();
    other_->mainloop();
    server_->mainloop(nullptr);
    forwarder_->mainloop();
    controller_->mainloop();
    for (auto *r : remotes_) r->mainloop();
    dulo_SleepMsecs(2);
  }
  template <typename Done>
  bool run_until(Done done, int timeout_ms = 5000) {
    // waited counts only the 2 ms sleeps, so the real timeout is longer by the time the passes
    // themselves take.
    for (int waited = 0; waited < timeout_ms; waited += 2) {
      pass();
      if (done()) return true;
    }
    return false;
  }
  // Waits for the reply number `n` (from 1) and returns its result.
  int reply(size_t n) {
    run_until([&] { return replies_.got.size() >= n; });
    // -99 stands for no reply in time. No test expects that value, so a timeout fails the
    // comparison instead of indexing past the vector.
    return replies_.got.size() >= n ? replies_.got[n - 1].result : -99;
  }

  int port_ = 0;
  dulo_Connection *server_ = nullptr;
  dulo_Connection *client_ = nullptr;
  dulo_Forwarder_Server *forwarder_ = nullptr;
  dulo_Forwarder_Controller *controller_ = nullptr;
  dulo_Tracker_Server *tracker_ = nullptr;
  dulo_Tracker_Server *other_ = nullptr;
  // Tracker remotes that a test hands to pass() for servicing. The test must clear this list
  // before those remotes leave scope.
  std::vector<dulo_Tracker_Remote *> remotes_;
  Replies replies_;
};

struct Poses {
  std::vector<double> x;
};

// Keeps only the x of each pose, which is enough to check order and arrival.
void on_pose(void *userdata, const _dulo_TRACKERCB info) {
  static_cast<Poses *>(userdata)->x.push_back(info.position[0]);
}

// Only the pair Tracker0 with Tracker Pos/Quat has a rule. So r1, which asks for Tracker1 on the
// forwarded port, must see nothing while r0 sees reports.
TEST_F(ForwarderTest, ForwardsTheNamedMessagesToTheOpenedPort) {
  const int fport = dulo_test::free_port();
  ASSERT_EQ(controller_->requestPortOpen(fport), 0);
  EXPECT_EQ(reply(1), 0);
  ASSERT_EQ(controller_->requestForwarding(fport, "Tracker0", "Tracker Pos/Quat"), 0);
  EXPECT_EQ(reply(2), 0);
  EXPECT_EQ(replies_.got[1].request, dulo_FORWARDER_FORWARD_REQUEST);
  EXPECT_EQ(replies_.got[1].port, fport);

  Poses forwarded, not_forwarded;
  dulo_Tracker_Remote r0(("Tracker0@127.0.0.1:" + std::to_string(fport)).c_str());
  dulo_Tracker_Remote r1(("Tracker1@127.0.0.1:" + std::to_string(fport)).c_str());
  r0.register_change_handler(&forwarded, on_pose);
  r1.register_change_handler(&not_forwarded, on_pose);
  remotes_ = {&r0, &r1};
  const double q[4] = {0, 0, 0, 1};
  double x = 0;
  // Each pass reports a larger x from both trackers, so forwarded values that keep rising show
  // that fresh reports arrive in order.
  ASSERT_TRUE(run_until([&] {
    x += 1;
    const double pos[3] = {x, 2, 3};
    tracker_->report_pose(1, timeval{0, 0}, pos, q);
    other_->report_pose(0, timeval{0, 0}, pos, q);
    return forwarded.x.size() >= 3;
  })) << "no forwarded reports";
  EXPECT_TRUE(not_forwarded.x.empty());
  for (size_t i = 1; i < forwarded.x.size(); ++i) EXPECT_GT(forwarded.x[i], forwarded.x[i - 1]);
  // Cleared so that no later pass() touches r0 and r1 after they go out of scope.
  remotes_.clear();
}

TEST_F(ForwarderTest, RefusesPortsOutsideTheAllowedRange) {
  int n = 0;
  // Ports below 1024 or above 65535, including 0 and -1, are each answered with result -1 and a
  // message on stderr. No port gets opened.
  for (int port : {0, 80, 1023, 65536, -1}) {
    SCOPED_TRACE(port);
    testing::internal::CaptureStderr();
    ASSERT_EQ(controller_->requestPortOpen(port), 0);
    EXPECT_EQ(reply(++n), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused: only 1024 to 65535"),
              std::string::npos);
  }
  EXPECT_EQ(forwarder_->port_count(), 0);
}

// A forward request for a port that was never opened is refused and adds no rule.
TEST_F(ForwarderTest, RefusesForwardingToAPortThatIsNotOpen) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(controller_->requestForwarding(dulo_test::free_port(), "Tracker0", "Tracker Pos/Quat"), 0);
  EXPECT_EQ(reply(1), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(forwarder_->rule_count(), 0);
}

// A listening socket already holds the port, so the forwarder cannot take it: open_port returns -1
// and counts no port.
TEST_F(ForwarderTest, RefusesATakenPort) {
  const int taken = dulo_test::free_port();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(taken));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(forwarder_->open_port(taken), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(forwarder_->port_count(), 0);
  close(fd);
}

// Fills both tables to their bounds. Asking again for an open port or an existing rule still
// returns 0 and adds nothing, while a new entry past the bound returns -1 with a message.
TEST_F(ForwarderTest, PortsAndRulesAreBounded) {
  std::vector<int> ports;
  for (int i = 0; i < dulo_FORWARDER_MAX_PORTS; ++i) {
    ports.push_back(dulo_test::free_port());
    ASSERT_EQ(forwarder_->open_port(ports.back()), 0);
  }
  EXPECT_EQ(forwarder_->open_port(ports[0]), 0);  // open already
  testing::internal::CaptureStderr();
  EXPECT_EQ(forwarder_->open_port(dulo_test::free_port()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ports are open already"), std::string::npos);
  EXPECT_EQ(forwarder_->port_count(), dulo_FORWARDER_MAX_PORTS);

  for (int i = 0; i < dulo_FORWARDER_MAX_RULES; ++i) {
    ASSERT_EQ(forwarder_->forward(ports[0], ("S" + std::to_string(i)).c_str(), "T", 1), 0);
  }
  EXPECT_EQ(forwarder_->forward(ports[0], "S0", "T", 1), 0);  // exists already
  testing::internal::CaptureStderr();
  EXPECT_EQ(forwarder_->forward(ports[0], "S_more", "T", 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rules exist already"), std::string::npos);
  EXPECT_EQ(forwarder_->rule_count(), dulo_FORWARDER_MAX_RULES);
}

TEST_F(ForwarderTest, MalformedRequestsAreIgnoredWithAMessage) {
  const dulo_int32 type = client_->register_message_type(dulo_FORWARDER_FORWARD_TYPE);
  const dulo_int32 sender = client_->register_sender("Mallory");
  // A 6-byte payload, shorter than the 16-byte forward header, sent by hand under the forward type
  // from a made-up sender. The server only prints a diagnostic: it sends no reply and adds no
  // rule.
  const char junk[6] = {0, 0, 0x11, static_cast<char>(0x94), 0, 0};
  testing::internal::CaptureStderr();
  ASSERT_EQ(client_->pack_message(sizeof junk, timeval{0, 0}, type, sender, junk, 1), 0);
  // Nothing signals that the message was handled, so the test runs 300 ms of passes and then
  // checks.
  run_until([] { return false; }, 300);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("malformed forward request of 6 bytes"),
            std::string::npos);
  EXPECT_TRUE(replies_.got.empty());
  EXPECT_EQ(forwarder_->rule_count(), 0);
}

// The controller checks names before sending anything. 80 bytes is one over
// dulo_FORWARDER_MAX_NAME, and an empty type and a null service are refused with -1 as well.
TEST_F(ForwarderTest, ControllerRefusesNamesThatDoNotFit) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(controller_->requestForwarding(5000, std::string(80, 'x').c_str(), "T"), -1);
  EXPECT_EQ(controller_->requestForwarding(5000, "S", ""), -1);
  EXPECT_EQ(controller_->requestForwarding(5000, nullptr, "T"), -1);
  testing::internal::GetCapturedStderr();
}

}  // namespace
