// Buttons: changes and states reaching clients, late clients, toggles, the
// example server, the wire form and malformed reports.
#include "core/button.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/device_test_support.h"

using dulo_devtest::be32;
using dulo_devtest::Bench;
using dulo_devtest::ExactBytes;
using dulo_devtest::Transport;

namespace {

// Records what a client's handlers received, for comparison after the bench has run.
struct Seen {
  std::vector<std::pair<int, int>> changes;  // (button, pressed)
  std::vector<_dulo_BUTTONSTATECB> states;
  timeval last_time = {0, 0};
};
void on_change(void *u, const _dulo_BUTTONCB info) {
  auto *s = static_cast<Seen *>(u);
  s->changes.emplace_back(info.button_index, info.pressed);
  s->last_time = info.report_time;
}
void on_states(void *u, const _dulo_BUTTONSTATECB info) {
  static_cast<Seen *>(u)->states.push_back(info);
}

// Parameterised by transport, so the same scenario runs over each one.
class ButtonTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(ButtonTransport, ChangesReachTheClientAndLateClientsGetTheStates) {
  Bench bench(GetParam());
  dulo_Button_Server server("Button0", bench.server(), 4);
  const std::string name = bench.client_name("Button0");
  dulo_Button_Remote remote(name.c_str(), bench.client_connection());
  Seen seen;
  ASSERT_EQ(remote.register_change_handler(&seen, on_change), 0);
  ASSERT_EQ(remote.register_states_handler(&seen, on_states), 0);
  // Waiting for the states that answer the ping on connect ensures the client is attached before
  // any change is made.
  ASSERT_TRUE(bench.run_until([&] { return !seen.states.empty(); }, {&server, &remote}));

  // Both presses go out in one pass; send_changes walks buttons in index order, so button 0 is
  // reported before button 2.
  ASSERT_EQ(server.set_button(2, 1), 0);
  ASSERT_EQ(server.set_button(0, 5), 0);  // any non-zero is pressed
  // With 4 buttons the valid range is 0 .. 3.
  EXPECT_EQ(server.set_button(4, 1), -1);
  EXPECT_EQ(server.set_button(-1, 1), -1);
  ASSERT_TRUE(bench.run_until([&] { return seen.changes.size() >= 2; }, {&server, &remote}));
  server.set_button(2, 0);
  ASSERT_TRUE(bench.run_until([&] { return seen.changes.size() >= 3; }, {&server, &remote}));
  EXPECT_EQ(seen.changes, (std::vector<std::pair<int, int>>{{0, 1}, {2, 1}, {2, 0}}));
  // A non-zero seconds field shows that changes carry a real report time.
  EXPECT_NE(seen.last_time.tv_sec, 0);

  // A second client on the same connection pings again, and the reply holds the current states:
  // button 0 still pressed and button 2 released.
  dulo_Button_Remote late(name.c_str(), bench.client_connection());
  Seen late_seen;
  late.register_states_handler(&late_seen, on_states);
  ASSERT_TRUE(bench.run_until([&] { return !late_seen.states.empty(); }, {&server, &late}));
  const _dulo_BUTTONSTATECB &s = late_seen.states.back();
  EXPECT_EQ(s.button_count, 4);
  EXPECT_EQ(std::vector<int>(s.states, s.states + 4), (std::vector<int>{1, 0, 0, 0}));
}

// Instantiates the suite once per entry in kTransports.
INSTANTIATE_TEST_SUITE_P(Transports, ButtonTransport, kTransports,
                         dulo_devtest::transport_param_name);

// A button device driven by hand, as a driver would.
class HandButtons : public dulo_Button_Filter {
 public:
  HandButtons(const char *name, dulo_Connection *c) : dulo_Button_Filter(name, c) {
    // Two buttons; the test writes button_states and calls report_changes itself.
    button_count = 2;
  }
  // Services the base only and never reports, so every report in these tests is an explicit call.
  void mainloop() override { server_mainloop(); }
};

TEST(ButtonFilter, TogglesFlipOnPressesOnly) {
  struct Case {
    const char *what;
    bool toggle;
    int default_state;
    std::vector<int> raw;       // button 0, one report_changes() after each
    std::vector<int> reported;  // states sent, in order
  };
  // The momentary case drops the repeated 1, since it is not a change. The toggle case flips on
  // presses 1, 3 and 6, so it reports 1, 0, 1. Starting on, the ping has already sent 1, so only
  // the flips to 0 and back to 1 appear.
  const Case cases[] = {
      {"momentary", false, 0, {1, 0, 1, 1, 0}, {1, 0, 1, 0}},
      {"toggle", true, 0, {1, 0, 1, 1, 0, 1}, {1, 0, 1}},
      // The client's ping already reported it on.
      {"toggle starting on", true, 1, {0, 1, 0, 1}, {0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(Transport::kLoopback);
    HandButtons box("Button0", bench.server());
    if (c.toggle) box.set_toggle(0, c.default_state);
    // The client shares the server's own connection and reaches the device by its local name.
    dulo_Button_Remote remote("Button0@localhost", bench.server());
    Seen seen;
    remote.register_change_handler(&seen, on_change);
    // Lets the connect ping and its states reply go through before the raw sequence starts.
    bench.run_for(10, {&box, &remote});
    for (int r : c.raw) {
      box.button_states[0] = static_cast<unsigned char>(r);
      box.report_changes();
      EXPECT_EQ(box.button_states[0], r);  // the driver's value stays
    }
    // Delivers the queued change messages to the client.
    bench.run_for(20, {&box, &remote});
    std::vector<int> reported;
    for (const auto &ch : seen.changes) {
      EXPECT_EQ(ch.first, 0);
      reported.push_back(ch.second);
    }
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(ButtonFilter, AllTogglesAndThePlainReportBypassingThem) {
  Bench bench(Transport::kLoopback);
  HandButtons box("Button0", bench.server());
  box.set_all_toggle(0);
  dulo_Button_Remote remote("Button0@localhost", bench.server());
  Seen seen;
  remote.register_change_handler(&seen, on_change);
  remote.register_states_handler(&seen, on_states);
  bench.run_for(10, {&box, &remote});
  // Drops the states received from the ping, so only the explicit report_states() is counted.
  seen.states.clear();
  box.button_states[1] = 1;
  box.report_changes();  // toggles button 1 on
  box.button_states[1] = 0;
  box.report_changes();  // release: still on
  box.report_states();
  box.set_all_momentary();
  // The unfiltered report compares raw button 1 (0) with the last sent state (1, from the filter),
  // so it sends the change 1 to 0 that the toggle had hidden.
  box.dulo_Button::report_changes();  // the plain form: raw state 0
  bench.run_for(20, {&box, &remote});
  EXPECT_EQ(seen.changes, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
  ASSERT_EQ(seen.states.size(), 1u);
  EXPECT_EQ(seen.states[0].states[1], 1);
}

struct Alerts {
  std::vector<std::vector<int>> states;  // the toggled states of each alert
};
// Alerts use the "Button States" form, so the states decoder reads them.
int on_alert(void *u, dulo_HANDLERPARAM p) {
  _dulo_BUTTONSTATECB info;
  if (dulo_decode_button_states(p.buffer, p.payload_len, &info) != 0) return 0;
  static_cast<Alerts *>(u)->states.emplace_back(info.states, info.states + info.button_count);
  return 0;
}

TEST(ButtonFilter, ModesAndAlertsWhenAToggleFlips) {
  Bench bench(Transport::kLoopback);
  HandButtons box("Button0", bench.server());
  ASSERT_GE(box.alert_message_type, 0);
  Alerts alerts;
  // The handler sits on the server connection itself, the same connection the box sends its alerts
  // on.
  ASSERT_EQ(bench.server()->register_handler(box.alert_message_type, on_alert, &alerts), 0);
  box.set_toggle(1, 0);
  EXPECT_EQ(box.button_mode(0), dulo_BUTTON_MOMENTARY);
  EXPECT_EQ(box.button_mode(1), dulo_BUTTON_TOGGLE_OFF);
  EXPECT_EQ(box.button_mode(-1), dulo_BUTTON_MOMENTARY);
  EXPECT_EQ(box.button_mode(dulo_MAX_BUTTONS), dulo_BUTTON_MOMENTARY);
  // Alerts off: a flip says nothing.
  box.button_states[1] = 1;
  // Flips button 1 on while alerts are still off.
  box.report_changes();
  EXPECT_EQ(box.button_mode(1), dulo_BUTTON_TOGGLE_ON);
  bench.run_for(10, {&box});
  EXPECT_TRUE(alerts.states.empty());
  box.set_alerts(1);
  // Release, a momentary press: no flip, no alert.
  box.button_states[1] = 0;
  box.report_changes();
  box.button_states[0] = 1;
  // Button 0 is momentary, so pressing it changes no toggle and sends no alert.
  box.report_changes();
  bench.run_for(10, {&box});
  EXPECT_TRUE(alerts.states.empty());
  // The next press flips button 1 off: one alert with the filtered states.
  box.button_states[1] = 1;
  box.report_changes();
  bench.run_for(10, {&box});
  ASSERT_EQ(alerts.states.size(), 1u);
  // Button 0 is still pressed as a momentary button, and button 1 has just toggled off.
  EXPECT_EQ(alerts.states[0], (std::vector<int>{1, 0}));
  EXPECT_EQ(box.button_mode(1), dulo_BUTTON_TOGGLE_OFF);
  // report_states() flips too.
  box.button_states[1] = 0;
  box.report_states();
  box.button_states[1] = 1;
  // A release, then a press, go through report_states; the press flips button 1 on and sends the
  // second alert.
  box.report_states();
  bench.run_for(10, {&box});
  ASSERT_EQ(alerts.states.size(), 2u);
  EXPECT_EQ(alerts.states[1], (std::vector<int>{1, 1}));
}

TEST(ButtonExample, FlipsEveryButtonAtItsRate) {
  Bench bench(Transport::kLoopback);
  dulo_Button_Example_Server server("Button0", bench.server(), 2, 100.0);
  dulo_Button_Remote remote("Button0@localhost", bench.server());
  Seen seen;
  remote.register_change_handler(&seen, on_change);
  // At 100 flips a second, the first flip presses both buttons and the second releases them, each
  // reported in index order.
  ASSERT_TRUE(bench.run_until([&] { return seen.changes.size() >= 6; }, {&server, &remote}));
  EXPECT_EQ(seen.changes[0], std::make_pair(0, 1));
  EXPECT_EQ(seen.changes[1], std::make_pair(1, 1));
  EXPECT_EQ(seen.changes[2], std::make_pair(0, 0));
}

TEST(ButtonWire, BytesAndMalformedPayloads) {
  char buf[dulo_BUTTON_MAX_PAYLOAD];
  ASSERT_EQ(dulo_encode_button_change(buf, 7, 1), 8);
  EXPECT_EQ(std::string(buf, 8), be32(7) + be32(1));
  const unsigned char states[3] = {0, 1, 2};
  ASSERT_EQ(dulo_encode_button_states(buf, 3, states), 16);
  // The state 2 goes out as 1.
  EXPECT_EQ(std::string(buf, 16), be32(3) + be32(0) + be32(1) + be32(1));

  struct Case {
    const char *what;
    std::string payload;
    bool change;  // decode as a change (else as states)
    int expect;   // button / count; -1 refused
  };
  // 300 states of payload, which the decoder accepts but cuts to 256.
  std::string three_hundred = be32(300);
  for (int i = 0; i < 300; ++i) three_hundred += be32(1);
  const Case cases[] = {
      {"change", be32(255) + be32(1), true, 255},
      {"button 256", be32(256) + be32(1), true, -1},
      {"button -1", be32(-1) + be32(1), true, -1},
      {"short change", be32(3), true, -1},
      {"states", be32(2) + be32(1) + be32(0), false, 2},
      {"count larger than the payload", be32(5) + be32(1), false, -1},
      {"negative count", be32(-2), false, -1},
      {"300 states sent", three_hundred, false, 256},
      {"empty", "", false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ExactBytes bytes(c.payload);
    if (c.change) {
      _dulo_BUTTONCB out;
      int r = dulo_decode_button_change(bytes.data(), bytes.len(), &out);
      EXPECT_EQ(r == 0 ? out.button_index : -1, c.expect);
    } else {
      _dulo_BUTTONSTATECB out;
      int r = dulo_decode_button_states(bytes.data(), bytes.len(), &out);
      EXPECT_EQ(r == 0 ? out.button_count : -1, c.expect);
    }
  }
}

// In order: an out-of-range button, a 4-byte change, a states count of 100 with one state, then a
// valid change; only the last reaches a handler.
TEST(ButtonWire, MalformedReportsNeverReachHandlers) {
  Bench bench(Transport::kLoopback);
  dulo_Button_Remote remote("Button0@localhost", bench.server());
  Seen seen;
  remote.register_change_handler(&seen, on_change);
  remote.register_states_handler(&seen, on_states);
  dulo_devtest::pack_raw(bench.server(), "Button Change", "Button0", be32(1000) + be32(1));
  dulo_devtest::pack_raw(bench.server(), "Button Change", "Button0", be32(1));
  dulo_devtest::pack_raw(bench.server(), "Button States", "Button0", be32(100) + be32(1));
  dulo_devtest::pack_raw(bench.server(), "Button Change", "Button0", be32(3) + be32(1));
  bench.run_for(30, {&remote});
  EXPECT_EQ(seen.changes, (std::vector<std::pair<int, int>>{{3, 1}}));
  EXPECT_TRUE(seen.states.empty());
}

}  // namespace
