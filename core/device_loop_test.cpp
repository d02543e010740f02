// Every device kind with its client in one process, as the loop-back self
// tests run them: servers and clients on one connection (or clients over
// TCP), clients and some servers deleted and re-created while reports flow,
// and every kind of callback counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/analog.h"
#include "core/analog_output.h"
#include "core/button.h"
#include "core/device_test_support.h"
#include "core/dial.h"
#include "core/poser.h"
#include "core/text.h"
#include "core/tracker.h"
#include "foundation/time_seam.h"

using dulo_devtest::Bench;
using dulo_devtest::Transport;

namespace {

// Runs each device server with a remote client in one process, once per transport, and counts
// every callback kind into a Counts passed to free handler functions as userdata. The main loop
// sends one request or report of each kind, then runs the bench for thirty passes. Every third
// step it destroys all remotes plus the analog-output and poser servers and rebuilds them through
// start, four times in all. It then checks that each counter moved. Finally it checks that two
// remotes on the same tracker and the same button each receive reports through their own handlers.
struct Counts {
  int position = 0, velocity = 0, acceleration = 0, dial = 0, text = 0, analog = 0,
      analog_output = 0, button = 0, pose = 0, relative_pose = 0;
};

// Each handler casts the userdata back to Counts and bumps one field, ignoring the report itself,
// so the test checks only that reports arrive.
void on_pos(void *u, const _dulo_TRACKERCB) { ++static_cast<Counts *>(u)->position; }
void on_vel(void *u, const _dulo_TRACKERVELCB) { ++static_cast<Counts *>(u)->velocity; }
void on_acc(void *u, const _dulo_TRACKERACCCB) { ++static_cast<Counts *>(u)->acceleration; }
void on_dial(void *u, const _dulo_DIALCB) { ++static_cast<Counts *>(u)->dial; }
void on_text(void *u, const _dulo_TEXTCB) { ++static_cast<Counts *>(u)->text; }
void on_analog(void *u, const _dulo_ANALOGCB) { ++static_cast<Counts *>(u)->analog; }
void on_output(void *u, const _dulo_ANALOGOUTPUTCB) { ++static_cast<Counts *>(u)->analog_output; }
void on_button(void *u, const _dulo_BUTTONCB) { ++static_cast<Counts *>(u)->button; }
void on_pose(void *u, const _dulo_POSERCB) { ++static_cast<Counts *>(u)->pose; }
// on_relative takes the same poser callback type as on_pose but is registered as the relative
// handler, so the two counters separate absolute requests from relative ones.
void on_relative(void *u, const _dulo_POSERCB) { ++static_cast<Counts *>(u)->relative_pose; }

class DeviceLoop : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { dulo_set_time_scale(0.02); }  // 1 Hz devices run at 50 Hz
  // Restores the normal scale so the sped-up clock does not carry over into later tests.
  void TearDown() override { dulo_set_time_scale(1.0); }
};

TEST_P(DeviceLoop, EveryKindOfReportSurvivesRestartedClients) {
  Bench bench(GetParam());
  dulo_Connection *c = bench.server();
  Counts n;
  auto cname = [&](const char *device) { return bench.client_name(device); };
  dulo_Connection *cc = bench.client_connection();

  dulo_Tracker_NULL tracker("Tracker0@localhost", c, 2, 1.0);
  dulo_Dial_Example_Server dial("Dial0@localhost", c, 2, 0.5, 1.0);
  dulo_Button_Example_Server button("Button0@localhost", c, 1, 1.0);
  dulo_Text_Sender text("Text0@localhost", c);
  ASSERT_EQ(text.init(), 0);
  dulo_Analog_Server analog("Analog0@localhost", c, 128);
  analog.setNumChannels(8);
  // These two servers sit in unique_ptr because start rebuilds them, while their remotes on the
  // next lines are built once and outlive every restart.
  std::unique_ptr<dulo_Analog_Output_Callback_Server> output;
  std::unique_ptr<dulo_Poser_Server> poser;
  std::unique_ptr<dulo_Tracker_Remote> tracker_r;
  std::unique_ptr<dulo_Dial_Remote> dial_r;
  std::unique_ptr<dulo_Button_Remote> button_r;
  std::unique_ptr<dulo_Text_Receiver> text_r;
  std::unique_ptr<dulo_Analog_Remote> analog_r;
  auto output_r = std::make_unique<dulo_Analog_Output_Remote>(cname("AnalogOutput0").c_str(), cc);
  auto poser_r = std::make_unique<dulo_Poser_Remote>(cname("Poser0").c_str(), cc);

  // Handlers always point at the same n, so counts add up across restarts instead of starting
  // over.
  auto start = [&] {
    tracker_r = std::make_unique<dulo_Tracker_Remote>(cname("Tracker0").c_str(), cc);
    tracker_r->register_change_handler(&n, on_pos);
    tracker_r->register_change_handler(&n, on_vel);
    tracker_r->register_change_handler(&n, on_acc);
    dial_r = std::make_unique<dulo_Dial_Remote>(cname("Dial0").c_str(), cc);
    dial_r->register_change_handler(&n, on_dial);
    button_r = std::make_unique<dulo_Button_Remote>(cname("Button0").c_str(), cc);
    button_r->register_change_handler(&n, on_button);
    text_r = std::make_unique<dulo_Text_Receiver>(cname("Text0").c_str(), cc);
    text_r->register_message_handler(&n, on_text);
    analog_r = std::make_unique<dulo_Analog_Remote>(cname("Analog0").c_str(), cc);
    analog_r->register_change_handler(&n, on_analog);
    output = std::make_unique<dulo_Analog_Output_Callback_Server>("AnalogOutput0@localhost", c, 12);
    output->register_change_handler(&n, on_output);
    poser = std::make_unique<dulo_Poser_Server>("Poser0@localhost", c);
    poser->register_change_handler(&n, on_pose);
    poser->register_relative_change_handler(&n, on_relative);
  };
  start();

  int restarts = 4;
  int step = 0;
  double value = 1.0;
  // kept is the absolute position sent on odd steps, and each such step moves one axis through 0,
  // 1, -1 and back to 0.
  dulo_float64 kept[3] = {0, 0, 0};
  const dulo_float64 quat[4] = {1, 1, 1, 1};
  while (restarts > 0) {
    // One "second" of the self test: a request or a report of each kind.
    for (int pass = 0; pass < 30; ++pass) {
      if (pass == 0) {
        value += 1;
        output_r->request_change_channel_value(0, value);
        analog.report(dulo_CONNECTION_LOW_LATENCY);
        text.send_message("Text message");
        if (step % 2 == 0) {
          dulo_float64 rel[3] = {0, 0, 0};
          // Even steps nudge one axis. Step 0 moves x, step 2 moves y, step 4 moves z and step 6
          // moves x again.
          rel[step / 2 % 3] = 0.25;
          poser_r->request_pose_relative(dulo_zero_time(), rel, quat);
        } else {
          int i = step / 2 % 3;
          // Wraps at 1. For example, 0 becomes 1, 1 becomes -1 because 2 > 1, and -1 becomes 0.
          // Steps 1, 3 and 5 pick axes 0, 1 and 2.
          kept[i] = kept[i] + 1 > 1 ? -1 : kept[i] + 1;
          poser_r->request_pose(dulo_zero_time(), kept, quat);
        }
        ++step;
      }
      // The pointers are read again on every pass because start replaces the objects behind them.
      bench.run_for(1, {output_r.get(), output.get(), &analog, analog_r.get(), text_r.get(), &dial,
                        dial_r.get(), &button, button_r.get(), &tracker, tracker_r.get(),
                        poser_r.get(), poser.get()});
    }
    // step grows once per outer iteration, so restarts come after steps 3, 6, 9 and 12, and the
    // loop ends after twelve seconds of traffic.
    if (step % 3 == 0) {
      // Clients and two servers go and come back, as in the self tests.
      tracker_r.reset();
      dial_r.reset();
      button_r.reset();
      text_r.reset();
      analog_r.reset();
      // The servers go after the remotes. output_r and poser_r stay alive and keep sending
      // requests to the rebuilt servers.
      output.reset();
      poser.reset();
      start();
      --restarts;
    }
  }
  // The counts cover every restart, so each check only proves that a kind of report arrived at
  // least once.
  EXPECT_GT(n.position, 0);
  EXPECT_GT(n.velocity, 0);
  EXPECT_GT(n.acceleration, 0);
  EXPECT_GT(n.dial, 0);
  EXPECT_GT(n.text, 0);
  EXPECT_GT(n.analog, 0);
  EXPECT_GT(n.analog_output, 0);
  EXPECT_GT(n.button, 0);
  EXPECT_GT(n.pose, 0);
  EXPECT_GT(n.relative_pose, 0);

  // Two clients of each device, each with its own handlers.
  Counts one;
  Counts two;
  dulo_Tracker_Remote t1(cname("Tracker0").c_str(), cc);
  dulo_Tracker_Remote t2(cname("Tracker0").c_str(), cc);
  dulo_Button_Remote b1(cname("Button0").c_str(), cc);
  dulo_Button_Remote b2(cname("Button0").c_str(), cc);
  t1.register_change_handler(&one, on_pos);
  t2.register_change_handler(&two, on_pos);
  b1.register_change_handler(&one, on_button);
  b2.register_change_handler(&two, on_button);
  // This passes only if all four counters move, which shows that two remotes on one device each
  // get reports for their own Counts and that neither takes them all.
  EXPECT_TRUE(bench.run_until(
      [&] { return one.position > 0 && two.position > 0 && one.button > 0 && two.button > 0; },
      {&tracker, &button, &t1, &t2, &b1, &b2}));
}

// Runs the test once for each entry in kTransports, naming each run with transport_param_name.
INSTANTIATE_TEST_SUITE_P(Transports, DeviceLoop, kTransports, dulo_devtest::transport_param_name);

}  // namespace
