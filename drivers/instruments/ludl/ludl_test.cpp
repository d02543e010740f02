// The LUDL stage driver against an emulated controller on a pseudo-terminal
// (the serial form of its link): start-up with and without centring,
// moves sent once and copied when done, short and stuck moves, requests
// out of bounds, bad replies, a silent controller, centring that never
// ends; and the USB form with no device.
#include "drivers/instruments/ludl/ludl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/device_test_support.h"
#include "drivers/instruments/actuator_test_support.h"
#include "drivers/instruments/ludl/ludl_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using dulo_devtest::be32;
using dulo_devtest::be64;
using dulo_emu::LudlConfig;
using dulo_emu::LudlEmulator;

// Runs the driver against an emulated controller on device Stage0; each driver pass is one
// mainloop(), and the actuator fixture supplies change(), request() and the pass helpers.
class LudlTest : public dulo_instrument_test::ActuatorTest<dulo_test::DriverHarness> {
 protected:
  const char *device() const override { return "Stage0"; }
  // Scales the driver's times by 0.02, so the 1 s query timeout acts as about 20 ms and a 5 s
  // centring timeout as 0.1 s.
  double time_scale() const override { return 0.02; }
  void driver_pass() override {
    if (driver_ != nullptr) driver_->mainloop();
  }
  LudlEmulator *emulate(const LudlConfig &config = LudlConfig{}) {
    controller_ = play_new<LudlEmulator>(config);
    return controller_;
  }
  dulo_LUDL_USBMAC6000 *make(bool recenter, const std::string &where,
                             const dulo_LUDL_Settings &s = dulo_LUDL_Settings{}) {
    // Watched first: the texts of the start-up are seen too.
    seen = &watch("Stage0");
    driver_ = std::make_unique<dulo_LUDL_USBMAC6000>("Stage0", connection(), recenter,
                                                     where.c_str(), s);
    delete_driver_ = [this] { driver_.reset(); };
    run_passes(1);
    return driver_.get();
  }
  dulo_LUDL_USBMAC6000 *make(bool recenter) { return make(recenter, port()); }
  // Counts exact command lines as the emulator recorded them, without the carriage return, e.g.
  // "can 1 65 0 7".
  long count(const std::string &command) const {
    const std::vector<std::string> all = controller_->commands();
    return std::count(all.begin(), all.end(), command);
  }
  // True if any four-channel report carried value on that channel; an inert driver's reports have
  // zero channels and never match.
  bool reported(int channel, double value) const {
    for (const _dulo_ANALOGCB &a : seen->analogs) {
      if (a.channel_count == 4 && a.values[channel] == value) return true;
    }
    return false;
  }

  std::unique_ptr<dulo_LUDL_USBMAC6000> driver_;
  LudlEmulator *controller_ = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

// Start-up without centring sends index 241 value 1 to axis 1, then to axis 2, and no centring;
// channels 2 and 3 report the start positions while 0 and 1 stay 0.
TEST_F(LudlTest, StartsWithoutCentring) {
  emulate();
  dulo_LUDL_USBMAC6000 *d = make(false);
  ASSERT_TRUE(d->has_device()) << diagnostics().text();
  // The controller has read what the start-up sent.
  ASSERT_TRUE(run_until([&] { return count("can 2 83 241 1") == 1; }));
  const std::vector<std::string> commands = controller_->commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], "can 1 83 241 1");
  EXPECT_EQ(commands[1], "can 2 83 241 1");
  EXPECT_EQ(count("can 1 65 7 100000"), 0);
  ASSERT_TRUE(run_until([&] { return reported(2, 1000) && reported(3, 2000); }));
  EXPECT_EQ(seen->analogs.back().values[0], 0);
  EXPECT_EQ(seen->analogs.back().values[1], 0);
}

TEST_F(LudlTest, RecenterCentresBothAxes) {
  LudlConfig config;
  // A 30 ms centring ends well inside the driver's wait; stdout gets one waiting line per axis and
  // the client gets no text.
  config.centre_ms = 30;
  emulate(config);
  testing::internal::CaptureStdout();
  dulo_LUDL_USBMAC6000 *d = make(true);
  const std::string out = testing::internal::GetCapturedStdout();
  run_passes(2);
  for (const _dulo_TEXTCB &t : seen->texts) ADD_FAILURE() << t.text;
  EXPECT_EQ(out,
            "dulo_LUDL_USBMAC6000::recenter(): Waiting for X-axis center\n"
            "dulo_LUDL_USBMAC6000::recenter(): Waiting for Y-axis center\n");
  ASSERT_TRUE(run_until([&] { return count("can 2 83 241 1") == 1; }));
  const std::vector<std::string> commands = controller_->commands();
  const std::vector<std::string> wanted = {"can 1 65 7 100000", "can 1 83 5 694576",
                                           "can 2 65 7 100000", "can 2 83 5 1124201",
                                           "can 1 83 241 1", "can 2 83 241 1"};
  std::vector<std::string> setting;
  // Queries (command 84) are left out, so the order compared is: centre axis 1, set its centre,
  // the same for axis 2, then the start-up settings.
  for (const std::string &c : commands) {
    if (c.find(" 84 ") == std::string::npos) setting.push_back(c);
  }
  EXPECT_EQ(setting, wanted);
  // Channels 0 and 1 hold the kCentre values the recentre wrote.
  EXPECT_EQ(d->values[0], 694576);
  EXPECT_EQ(d->values[1], 1124201);
  ASSERT_TRUE(run_until([&] { return reported(2, 694576) && reported(3, 1124201); }));
}

TEST_F(LudlTest, MoveIsSentOnceAndCopiedWhenDone) {
  emulate();
  dulo_LUDL_USBMAC6000 *d = make(false);
  // The first move to 0 is a move like any other.
  change(0, 0);
  EXPECT_EQ(count("can 1 65 0 0"), 1);
  // 1000.7 goes out as 1000 with the fraction dropped; repeating the value while axis 2 moves
  // sends no second command.
  change(1, 1000.7);
  EXPECT_EQ(count("can 2 65 0 1000"), 1);
  EXPECT_TRUE(d->axis_moving[1]);
  change(1, 1000.7);
  EXPECT_EQ(count("can 2 65 0 1000"), 1);
  // When the move ends, channel 1 takes the target, channel 3 the read position, and axis_moving
  // clears.
  ASSERT_TRUE(run_until([&] { return reported(1, 1000) && reported(3, 1000); }));
  EXPECT_FALSE(d->axis_moving[1]);
}

TEST_F(LudlTest, RequestsOutOfBoundsAreRefused) {
  emulate();
  make(false);
  // Channel 2 does not exist, and 1e10 does not fit the controller's int, so neither request sends
  // anything.
  change(2, 5);
  EXPECT_EQ(seen->count_text("dulo_LUDL_USBMAC6000::handle_request_message(): Index out of "
                             "bounds (2 of 2), value 5\n"),
            1);
  change(0, 1e10);
  EXPECT_EQ(seen->count_text("dulo_LUDL_USBMAC6000::move_axis_to_position(): Position 1e+10 for "
                             "axis 1 cannot be sent, not moved"),
            1);
  const std::vector<std::string> before = controller_->commands();
  // No move command has reached the controller before the channel request.
  for (const std::string &c : before) EXPECT_EQ(c.find(" 65 0 "), std::string::npos) << c;
  // A three-value change from channel 0 is clipped to the two axes: 7 and 8 are sent, 9 is dropped
  // with one text.
  request("Analog Output Change Channels", be32(3) + be32(0) + be64(7) + be64(8) + be64(9));
  EXPECT_EQ(seen->count_text("dulo_LUDL_USBMAC6000::handle_request_channels_message(): Index out "
                             "of bounds (3 of 2), clipping\n"),
            1);
  EXPECT_EQ(count("can 1 65 0 7"), 1);
  EXPECT_EQ(count("can 2 65 0 8"), 1);
}

TEST_F(LudlTest, ShortMoveIsCopiedStuckAxisIsNot) {
  LudlConfig config;
  config.move_ms = 0;  // over before the first question
  LudlEmulator *controller = emulate(config);
  controller->set_stuck(2, true);
  dulo_LUDL_USBMAC6000 *d = make(false);
  // With move_ms 0 the move has ended before the driver first asks, so channel 0 holds 5000 right
  // after the change.
  change(0, 5000);
  EXPECT_EQ(d->values[0], 5000);
  // Stuck axis 2 keeps its commanded target but is never seen to move, so channel 1 stays 0 over
  // ten passes.
  change(1, 7000);
  EXPECT_EQ(d->axis_target[1], 7000);
  run_passes(10);
  EXPECT_EQ(d->values[1], 0);
  EXPECT_FALSE(reported(1, 7000));
  EXPECT_TRUE(reported(0, 5000));
}

TEST_F(LudlTest, BadRepliesAreRefused) {
  LudlEmulator *controller = emulate();
  dulo_LUDL_USBMAC6000 *d = make(false);
  ASSERT_TRUE(run_until([&] { return reported(2, 1000); }));
  // Each pass's position replies carry the wrong command, so every pass fails at least once and
  // the last good 1000 is kept.
  controller->set_wrong_position_command(true);
  run_passes(2);
  EXPECT_GE(seen->count_text("dulo_LUDL_USBMAC6000::ludl_axis_position(): Bad command or index in "
                             "report"),
            2);
  EXPECT_EQ(d->values[2], 1000);
  controller->set_wrong_position_command(false);
  // A blank reply fails parsing once: the parse text and the position text each appear exactly
  // once, and the value is kept.
  controller->answer_next_with(" \r");
  run_passes(2);
  EXPECT_EQ(seen->count_text("dulo_LUDL_USBMAC6000::interpret_usbmac_ascii_response(): Could not "
                             "parse response"),
            1);
  EXPECT_EQ(seen->count_text("dulo_LUDL_USBMAC6000::ludl_axis_position(): Could not parse report"),
            1);
  EXPECT_EQ(d->values[2], 1000);
}

TEST_F(LudlTest, LateAnswersToEarlierQueriesAreSkipped) {
  LudlEmulator *controller = emulate();
  dulo_LUDL_USBMAC6000 *d = make(false);
  ASSERT_TRUE(run_until([&] { return reported(2, 1000) && reported(3, 2000); }));
  const size_t texts = seen->texts.size();
  // Two answers nobody is waiting for: the first goes with the discard
  // before the next query, the second (axis 2's position) must not pass
  // for axis 1's.
  controller->send_raw(":A can 32 84 63 6\r:A can 2 84 5 99\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // on the line before the pass
  run_passes(1);
  // After one pass neither stray answer has changed a position, and no error text has been raised.
  EXPECT_EQ(d->values[2], 1000);
  EXPECT_EQ(d->values[3], 2000);
  run_passes(3);
  EXPECT_FALSE(reported(2, 99));
  EXPECT_FALSE(reported(3, 99));
  EXPECT_EQ(seen->texts.size(), texts);
}

TEST_F(LudlTest, SilentControllerFailsQueriesInBoundedTime) {
  LudlEmulator *controller = emulate();
  make(false);
  // While the controller is silent each position query runs to its timeout: two passes of two axes
  // give four texts.
  controller->set_silent(true);
  timeval before;
  gettimeofday(&before, nullptr);
  run_passes(2);
  timeval after;
  gettimeofday(&after, nullptr);
  EXPECT_EQ(seen->count_text("dulo_LUDL_USBMAC6000::ludl_axis_position(): Could not get report"),
            4);
  // Two passes of two queries, each bounded by 1 s at 1/50 (with a short
  // real-time floor): far below a second.
  EXPECT_LT(dulo_TimevalDurationSeconds(after, before), 1.0);
  // Once the controller answers again, three passes add no texts.
  controller->set_silent(false);
  const size_t texts = seen->texts.size();
  run_passes(3);
  EXPECT_EQ(seen->texts.size(), texts);
}

TEST_F(LudlTest, CentringThatNeverEndsGivesUp) {
  LudlEmulator *controller = emulate();
  // Axis 1 never finishes centring. After the scaled 0.1 s the recentre stops before axis 2 is
  // centred, and channel 0 gets no centre value.
  controller->set_endless_centring(1, true);
  dulo_LUDL_Settings s;
  s.centre_timeout = 5;  // 0.1 s at this scale
  testing::internal::CaptureStdout();
  dulo_LUDL_USBMAC6000 *d = make(true, port(), s);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(count("can 2 65 7 100000"), 0);
  EXPECT_EQ(d->values[0], 0);
  // The start-up goes on: the device is there and polled.
  EXPECT_TRUE(run_until([&] { return count("can 1 83 241 1") == 1; }));
  ASSERT_TRUE(run_until([&] { return reported(3, 2000); }));
  // The failed recentre leaves nothing in the diagnostics.
  EXPECT_TRUE(diagnostics().text().empty()) << diagnostics().text();
}

TEST_F(LudlTest, UsbWithoutADeviceStaysInert) {
  // With no emulator and port "usb" no device is found (or libusb-1.0 is not built in); reports
  // carry no channels and moves are refused.
  dulo_LUDL_USBMAC6000 *d = make(false, "usb");
  EXPECT_FALSE(d->has_device());
#ifdef DULO_HAVE_LIBUSB
  EXPECT_TRUE(diagnostics().contains("dulo_LUDL_USBMAC6000: can't find any USBMac6000 devices\n"))
      << diagnostics().text();
  EXPECT_TRUE(diagnostics().contains("                      (Did you remember to run as root?)\n"));
#else
  EXPECT_TRUE(diagnostics().contains("built without libusb-1.0")) << diagnostics().text();
#endif
  run_passes(5);
  for (const _dulo_ANALOGCB &a : seen->analogs) EXPECT_EQ(a.channel_count, 0);
  EXPECT_FALSE(d->move_axis_to_position(1, 100));
}

}  // namespace
