/*
 * End-to-end tests of the DTrack tracker driver. An emulator sends datagrams over loopback UDP to
 * the driver's port, and the driver's mainloop parses them and reports through a loopback server
 * connection. Remote tracker, button and analog clients record what arrives. A diagnostic sink
 * collects every message in g_lines, so tests can assert exact warning and error text. Calls
 * follow a fixed order: SetUp picks a free port and a connection, make builds the driver, emulator
 * and clients, and send runs one driver pass and then pump delivers the callbacks.
 */
#include "drivers/trackers/dtrack/dtrack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/connection.h"
#include "drivers/trackers/dtrack/dtrack_emulator.h"
#include "testing/test_support.h"
#include "foundation/diagnostics.h"

namespace {

// Position 1, 2, 3 mm with an identity rotation, appended after each id and quality block.
const char kPose[] = "[1 2 3][1 0 0 0 1 0 0 0 1]";

// A global, because the sink takes a plain function pointer. It is cleared in SetUp and in the
// standalone setup test.
std::string g_lines;
void sink(void *, const char *line) { g_lines += line; }

class DTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    // The sink is installed before any driver is built, so construction messages are captured too.
    dulo_set_diagnostic_sink(sink, nullptr);
    port_ = dulo_test::free_udp_port();
    ASSERT_NE(port_, 0);
    connection_ = dulo_create_server_connection("loopback:");
  }
  void TearDown() override {
    // Every pointer starts null, so this teardown also holds when make was never called.
    delete tracker_client_;
    delete button_client_;
    delete analog_client_;
    delete driver_;
    if (connection_ != nullptr) connection_->removeReference();
    dulo_set_diagnostic_sink(nullptr, nullptr);
  }
  void make(float ramp = 0, int bodies = -1, int flysticks = -1, const int *ids = nullptr,
            bool markers = false) {
    // The defaults of ramp 0, -1 bodies and flysticks, null ids and no markers are passed straight
    // to the driver constructor.
    driver_ = new dulo_Tracker_DTrack("DTrack0", connection_, port_, ramp, bodies, flysticks, ids,
                                      markers);
    ASSERT_TRUE(driver_->ok());
    dulo_emu::DTrackConfig config;
    config.port = port_;
    config.rate_hz = 0;
    emulator_ = std::make_unique<dulo_emu::DTrackEmulator>(config);
    ASSERT_TRUE(emulator_->ok());
    tracker_client_ = new dulo_Tracker_Remote("DTrack0", connection_);
    tracker_client_->register_change_handler(this, on_pose);
    button_client_ = new dulo_Button_Remote("DTrack0", connection_);
    button_client_->register_change_handler(this, on_button);
    analog_client_ = new dulo_Analog_Remote("DTrack0", connection_);
    analog_client_->register_change_handler(this, on_analog);
    // Runs the connection and clients once before the first datagram is sent.
    pump();
  }
  // Sends datagrams, waits until they are on the driver's socket, runs one
  // driver pass and delivers what it reported.
  void send(const std::vector<std::string> &datagrams) {
    for (const std::string &d : datagrams) emulator_->send_raw(d);
    emulator_->step(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    driver_->mainloop();
    pump();
  }
  void pump() {
    // Five fixed rounds let messages pass through the connection to each client callback. The loop
    // does not wait until the queues are idle.
    for (int i = 0; i < 5; ++i) {
      connection_->mainloop(nullptr);
      tracker_client_->mainloop();
      button_client_->mainloop();
      analog_client_->mainloop();
    }
  }
  // Each handler gets the fixture back through the userdata pointer it was registered with.
  static void on_pose(void *me, const _dulo_TRACKERCB info) {
    static_cast<DTrackTest *>(me)->poses_.push_back(info);
  }
  static void on_button(void *me, const _dulo_BUTTONCB info) {
    static_cast<DTrackTest *>(me)->buttons_.push_back(info);
  }
  static void on_analog(void *me, const _dulo_ANALOGCB info) {
    static_cast<DTrackTest *>(me)->analogs_.push_back(info);
  }
  int port_ = 0;
  dulo_Connection *connection_ = nullptr;
  dulo_Tracker_DTrack *driver_ = nullptr;
  std::unique_ptr<dulo_emu::DTrackEmulator> emulator_;
  dulo_Tracker_Remote *tracker_client_ = nullptr;
  dulo_Button_Remote *button_client_ = nullptr;
  dulo_Analog_Remote *analog_client_ = nullptr;
  std::vector<_dulo_TRACKERCB> poses_;
  std::vector<_dulo_BUTTONCB> buttons_;
  std::vector<_dulo_ANALOGCB> analogs_;
};

TEST_F(DTrackTest, BodiesInMetresFlystickButtonsAndChannels) {
  make();
  // Body 1 has quality -1, so it is not tracked. The 6df2 block has 8 buttons with word 5 and 2
  // channels.
  send({std::string("fr 1\r\n6dcal 3\r\n6d 2 [0 1.0]") + kPose + " [1 -1]" + kPose +
        "\r\n6df2 1 1 [0 1.0 8 2]" + kPose + "[5 0.5 -0.75]\r\n"});
  ASSERT_EQ(poses_.size(), 2u);  // body 1 not tracked
  EXPECT_EQ(poses_[0].sensor_index, 0);
  // 1 mm reported as 0.001 m.
  EXPECT_DOUBLE_EQ(poses_[0].position[0], 0.001);
  EXPECT_DOUBLE_EQ(poses_[0].position[2], 0.003);
  // The flystick follows the 3 calibrated bodies (a 6df2 line is not taken off).
  EXPECT_EQ(poses_[1].sensor_index, 3);
  ASSERT_FALSE(analogs_.empty());
  EXPECT_EQ(analogs_.back().channel_count, 2);
  EXPECT_DOUBLE_EQ(analogs_.back().values[0], 0.5);
  EXPECT_DOUBLE_EQ(analogs_.back().values[1], -0.75);
  std::vector<int> pressed;
  for (const auto &b : buttons_) {
    if (b.state) pressed.push_back(b.button_index);
  }
  // Word 5 is binary 101, so buttons 0 and 2 are pressed.
  EXPECT_EQ(pressed, (std::vector<int>{0, 2}));
  // The frame has 6dcal, so no warning is expected and the diagnostics stay empty.
  EXPECT_EQ(g_lines, "");
}

TEST_F(DTrackTest, OnlyTheLastOfThreeDatagramsIsParsed) {
  make();
  std::vector<std::string> frames;
  for (int i = 1; i <= 3; ++i) {
    frames.push_back("fr " + std::to_string(i) + "\r\n6dcal 1\r\n6d 1 [0 1.0][" +
                     std::to_string(i) + " 0 0][1 0 0 0 1 0 0 0 1]\r\n");
  }
  // All three datagrams are queued before one pass. Only the third one's x of 3 mm is reported,
  // and frames_received counts 1.
  send(frames);
  ASSERT_EQ(poses_.size(), 1u);
  EXPECT_DOUBLE_EQ(poses_[0].position[0], 0.003);
  EXPECT_EQ(driver_->frames_received(), 1u);
}

TEST_F(DTrackTest, BadAndOversizedDatagramsReportNothing) {
  // Oversized, garbled and zero-length datagrams each log one Receive Error, giving three lines,
  // and none counts as a frame.
  make();
  emulator_->send_oversized();
  send({});
  emulator_->send_garbled();
  send({});
  send({""});  // nothing waits after an empty one? it is a datagram of length 0
  EXPECT_TRUE(poses_.empty());
  EXPECT_EQ(driver_->frames_received(), 0u);
  const std::string line = "dulo_Tracker_DTrack: Receive Error from DTrack.\n";
  EXPECT_EQ(g_lines, line + line + line);
}

TEST_F(DTrackTest, WithoutCalibrationWarnsOnceAndUsesTheBodyTable) {
  make();
  // No 6dcal in either frame. The warning appears once, and body id 1 maps to sensor 1 through the
  // body table.
  send({std::string("6d 1 [1 1.0]") + kPose});
  send({"fr 9"});  // no 6d line: the previous bodies again
  ASSERT_EQ(poses_.size(), 2u);
  EXPECT_EQ(poses_[1].sensor_index, 1);
  EXPECT_EQ(g_lines, "dulo_Tracker_DTrack warning: no DTrack '6dcal' data available.\n");
}

TEST_F(DTrackTest, FixedIdsPlaceTheFlystick) {
  const int ids[] = {0, 2, 1};
  make(0, 2, 1, ids);
  // With ids {0, 2, 1}, body 0 goes to sensor 0, body 1 to sensor 2 and the flystick to sensor 1.
  send({std::string("6d 2 [0 1]") + kPose + " [1 1]" + kPose + "\r\n6df 1 [0 1 3]" + kPose});
  ASSERT_EQ(poses_.size(), 3u);
  EXPECT_EQ(poses_[0].sensor_index, 0);
  EXPECT_EQ(poses_[1].sensor_index, 2);
  EXPECT_EQ(poses_[2].sensor_index, 1);
  // Old form, bits 0 and 1: buttons 0 and 3 on, 1 off (1 and 3 swapped).
  std::vector<int> pressed;
  for (const auto &b : buttons_) {
    if (b.state) pressed.push_back(b.button_index);
  }
  EXPECT_EQ(pressed, (std::vector<int>{0, 3}));
}

TEST(DTrackSetup, RefusedPortsAndIds) {
  g_lines.clear();
  dulo_set_diagnostic_sink(sink, nullptr);
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  {
    // Port 0 is refused outright. Binding a port already held by `first` fails to initialize the
    // socket.
    dulo_Tracker_DTrack bad("D0", c, 0);
    EXPECT_FALSE(bad.ok());
    const int port = dulo_test::free_udp_port();
    dulo_Tracker_DTrack first("D1", c, port);
    EXPECT_TRUE(first.ok());
    dulo_Tracker_DTrack taken("D2", c, port);
    EXPECT_FALSE(taken.ok());
    // 33 flysticks is one beyond kDTrackMaxFlysticks, and a negative id is refused too.
    dulo_Tracker_DTrack many("D3", c, dulo_test::free_udp_port(), 0, 0, 33);
    EXPECT_FALSE(many.ok());
    const int ids[] = {0, -4};
    dulo_Tracker_DTrack negative("D4", c, dulo_test::free_udp_port(), 0, 1, 1, ids);
    EXPECT_FALSE(negative.ok());
  }
  dulo_set_diagnostic_sink(nullptr, nullptr);
  EXPECT_NE(g_lines.find("dulo_Tracker_DTrack: Illegal UDP port 0.\n"), std::string::npos);
  EXPECT_NE(g_lines.find("dulo_Tracker_DTrack: Cannot Initialize UDP Socket.\n"),
            std::string::npos);
  c->removeReference();
}

}  // namespace
