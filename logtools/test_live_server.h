// A small live server for tests of the client and log tools: a tracker
// ("Tracker0", two sensors) and two button devices ("Button0", "Button1",
// four buttons each) on a free port of 127.0.0.1, serviced by the test itself
// so that it decides exactly which reports go out and when.
#ifndef DULO_LOGTOOLS_TEST_LIVE_SERVER_H
#define DULO_LOGTOOLS_TEST_LIVE_SERVER_H

#include <functional>
#include <string>

#include "core/button.h"
#include "core/connection.h"
#include "core/tracker.h"
#include "foundation/time_value.h"
#include "testing/test_support.h"

namespace dulo_test_server {

class TestServer {
 public:
  // A pose whose printed forms are exact.
  static constexpr dulo_float64 kPos[3] = {0.125, -2.5, 3.0};
  static constexpr dulo_float64 kQuat[4] = {0.0, 0.0, 0.6, 0.8};

  TestServer()
      : port_(dulo_test::free_port()),
        connection_(dulo_create_server_connection(("127.0.0.1:" + std::to_string(port_)).c_str())) {
    tracker = new dulo_Tracker_Server("Tracker0", connection_, 2);
    button0 = new dulo_Button_Server("Button0", connection_, 4);
    button1 = new dulo_Button_Server("Button1", connection_, 4);
    connection_->register_handler(connection_->register_message_type(dulo_got_connection),
                                  count, &peers_);
    connection_->register_handler(connection_->register_message_type("dulo_Base ping_message"),
                                  count, &pings_);
  }
  ~TestServer() {
    delete button1;
    delete button0;
    delete tracker;
    connection_->removeReference();
  }
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  // "127.0.0.1:<port>": the station, or the host part of a device name.
  std::string station() const { return "127.0.0.1:" + std::to_string(port_); }
  bool doing_okay() const { return connection_->doing_okay(); }

  // One pass of the devices and the connection.
  void pass() {
    tracker->mainloop();
    button0->mainloop();
    button1->mainloop();
    connection_->mainloop(nullptr);
  }
  void pump(int ms) {
    for (int waited = 0; waited < ms; waited++) {
      pass();
      dulo_SleepMsecs(1);
    }
    pass();
  }
  // Services the server until `done` holds, up to `timeout_ms`.
  bool pump_until(const std::function<bool()> &done, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited++) {
      pass();
      if (done()) return true;
      dulo_SleepMsecs(1);
    }
    pass();
    return done();
  }
  // Waits for a client program to attach and for `pings` pings from its
  // client objects (one each), then services the server a little longer so
  // that every answer is out before the test reports anything.
  bool wait_for_clients(int pings, int timeout_ms) {
    const bool ok = pump_until([&] { return peers_ > 0 && pings_ >= pings; }, timeout_ms);
    pump(100);
    return ok;
  }
  // Clients that attached so far.
  int peers_seen() const { return peers_; }

  dulo_Tracker_Server *tracker;
  dulo_Button_Server *button0;
  dulo_Button_Server *button1;

 private:
  static int count(void *userdata, dulo_HANDLERPARAM) {
    ++*static_cast<int *>(userdata);
    return 0;
  }

  int port_;
  dulo_Connection *connection_;
  int peers_ = 0;
  int pings_ = 0;
};

}  // namespace dulo_test_server

#endif
