/*
 * Tests dulo_File_Controller over a loopback server connection, with one catch-all handler that
 * records the type name and payload bytes of each message whose type name starts with "dulo_File
 * ". The controller only packs its requests, so each test calls Deliver() before it looks at what
 * was captured. One test checks the order, names and exact bytes of the three requests; the other
 * checks that a controller built without a connection returns -1 from every request.
 */
#include "core/file_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection.h"

namespace {

struct Captured {
  std::vector<std::string> types;
  std::vector<std::string> payloads;
  dulo_Connection *connection = nullptr;
};

// Drops messages whose type name is null or lacks the "dulo_File " prefix (rfind at position 0 is
// a prefix test), so other traffic on the connection is not counted among the requests.
int capture(void *userdata, dulo_HANDLERPARAM p) {
  auto *c = static_cast<Captured *>(userdata);
  const char *name = c->connection->message_type_name(p.type);
  if (name == nullptr || std::string(name).rfind("dulo_File ", 0) != 0) return 0;
  c->types.emplace_back(name);
  c->payloads.emplace_back(p.buffer, p.buffer + p.payload_len);
  return 0;
}

class FileControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = dulo_create_server_connection("loopback:");
    captured_.connection = connection_;
    connection_->register_handler(dulo_ANY_TYPE, capture, &captured_);
  }
  void TearDown() override { connection_->removeReference(); }
  // Runs one mainloop pass, which dispatches the packed requests to capture(); until then
  // captured_ stays empty.
  void Deliver() { connection_->mainloop(nullptr); }

  dulo_Connection *connection_ = nullptr;
  Captured captured_;
};

TEST_F(FileControllerTest, SendsTheThreeRequestsWithTheirPayloads) {
  dulo_File_Controller controller(connection_);
  ASSERT_EQ(controller.set_replay_rate(2.0f), 0);
  ASSERT_EQ(controller.reset(), 0);
  ASSERT_EQ(controller.play_to_time(timeval{10, 500000}), 0);
  Deliver();
  ASSERT_EQ(captured_.types.size(), 3u);
  EXPECT_EQ(captured_.types[0], "dulo_File set_replay_rate");
  EXPECT_EQ(captured_.payloads[0], std::string("\x40\x00\x00\x00", 4));
  EXPECT_EQ(captured_.types[1], "dulo_File reset");
  // The reset request carries a zero-length payload.
  EXPECT_EQ(captured_.payloads[1], "");
  EXPECT_EQ(captured_.types[2], "dulo_File play_to_time");
  EXPECT_EQ(captured_.payloads[2],
            std::string("\x0A\x00\x00\x00\x00\x00\x00\x00\x20\xA1\x07\x00\x00\x00\x00\x00", 16));
  EXPECT_STREQ(connection_->sender_name(connection_->register_sender("dulo File Controller")),
               "dulo File Controller");
}

TEST(FileControllerNullTest, NullConnectionRegistersNothingAndFails) {
  dulo_File_Controller controller(nullptr);
  EXPECT_EQ(controller.set_replay_rate(1.0f), -1);
  EXPECT_EQ(controller.reset(), -1);
  EXPECT_EQ(controller.play_to_time(timeval{1, 0}), -1);
}

}  // namespace
