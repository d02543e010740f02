// The serial drivers end to end: dulo_emulate plays the device on a
// pseudo-terminal, the server program dulo serves it from a configuration
// line naming that port, and clients in this process read the reports over
// TCP. The server's waits run at 1/20 (DULO_TIME_SCALE).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "core/tracker.h"
#include "testing/test_support.h"
#include "foundation/time_value.h"

namespace {

using dulo_test::Process;
using dulo_test::program_path;
using dulo_test::TempDir;

// The port named on dulo_emulate's first line, or "" when none came.
std::string port_of(Process &p, const std::string &device) {
  const std::string prefix = "dulo_emulate: " + device + " on ";
  if (!p.wait_for_output("\n", 5000)) return "";
  const std::string out = p.out();
  if (out.compare(0, prefix.size(), prefix) != 0) return "";
  return out.substr(prefix.size(), out.find('\n') - prefix.size());
}

// dulo serving `config` on a free port.
struct Server {
  explicit Server(const std::string &config)
      : port(dulo_test::free_port()),
        process(program_path("dulo"), {"-f", dir.write("serial.cfg", config), std::to_string(port)},
                {"DULO_TIME_SCALE=0.05"}) {}
  std::string name(const std::string &device) const {
    return device + "@127.0.0.1:" + std::to_string(port);
  }
  TempDir dir;
  int port;
  Process process;
};

struct Seen {
  std::vector<_dulo_TRACKERCB> poses;
  std::vector<_dulo_BUTTONCB> buttons;
  std::vector<_dulo_ANALOGCB> analogs;
  std::vector<_dulo_DIALCB> dials;
};

void on_pose(void *u, const _dulo_TRACKERCB i) { static_cast<Seen *>(u)->poses.push_back(i); }
void on_button(void *u, const _dulo_BUTTONCB i) { static_cast<Seen *>(u)->buttons.push_back(i); }
void on_analog(void *u, const _dulo_ANALOGCB i) { static_cast<Seen *>(u)->analogs.push_back(i); }
void on_dial(void *u, const _dulo_DIALCB i) { static_cast<Seen *>(u)->dials.push_back(i); }

// Runs the clients until `done` or `ms` pass.
template <class Done>
bool run_clients(const std::vector<dulo_BaseClass *> &clients, Done done, int ms) {
  for (int waited = 0; waited < ms; waited += 2) {
    for (dulo_BaseClass *c : clients) c->mainloop();
    if (done()) return true;
    dulo_SleepMsecs(2);
  }
  return done();
}

bool all_within(const _dulo_ANALOGCB &a, double low, double high) {
  for (int i = 0; i < a.channel_count; ++i) {
    if (!(a.values[i] >= low && a.values[i] <= high)) return false;
  }
  return true;
}

TEST(SerialDriversEndToEnd, Is900PosesButtonsAndJoystickReachClients) {
  Process emulator(program_path("dulo_emulate"), {"is900", "--stations", "2", "--rate", "100"});
  const std::string path = port_of(emulator, "is900");
  ASSERT_FALSE(path.empty()) << emulator.out() << emulator.err();
  Server server("dulo_Tracker_Fastrak Tracker0 " + path + " 115200 0 2 \"\" 1\n" +
                "  add_is900_button Tracker0Wand 0 6\n" +
                "  add_is900_analog Tracker0Joystick 0 -1 0 0 1 -1 0 0 1\n");

  Seen tracker_seen, wand_seen, joystick_seen;
  dulo_Tracker_Remote tracker(server.name("Tracker0").c_str());
  dulo_Button_Remote wand(server.name("Tracker0Wand").c_str());
  dulo_Analog_Remote joystick(server.name("Tracker0Joystick").c_str());
  tracker.register_change_handler(&tracker_seen, on_pose);
  wand.register_change_handler(&wand_seen, on_button);
  joystick.register_change_handler(&joystick_seen, on_analog);
  auto sensors_seen = [&] {
    bool s0 = false, s1 = false;
    for (const auto &p : tracker_seen.poses) {
      s0 |= p.sensor_index == 0;
      s1 |= p.sensor_index == 1;
    }
    return s0 && s1;
  };
  // The emulated wand presses one button a second in turn.
  ASSERT_TRUE(run_clients(
      {&tracker, &wand, &joystick},
      [&] {
        return sensors_seen() && wand_seen.buttons.size() >= 2 && joystick_seen.analogs.size() >= 2;
      },
      20000))
      << server.process.err();

  // Station s circles at a height of 4 + 2s inches, 6 inches around (12, 0).
  for (const _dulo_TRACKERCB &p : tracker_seen.poses) {
    ASSERT_TRUE(p.sensor_index == 0 || p.sensor_index == 1);
    EXPECT_DOUBLE_EQ(p.position[2], (4 + 2 * p.sensor_index) * 0.0254);
    const double r = std::hypot(p.position[0] - 12 * 0.0254, p.position[1]);
    EXPECT_NEAR(r, 6 * 0.0254, 1e-5);
  }
  for (const _dulo_BUTTONCB &b : wand_seen.buttons) EXPECT_LT(b.button_index, 6);
  const _dulo_ANALOGCB &last = joystick_seen.analogs.back();
  EXPECT_EQ(last.channel_count, 2);
  EXPECT_TRUE(all_within(last, -1.0, 1.0));
  EXPECT_TRUE(server.process.running());
}

TEST(SerialDriversEndToEnd, CerealBoxAnalogButtonsAndDialsReachClients) {
  Process emulator(program_path("dulo_emulate"),
                   {"cerealbox", "--buttons", "8", "--channels", "4", "--encoders", "2"});
  const std::string path = port_of(emulator, "cerealbox");
  ASSERT_FALSE(path.empty()) << emulator.out() << emulator.err();
  Server server("dulo_CerealBox Box0 " + path + " 115200 8 4 2\n");

  Seen seen;
  dulo_Analog_Remote analog(server.name("Box0").c_str());
  dulo_Button_Remote buttons(server.name("Box0").c_str());
  dulo_Dial_Remote dials(server.name("Box0").c_str());
  analog.register_change_handler(&seen, on_analog);
  buttons.register_change_handler(&seen, on_button);
  dials.register_change_handler(&seen, on_dial);
  ASSERT_TRUE(run_clients(
      {&analog, &buttons, &dials},
      [&] { return seen.analogs.size() >= 5 && !seen.buttons.empty() && seen.dials.size() >= 4; },
      20000))
      << server.process.err();

  for (const _dulo_ANALOGCB &a : seen.analogs) {
    EXPECT_EQ(a.channel_count, 4);
    EXPECT_TRUE(all_within(a, -1.0, 1.0));
  }
  for (const _dulo_BUTTONCB &b : seen.buttons) EXPECT_LT(b.button_index, 8);
  // The emulated encoders turn 16 (dial 0) or 32 (dial 1) counts a report.
  for (const _dulo_DIALCB &d : seen.dials) {
    ASSERT_TRUE(d.dial_index == 0 || d.dial_index == 1);
    EXPECT_EQ(std::fabs(d.change), 16.0 * (d.dial_index + 1) / 4096);
  }
  EXPECT_TRUE(server.process.running());
  EXPECT_NE(server.process.out().find("CerealBox reset complete."), std::string::npos);
}

}  // namespace
