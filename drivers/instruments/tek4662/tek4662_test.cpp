// The Tektronix plotter's driver against an emulated plotter (or a scripted
// line): the reset, pose requests clamped and moving the pen, the latest
// request only going out after the awaited reply, refused requests, bad and
// missing replies, the time-out, and the constructor's failed states.
#include "drivers/instruments/tek4662/tek4662.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/device_registry.h"
#include "core/device_test_support.h"
#include "drivers/instruments/actuator_test_support.h"
#include "drivers/instruments/tek4662/tek4662_emulator.h"
#include "emulators/serial_driver_test.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using dulo_devtest::be64;
using dulo_emu::Tek4662Config;
using dulo_emu::Tek4662Emulator;
using dulo_instrument_test::from_line;
using Moves = std::vector<std::pair<int, int>>;

// The literal is split because "\x1bAM" would read 'A' as a further hex digit of the escape.
const std::string kGin("\x1b" "AM");

std::string gin_reply(int x, int y) {
  uint8_t r[dulo_tek::kGinReplyLength];
  dulo_tek::encode_gin(x, y, r);
  return std::string(reinterpret_cast<char *>(r), sizeof r);
}

std::string frame(int x, int y) {
  uint8_t f[dulo_tek::kMoveFrameLength];
  dulo_tek::move_frame(x, y, f);
  return std::string(reinterpret_cast<char *>(f), sizeof f);
}

class Tek4662Test : public dulo_test::SerialDriverTest<dulo_Poser_Tek4662> {
 protected:
  Tek4662Emulator *emulate(int x = 0, int y = 0) {
    Tek4662Config config;
    config.x = x;
    config.y = y;
    emulator_ = script().emulate<Tek4662Emulator>(config);
    return emulator_;
  }
  // Status 1 with a pose reported means the reset finished and its graphic-input request was
  // answered.
  dulo_Poser_Tek4662 *start() {
    dulo_Poser_Tek4662 *d = make_driver("Plotter0", port(), 9600, 8, dulo_SER_PARITY_NONE);
    seen = &watch("Plotter0");
    EXPECT_TRUE(run_until([&] { return d->status == 1 && !seen->poses.empty(); }))
        << diagnostics().text();
    return d;
  }
  // The severity of the first text equal to `text`, or -1.
  int severity_of(const std::string &text) const {
    for (const _dulo_TEXTCB &t : seen->texts) {
      if (text == t.text) return t.severity;
    }
    return -1;
  }
  void pose(const std::string &payload) {
    ASSERT_EQ(dulo_devtest::pack_raw(connection(), "Poser Pose Request", "Plotter0", payload), 0);
    run_passes(3);
  }
  // Seven big-endian doubles, 56 bytes: x, y and z, then a quaternion with w last.
  void pose(double x, double y, double z, double qw = 1) {
    pose(be64(x) + be64(y) + be64(z) + be64(0) + be64(0) + be64(0) + be64(qw));
  }
  bool pen_at(double x, double y) const {
    // The comparison is exact, so expected values must already be single-precision-rounded metres,
    // as counts_to_metres gives.
    return !seen->poses.empty() && seen->poses.back().pos[0] == x && seen->poses.back().pos[1] == y;
  }

  Tek4662Emulator *emulator_ = nullptr;
  dulo_test::DeviceRecords *seen = nullptr;
};

TEST_F(Tek4662Test, ConfigurationLinesAreChecked) {
  struct Case {
    std::vector<std::string> words;
    bool made;
  };
  // Baud 9601, 9 data bits and parity 3 are refused. A driver that is made starts at status 0,
  // because its port cannot open.
  const Case cases[] = {
      {{"dulo_Poser_Tek4662", "P1", "/nonexistent/p", "9600", "8", "0"}, true},
      {{"dulo_Poser_Tek4662", "P2", "/nonexistent/p", "1200", "7", "2"}, true},
      {{"dulo_Poser_Tek4662", "P3", "/nonexistent/p", "9601", "8", "0"}, false},
      {{"dulo_Poser_Tek4662", "P4", "/nonexistent/p", "9600", "9", "0"}, false},
      {{"dulo_Poser_Tek4662", "P5", "/nonexistent/p", "9600", "8", "3"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[1]);
    std::string error;
    dulo_BaseClass *d = from_line(connection(), c.words, &error);
    EXPECT_EQ(d != nullptr, c.made) << error;
    if (d != nullptr) {
      EXPECT_EQ(dynamic_cast<dulo_Poser_Tek4662 *>(d)->status, 0);
    }
    delete d;
  }
}

TEST_F(Tek4662Test, ResetTurnsThePlotterOnAndReportsThePen) {
  emulate(4095, 2815);
  start();
  // 17 zero bytes (kZeroesLength), then plotter-on, reset and one graphic-input request.
  const std::string expected = std::string(17, '\0') + "\x1b" "AE" "\x1b" "AN" + kGin;
  EXPECT_EQ(script().written().substr(0, expected.size()), expected);
  EXPECT_EQ(severity_of("dulo_Poser_Tek4662: Reset correctly"), 0);
  const _dulo_TRACKERCB &p = seen->poses.front();
  EXPECT_EQ(p.sensor, 0);
  // 4095 and 2815 counts, reported in metres through single precision.
  EXPECT_EQ(p.pos[0], 0.38100001215934753);
  EXPECT_EQ(p.pos[1], 0.2619084119796753);
  EXPECT_EQ(p.pos[2], 0.0);
  EXPECT_EQ(p.quat[3], 1.0);
  EXPECT_EQ(emulator_->resets(), 1);
  // Asked again about four times a second while nothing else is asked.
  const long asked = emulator_->gin_requests();
  // About four polls a second make roughly 12 in 3 s. The 6 ... 16 bounds leave room for
  // scheduling.
  run_for(60);  // 3 s at this time scale
  EXPECT_GE(emulator_->gin_requests(), asked + 6);
  EXPECT_LE(emulator_->gin_requests(), asked + 16);
}

TEST_F(Tek4662Test, PosesAreClampedToTheSurfaceAndMoveThePen) {
  emulate();
  dulo_Poser_Tek4662 *d = start();
  // 0.5 m clamps to the 0.381 m width, -0.1 clamps to 0, and z is forced to 0. 0.381 m is 4095
  // counts, giving the frame checked below, sent straight before a graphic-input request.
  pose(0.5, -0.1, 0.2);
  EXPECT_EQ(d->pose_position[0], 0.381);
  EXPECT_EQ(d->pose_position[1], 0.0);
  EXPECT_EQ(d->pose_position[2], 0.0);
  ASSERT_TRUE(run_until([&] { return pen_at(0.38100001215934753, 0.0); }));
  EXPECT_NE(script().written().find(frame(4095, 0) + kGin), std::string::npos);
  EXPECT_EQ(frame(4095, 0), std::string("\x1d\x20\x63\x60\x3f\x5f"));
  pose(0.1, 0.1, 0);
  ASSERT_TRUE(run_until([&] { return pen_at(dulo_tek::counts_to_metres(1074),
                                            dulo_tek::counts_to_metres(1074)); }));
  EXPECT_EQ(emulator_->moves(), (Moves{{4095, 0}, {1074, 1074}}));
}

TEST_F(Tek4662Test, OnlyTheLatestRequestGoesOutAfterTheAwaitedReply) {
  // A scripted plotter that answers the reset's question only.
  script().on(kGin, gin_reply(0, 0), 1);
  dulo_Poser_Tek4662 *d = start();
  // The next poll goes out a quarter of a second later and is not answered.
  ASSERT_TRUE(run_until([&] { return d->requests_outstanding == 1; }));
  const size_t before = script().written().size();
  pose(0.1, 0.1, 0);
  // The second pose replaces the first while a reply is awaited. 0.2 m is floor(2149.6) = 2149
  // counts and 0.05 m is floor(537.4) = 537.
  pose(0.2, 0.05, 0);
  EXPECT_EQ(script().written().size(), before);  // nothing while the reply is awaited
  script().send(gin_reply(10, 20));
  ASSERT_TRUE(run_until([&] { return script().written().size() > before; }));
  run_passes(3);
  const std::string after = script().written().substr(before);
  EXPECT_EQ(after, frame(2149, 537) + kGin);
  // The pen shown is the reply's (10, 20), not the requested position.
  EXPECT_TRUE(pen_at(dulo_tek::counts_to_metres(10), dulo_tek::counts_to_metres(20)));
}

TEST_F(Tek4662Test, MalformedAndNonNumericRequestsAreRefused) {
  emulate();
  dulo_Poser_Tek4662 *d = start();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 48 bytes against the 56 that seven doubles need.
  pose(std::string(48, '\0'));
  EXPECT_EQ(diagnostics().count("dulo_Poser_Server: change message payload error\n"
                                "             (got 48, expected 56)\n"),
            1);
  pose(nan, 0.1, 0);
  pose(0.1, inf, 0);
  // A NaN in the quaternion is refused like one in the position, making three refusals.
  pose(0.1, 0.1, 0, nan);
  EXPECT_EQ(diagnostics().count("dulo_Poser_Tek4662: pose request with a value that is not a "
                                "number: refused\n"),
            3);
  ASSERT_EQ(dulo_devtest::pack_raw(connection(), "Poser Velocity Request", "Plotter0",
                                   std::string(10, '\0')),
            0);
  run_passes(3);
  EXPECT_EQ(diagnostics().count("dulo_Poser_Server: velocity message payload error\n"
                                "             (got 10, expected 64)\n"),
            1);
  run_passes(5);
  EXPECT_TRUE(emulator_->moves().empty());
  EXPECT_FALSE(d->move_pending);
  EXPECT_EQ(d->pose_position[0], 0.0);
  // A velocity request is kept and moves nothing.
  std::string velocity;
  // Eight doubles, 64 bytes: seven velocity terms and then the interval stored in
  // pose_velocity_dt.
  for (double v : {0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 2.0}) velocity += be64(v);
  ASSERT_EQ(dulo_devtest::pack_raw(connection(), "Poser Velocity Request", "Plotter0", velocity),
            0);
  run_passes(5);
  EXPECT_EQ(d->pose_velocity[0], 0.5);
  EXPECT_EQ(d->pose_velocity_dt, 2.0);
  EXPECT_TRUE(emulator_->moves().empty());
}

TEST_F(Tek4662Test, BadReplyIsReportedAndTheTimeOutResets) {
  emulate(100, 100);
  dulo_Poser_Tek4662 *d = start();
  // One spoiled reply makes the driver report a parse error and stop asking, until its time-out
  // resets the plotter.
  emulator_->corrupt_answers(1);
  ASSERT_TRUE(run_until([&] { return severity_of("dulo_Poser_Tek4662: Error parsing position") == 2; }));
  // No new question until the time-out resets the plotter.
  const long asked = emulator_->gin_requests();
  ASSERT_TRUE(run_until([&] { return seen->count_text("dulo_Poser_Tek4662: Device timeout (resetting)") == 1; }));
  EXPECT_EQ(severity_of("dulo_Poser_Tek4662: Device timeout (resetting)"), 2);
  EXPECT_EQ(emulator_->gin_requests(), asked);
  ASSERT_TRUE(run_until([&] { return seen->count_text("dulo_Poser_Tek4662: Reset correctly") == 2; }));
  EXPECT_EQ(d->status, 1);
  EXPECT_EQ(emulator_->resets(), 2);
}

TEST_F(Tek4662Test, ShortOrBadResetRepliesAreRetried) {
  Tek4662Emulator *plotter = emulate(1, 2);
  // With the emulator silent, the reset's reply read returns 0 of 7 bytes and status stays 0.
  plotter->set_silent(true);
  dulo_Poser_Tek4662 *d = make_driver("Plotter0", port(), 9600, 8, dulo_SER_PARITY_NONE);
  seen = &watch("Plotter0");
  ASSERT_TRUE(run_until([&] {
    return diagnostics().contains("dulo_Poser_Tek4662::reset(): Expected 7 characters, got 0\n");
  }));
  EXPECT_EQ(d->status, 0);
  plotter->set_silent(false);
  // One spoiled reply makes a reset fail with "Error resetting"; the retry then succeeds, so
  // "Reset correctly" appears only once.
  plotter->corrupt_answers(1);
  ASSERT_TRUE(run_until([&] { return d->status == 1; }));
  EXPECT_EQ(severity_of("dulo_Poser_Tek4662: Error resetting"), 2);
  EXPECT_EQ(seen->count_text("dulo_Poser_Tek4662: Reset correctly"), 1);
}

TEST_F(Tek4662Test, VanishedPlotterTimesOutAndItsPortIsClosed) {
  emulate();
  dulo_Poser_Tek4662 *d = start();
  // With the line gone, the time-out's reset cannot write, so the port is closed (port_fd -1) and
  // status drops to 0.
  script().hang_up();
  ASSERT_TRUE(run_until([&] { return seen->count_text("dulo_Poser_Tek4662: Device timeout (resetting)") == 1; }));
  // The reset cannot write: the port is closed and tried again a second
  // later.
  ASSERT_TRUE(run_until([&] { return d->port_fd == -1; }));
  EXPECT_TRUE(diagnostics().contains("dulo_Poser_Tek4662::reset(): Cannot write to the plotter"));
  EXPECT_EQ(d->status, 0);
}

TEST_F(Tek4662Test, WithoutConnectionOrPortNameTheDeviceStaysFailed) {
  struct Case {
    bool with_connection;
    const char *port;
    const char *said;
  };
  const Case cases[] = {
      {false, "/dev/null", "dulo_Poser_Tek4662: No connection\n"},
      {true, nullptr, "dulo_Poser_Tek4662: NULL port name\n"},
      {true, "", "dulo_Poser_Tek4662: NULL port name\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    diagnostics().clear();
    dulo_Poser_Tek4662 d("Plotter9", c.with_connection ? connection() : nullptr, c.port);
    EXPECT_EQ(diagnostics().text(), c.said);
    // A device that failed in the constructor stays at status -1 and never tries a reset, so the
    // diagnostics do not grow.
    for (int i = 0; i < 5; ++i) d.mainloop();
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.port_fd, -1);
    EXPECT_EQ(diagnostics().text(), c.said);  // no resets
  }
}

TEST_F(Tek4662Test, PortThatWillNotOpenIsTriedOnceASecond) {
  dulo_Poser_Tek4662 *d = make_driver("Plotter0", "/nonexistent/plotter", 9600, 8,
                                      dulo_SER_PARITY_NONE);
  EXPECT_TRUE(diagnostics().contains("dulo_Poser_Tek4662: Cannot Open serial port "
                                     "(/nonexistent/plotter)\n"));
  EXPECT_EQ(d->status, 0);
  diagnostics().clear();
  const timeval start = dulo_deadline_now();
  // Runs 3.5 s of scaled time; retries about once a second give about three tries, and 2 ... 4
  // allows for timing slack.
  run_until([&] { return dulo_TimevalDurationSeconds(dulo_deadline_now(), start) > 3.5; });
  // Tries at about 1, 2 and 3 s.
  const int tries = diagnostics().count("dulo_open_commport: cannot open serial port");
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 4);
  EXPECT_EQ(d->status, 0);
}

}  // namespace
