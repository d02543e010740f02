// device_print against devices served from the test process: output formats,
// option placement, the tracker stride, text severities and the device limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clients/client_e2e_support.h"
#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "core/text.h"
#include "core/tracker.h"

namespace {

using dulo_clients_test::count_of;
using dulo_clients_test::interrupt;
using dulo_clients_test::lines_with;
using dulo_test::Process;
using dulo_test::program_path;

// The limit for each single wait in these tests.
const int kWait = 10000;  // ms

// A dial whose turns the test sets.
class TestDial : public dulo_Dial {
 public:
  // Two dials, so that dial index 1 used below is a valid one.
  TestDial(const char *name, dulo_Connection *c) : dulo_Dial(name, c) { dial_count = 2; }
  // Nothing is sent on its own; the tests call report_changes when they want a report.
  void mainloop() override { server_mainloop(); }
};

// Formats one number the way device_print does, so the test can wait for the exact text. For
// example, "%5.2f" with 9 gives " 9.00".
std::string format(const char *fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Six devices on one threaded server connection. The server is started only after all of them are
// added.
class DevicePrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    dulo_Connection *c = server_.connection();
    // Six sensors, so sensor 5 in the stride test is valid. Three analog channels match drain's
    // loop and its "(3 chans)".
    tracker_ = server_.add(new dulo_Tracker_Server("Tracker0", c, 6));
    analog_ = server_.add(new dulo_Analog_Server("Analog0", c, 3));
    button0_ = server_.add(new dulo_Button_Server("Button0", c, 2));
    button1_ = server_.add(new dulo_Button_Server("Button1", c, 2));
    dial_ = server_.add(new TestDial("Dial0", c));
    text_ = server_.add(new dulo_Text_Sender("Text0", c));
    server_.start();
  }

  // The full device name on this server. It is also used for names the server does not serve, such
  // as "DevN".
  std::string name(const char *device) { return server_.name(device); }

  // Starts device_print with `args` followed by the analog device, and waits
  // until the analog device's answer to the clients' pings is printed: from
  // then on every report of the server reaches the program.
  std::unique_ptr<Process> start(std::vector<std::string> args) {
    // The analog device is named last. Its first printed report shows that every device before it
    // has been opened.
    args.push_back(name("Analog0"));
    auto p = std::make_unique<Process>(program_path("device_print"), args);
    EXPECT_TRUE(p->wait_for_output("Analog " + name("Analog0") + ":\n", kWait)) << p->out() << p->err();
    return p;
  }

  // Sends one analog report with every channel at `marker` and waits for it:
  // everything the server sent before has then been printed.
  void drain(Process &p, double marker) {
    // Every channel gets the marker, so the printed line ends with the marker right before " (3
    // chans)". For example, 9 gives " 9.00 (3 chans)".
    server_.with([&] {
      for (int i = 0; i < 3; i++) analog_->values[i] = marker;
      analog_->report();
    });
    EXPECT_TRUE(p.wait_for_output(format("%5.2f (3 chans)", marker), kWait)) << p.out();
  }

  void report_pose(int sensor, double x) {
    server_.with([&] {
      // y and z are fixed at 2 and 3, and the orientation is the identity quaternion (0, 0, 0, 1),
      // which prints as "quat ( 0.00,  0.00,  0.00,  1.00)".
      const dulo_float64 pos[3] = {x, 2, 3};
      const dulo_float64 quat[4] = {0, 0, 0, 1};
      tracker_->report_pose(sensor, dulo_zero_time(), pos, quat);
    });
  }

  dulo_clients_test::ThreadedServer server_;
  dulo_Tracker_Server *tracker_ = nullptr;
  dulo_Analog_Server *analog_ = nullptr;
  dulo_Button_Server *button0_ = nullptr;
  dulo_Button_Server *button1_ = nullptr;
  TestDial *dial_ = nullptr;
  dulo_Text_Sender *text_ = nullptr;
};

// The usage line that follows "Usage:  <program>".
const char kUsageStart[] = " [-notracker] [-nobutton] [-noanalog] [-nodial]\n";

TEST(DevicePrintArguments, UsageWhenNothingToOpenOrAValueIsMissing) {
  // No arguments, options only, and a stride with no value: each gives the usage text on stderr,
  // status 0, and nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-notracker", "-nodial"}, {"Tracker0@localhost", "-trackerstride"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Process p(program_path("device_print"), args);
    EXPECT_EQ(p.wait(kWait), 0);
    EXPECT_EQ(p.err().rfind("Usage:  " + program_path("device_print") + kUsageStart, 0), 0u) << p.err();
    EXPECT_NE(p.err().find("  deviceX:  DULO name of device to connect to (eg: Tracker0@"), std::string::npos);
    EXPECT_NE(p.err().find("  The order of the parameters can be changed to suit\n"), std::string::npos);
    EXPECT_EQ(p.out(), "");
  }
}

TEST(DevicePrintArguments, StrideBelowOneOrNotANumberEndsWithAnError) {
  // "0" and "-2" are below one. "x", "3x" and "" are not whole numbers, so trailing characters
  // must also be refused.
  for (const char *value : {"0", "-2", "x", "3x", ""}) {
    SCOPED_TRACE(value);
    Process p(program_path("device_print"), {"Tracker0@localhost", "-trackerstride", value});
    // main returns -1, and the process reports it as 255.
    EXPECT_EQ(p.wait(kWait), 255);
    EXPECT_EQ(p.err(), "-trackerstride argument must be 1 or greater\n");
  }
}

TEST(DevicePrintArguments, ALogThatCannotBeReadIsSaidOnceAndEndsWithAnError) {
  Process p(program_path("device_print"), {"Tracker0@file:///nonexistent/dulo.log"});
  EXPECT_NE(p.wait(10000), 0);
  // Exactly once: the core reports the unreadable log, and device_print adds no message of its
  // own.
  EXPECT_EQ(dulo_test::count_of(p.err(), "cannot read the log"), 1u) << p.err();
}

TEST(DevicePrintServer, PrintsTheReportsOfTheServerProgramsDevices) {
  dulo_clients_test::RealServer server(
      "dulo_Tracker_NULL Tracker0 2 60\n"
      "dulo_Button_Example_Server Button0 4 2\n"
      "dulo_Dial_Example_Server Dial0 2 0.5 10\n"
      "dulo_Analog_Server Analog0 4\n");
  ASSERT_TRUE(server.ready()) << server.process().err();
  // A stride of 30 against the tracker's steady reports, with four devices served by a separate
  // server program.
  Process p(program_path("device_print"), {"-trackerstride", "30", server.name("Tracker0"), server.name("Button0"),
                                           server.name("Dial0"), server.name("Analog0")});
  const std::string tracker = "Tracker " + server.name("Tracker0");
  EXPECT_TRUE(p.wait_for_output(tracker + ", sensor 1:\n     pos ( 0.00,  0.00,  0.00); quat ( 0.00,  0.00,  0.00,  1.00)\n",
                                kWait));
  EXPECT_TRUE(p.wait_for_output(tracker + ", sensor 0:\n     vel ( 0.00,  0.00,  0.00);", kWait));
  EXPECT_TRUE(p.wait_for_output("Button " + server.name("Button0") + ", number 3 was just pressed\n", kWait));
  EXPECT_TRUE(p.wait_for_output("Dial " + server.name("Dial0") + ", number 1 was moved by  0.05\n", kWait));
  EXPECT_TRUE(p.wait_for_output("Analog " + server.name("Analog0") + ":\n          0.00,  0.00,  0.00,  0.00 (4 chans)\n",
                                kWait));
  EXPECT_EQ(interrupt(p), 0);
  // 60 reports a second with a stride of 30: about two lines a second.
  EXPECT_LT(count_of(p.out(), tracker + ", sensor 0:\n     pos"), 10) << p.out();
}

TEST_F(DevicePrintTest, FiftyDevicesRunAndAFiftyFirstIsRefused) {
  std::vector<std::string> args;
  // 51 names are refused before anything is opened; stderr holds only the limit message.
  for (int i = 0; i < 51; i++) args.push_back(name(("Dev" + std::to_string(i)).c_str()));
  Process refused(program_path("device_print"), args);
  EXPECT_EQ(refused.wait(kWait), 255);
  EXPECT_EQ(refused.err(), "Too many devices!\n");

  args.resize(49);  // start() adds the analog device as the fiftieth
  auto p = start(args);
  ASSERT_TRUE(p->wait_for_output("Press ^C to exit.\n", kWait));
  EXPECT_EQ(interrupt(*p), 0);
  // Names the server does not serve still open, because the remotes are created whatever the state
  // of the connection.
  EXPECT_EQ(count_of(p->out(), "Opened "), 50);
  EXPECT_NE(p->out().find("Opened " + name("Dev48") + " as: Tracker Button Analog Dial Text.\n"),
            std::string::npos);
}

TEST_F(DevicePrintTest, PrintsEveryKindOfReport) {
  // Five devices in all, with the analog device appended. Every one is opened with every report
  // kind.
  auto p = start({name("Tracker0"), name("Button0"), name("Dial0"), name("Text0")});
  // The button device answers the pings with its states.
  EXPECT_TRUE(p->wait_for_output("Button " + name("Button0") + " has 2 buttons with states: 0 0\n", kWait));

  report_pose(0, 1.5);
  server_.with([&] {
    const dulo_float64 vel[3] = {0.25, 0, -1};
    const dulo_float64 q[4] = {0, 0, 0.5, 1};
    // Sensors 1 and 2 carry dt values of 0.5 and 2, which print as "dt  0.50" and "dt  2.00". The
    // acceleration report reuses the velocity values.
    tracker_->report_pose_velocity(1, dulo_zero_time(), vel, q, 0.5);
    tracker_->report_pose_acceleration(2, dulo_zero_time(), vel, q, 2);
    button0_->set_button(1, 1);
  });
  server_.settle(50);  // the button server sends its changes in its mainloop
  server_.with([&] {
    // A delta of 0.25 on dial 1 is printed as "number 1 was moved by  0.25".
    dial_->dial_deltas[1] = 0.25;
    dial_->report_changes();
    analog_->values[0] = 1.5;
    analog_->values[1] = -2.25;
    analog_->values[2] = 3;
    analog_->report();
    // The normal message goes through handle_text to stdout. The warning is not printed by
    // device_print itself.
    text_->send_message("all is well", dulo_TEXT_NORMAL);
    text_->send_message("mind the gap", dulo_TEXT_WARNING);
  });
  // Once the marker is printed, every report sent before it has been printed too, so interrupting
  // cannot cut any of them off.
  drain(*p, 9);
  EXPECT_EQ(interrupt(*p), 0);

  const std::string out = p->out();
  const std::string expected[] = {
      "Opened " + name("Tracker0") + " as: Tracker Button Analog Dial Text.\n",
      "Press ^C to exit.\n",
      "Tracker " + name("Tracker0") +
          ", sensor 0:\n     pos ( 1.50,  2.00,  3.00); quat ( 0.00,  0.00,  0.00,  1.00)\n",
      "Tracker " + name("Tracker0") +
          ", sensor 1:\n     vel ( 0.25,  0.00, -1.00); quatvel ( 0.00,  0.00,  0.50,  1.00), dt  0.50\n",
      "Tracker " + name("Tracker0") +
          ", sensor 2:\n     acc ( 0.25,  0.00, -1.00); quatacc ( 0.00,  0.00,  0.50,  1.00), dt  2.00\n",
      "##########################################\r\nButton " + name("Button0") +
          ", number 1 was just pressed\n##########################################\r\n",
      "Dial " + name("Dial0") + ", number 1 was moved by  0.25\n",
      "Analog " + name("Analog0") + ":\n          1.50, -2.25,  3.00 (3 chans)\n",
      name("Text0") + ": Text message: all is well\n",
  };
  // Each text must appear somewhere in the output; the order is not checked.
  for (const std::string &e : expected) EXPECT_NE(out.find(e), std::string::npos) << "missing: " << e << out;
  // Warnings are the text printer's, on stderr.
  EXPECT_EQ(out.find("mind the gap"), std::string::npos);
  EXPECT_NE(p->err().find("mind the gap"), std::string::npos) << p->err();
}

TEST_F(DevicePrintTest, StrideAfterTheLastDeviceCountsEachSensorAndKindApart) {
  // The stride follows the tracker's name, and the analog device is named after it.
  auto p = start({name("Tracker0"), "-trackerstride", "3"});
  // Worked through with a stride of 3: sensor 0 prints x = 3 and 6, sensor 5 prints 13 and 16,
  // interleaved as 3, 13, 6, 16. Of the four velocity reports only the third (dt 3) prints, and of
  // the two acceleration reports none does.
  for (int i = 1; i <= 7; i++) {
    report_pose(0, i);
    report_pose(5, 10 + i);
  }
  server_.with([&] {
    const dulo_float64 v[3] = {0, 0, 0};
    const dulo_float64 q[4] = {0, 0, 0, 1};
    for (int i = 1; i <= 4; i++) tracker_->report_pose_velocity(0, dulo_zero_time(), v, q, i);
    for (int i = 1; i <= 2; i++) tracker_->report_pose_acceleration(0, dulo_zero_time(), v, q, i);
  });
  drain(*p, 9);
  EXPECT_EQ(interrupt(*p), 0);

  const std::string out = p->out();
  std::vector<std::string> pos = lines_with(out, "     pos (");
  ASSERT_EQ(pos.size(), 4u) << out;
  EXPECT_EQ(pos[0].substr(0, 16), "     pos ( 3.00,");
  EXPECT_EQ(pos[1].substr(0, 16), "     pos (13.00,");
  EXPECT_EQ(pos[2].substr(0, 16), "     pos ( 6.00,");
  EXPECT_EQ(pos[3].substr(0, 16), "     pos (16.00,");
  std::vector<std::string> vel = lines_with(out, "     vel (");
  ASSERT_EQ(vel.size(), 1u) << out;
  EXPECT_NE(vel[0].find("dt  3.00"), std::string::npos);
  EXPECT_EQ(lines_with(out, "     acc (").size(), 0u);
}

TEST_F(DevicePrintTest, OptionsApplyToTheDevicesNamedAfterThem) {
  struct Case {
    std::vector<std::string> args;
    int button0_lines, button1_lines;
  };
  // An option before both buttons silences both. One between them silences only the second. With
  // no option, both print.
  const Case cases[] = {
      {{"-nobutton", name("Button0"), name("Button1")}, 0, 0},
      {{name("Button0"), "-nobutton", name("Button1")}, 1, 0},
      {{name("Button0"), name("Button1")}, 1, 1},
  };
  // The server keeps the last analog values, so the answer to a new process's pings already shows
  // the previous marker. A fresh marker makes drain wait for the new report.
  double marker = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto p = start(c.args);
    server_.with([&] {
      // Each button is flipped from its current state, so every case sends exactly one change per
      // button.
      button0_->set_button(0, !button0_->button_states[0]);
      button1_->set_button(0, !button1_->button_states[0]);
    });
    server_.settle(50);
    drain(*p, marker++);
    EXPECT_EQ(interrupt(*p), 0);
    const std::string out = p->out();
    EXPECT_EQ(count_of(out, "Button " + name("Button0") + ", number 0 was just"), c.button0_lines) << out;
    EXPECT_EQ(count_of(out, "Button " + name("Button1") + ", number 0 was just"), c.button1_lines) << out;
    // The states come with every answer to a ping: at least once when printed.
    EXPECT_EQ(count_of(out, "Button " + name("Button0") + " has") > 0, c.button0_lines > 0) << out;
    EXPECT_EQ(count_of(out, "Button " + name("Button1") + " has") > 0, c.button1_lines > 0) << out;
  }
}

TEST_F(DevicePrintTest, NoTextSilencesTheTextPrinterForThoseDevices) {
  // -notext comes before Text0, and so also before the analog device that start appends.
  auto p = start({"-notext", name("Text0")});
  server_.with([&] {
    text_->send_message("plain words", dulo_TEXT_NORMAL);
    text_->send_message("loud words", dulo_TEXT_ERROR);
  });
  drain(*p, 9);
  EXPECT_EQ(interrupt(*p), 0);
  EXPECT_NE(p->out().find("Opened " + name("Text0") + " as: Tracker Button Analog Dial.\n"), std::string::npos);
  // Neither the normal message nor the error reaches either stream.
  EXPECT_EQ(p->out().find("words"), std::string::npos) << p->out();
  EXPECT_EQ(p->err().find("words"), std::string::npos) << p->err();
}

}  // namespace
