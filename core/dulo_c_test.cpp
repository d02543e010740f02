// The plain-function interface against a server connection on a free port
// whose devices (a test tracker, a flipping button box, an analog server) the
// test pumps itself.
#include "core/dulo_c.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/analog.h"
#include "core/button.h"
#include "core/connection.h"
#include "core/tracker.h"
#include "testing/test_support.h"

namespace {

// One tracker report, copied out of the callback's arguments so the test can inspect it after
// polling returns.
struct Pose {
  int sensor;
  double pos[3];
  double quat[4];
  long sec;
  long usec;
};

struct Press {
  int button;
  int pressed;
};

// Everything the three callbacks record. The fixture's instance is passed as userdata to each open
// call, so it must outlive the handles.
struct Seen {
  std::vector<Pose> poses;
  std::vector<Press> presses;
  std::vector<std::vector<double>> analogs;
};

// Copies the arrays element by element, so the stored pose does not depend on the callback's
// pointers after the call. sec and usec are kept for the wall-clock check.
void on_pose(void *userdata, int sensor, const double pos[3], const double quat[4], long sec,
             long usec) {
  static_cast<Seen *>(userdata)->poses.push_back(
      Pose{sensor, {pos[0], pos[1], pos[2]}, {quat[0], quat[1], quat[2], quat[3]}, sec, usec});
}

void on_button(void *userdata, int button, int pressed, long, long) {
  static_cast<Seen *>(userdata)->presses.push_back(Press{button, pressed});
}

// Builds a vector from the count values, so a three-channel report becomes a three-element entry
// that is compared whole later.
void on_analog(void *userdata, int count, const double *values, long, long) {
  static_cast<Seen *>(userdata)->analogs.emplace_back(values, values + count);
}

// A server connection on a free port with its devices.
class DuloC : public ::testing::Test {
 protected:
  // The port is picked before the server is created on ":<port>", so name() can form client
  // addresses such as "Tracker0@localhost:<port>".
  DuloC() : port_(dulo_test::free_port()) {
    server_ = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
  }
  // Devices are destroyed first, while the server connection they were built on still has its
  // reference; only then is that reference released.
  ~DuloC() override {
    devices_.clear();
    server_->removeReference();
  }

  std::string name(const std::string &device) const {
    return device + "@localhost:" + std::to_string(port_);
  }
  // Takes ownership of a heap-allocated device, so run_until pumps it and the destructor deletes
  // it. The raw pointer is returned for tests that change the device, as the analog test does.
  template <typename T>
  T *add(T *device) {
    devices_.emplace_back(device);
    return device;
  }

  // Passes of the devices, the server and `poll`, 1 ms apart, until `done`
  // or `ms` milliseconds pass. Returns done().
  bool run_until(const std::function<bool()> &done, const std::function<void()> &poll,
                 int ms = 5000) {
    // The deadline is on the steady clock, so wall-clock jumps cannot stretch or cut the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A 1 ms timeout for each server pass, which paces the loop.
    const timeval wait{0, 1000};
    while (std::chrono::steady_clock::now() < end) {
      for (auto &d : devices_) d->mainloop();
      server_->mainloop(&wait);
      poll();
      // done is checked after every pass, so a condition already met ends the loop after one pass.
      // The final done() covers a condition that becomes true just as time runs out.
      if (done()) return true;
    }
    return done();
  }

  int port_;
  dulo_Connection *server_;
  std::vector<std::unique_ptr<dulo_BaseClass>> devices_;
  Seen seen_;
};

// The tracker is created with 2 sensors, and the test waits until reports for both have arrived.
TEST_F(DuloC, TrackerCallbackGetsThePosesOfEverySensor) {
  add(new dulo_Tracker_NULL("Tracker0", server_, 2, 100));
  dulo_c_tracker *t = dulo_c_open_tracker(name("Tracker0").c_str(), on_pose, &seen_);
  ASSERT_NE(t, nullptr);
  bool sensor0 = false, sensor1 = false;
  ASSERT_TRUE(run_until(
      [&] {
        // Any sensor other than 0 counts as sensor 1, which matches the two sensors the tracker
        // was given.
        for (const Pose &p : seen_.poses) (p.sensor == 0 ? sensor0 : sensor1) = true;
        return sensor0 && sensor1;
      },
      [&] { EXPECT_EQ(dulo_c_poll_tracker(t), 0); }));
  // Timestamps must lie within 10 seconds of the current wall time, with microseconds from 0 to
  // 999999.
  timeval now;
  gettimeofday(&now, nullptr);
  for (const Pose &p : seen_.poses) {
    EXPECT_EQ(p.pos[0], 0.0);
    EXPECT_EQ(p.pos[1], 0.0);
    EXPECT_EQ(p.pos[2], 0.0);
    EXPECT_EQ(p.quat[3], 1.0);
    EXPECT_NEAR(static_cast<double>(p.sec), static_cast<double>(now.tv_sec), 10.0);
    EXPECT_GE(p.usec, 0);
    EXPECT_LT(p.usec, 1000000);
  }
  dulo_c_close_tracker(t);
}

TEST_F(DuloC, ButtonCallbackGetsEachChange) {
  // Waiting for at least 4 changes covers one press and one release of each of the 2 buttons.
  add(new dulo_Button_Example_Server("Button0", server_, 2, 50));
  dulo_c_button *b = dulo_c_open_button(name("Button0").c_str(), on_button, &seen_);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(run_until([&] { return seen_.presses.size() >= 4; },
                        [&] { EXPECT_EQ(dulo_c_poll_button(b), 0); }));
  // Both buttons flip together: pressed, then released.
  bool pressed[2] = {false, false}, released[2] = {false, false};
  // Records for each button whether a press and a release were seen. An index other than 0 or 1
  // fails the test before it is used.
  for (const Press &p : seen_.presses) {
    ASSERT_TRUE(p.button == 0 || p.button == 1) << p.button;
    ASSERT_TRUE(p.pressed == 0 || p.pressed == 1) << p.pressed;
    (p.pressed ? pressed : released)[p.button] = true;
  }
  EXPECT_TRUE(pressed[0] && pressed[1] && released[0] && released[1]);
  dulo_c_close_button(b);
}

TEST_F(DuloC, AnalogCallbackGetsAllChannels) {
  // add returns the typed pointer, so the test can set the server's channels directly.
  dulo_Analog_Server *analog = add(new dulo_Analog_Server("Analog0", server_, 3));
  dulo_c_analog *a = dulo_c_open_analog(name("Analog0").c_str(), on_analog, &seen_);
  ASSERT_NE(a, nullptr);
  // The first report answers the client's ping; then a change.
  ASSERT_TRUE(run_until([&] { return !seen_.analogs.empty(); },
                        [&] { EXPECT_EQ(dulo_c_poll_analog(a), 0); }));
  // All three channels are set before report_changes, so the changed values go out together in one
  // report.
  analog->channels()[0] = 1.5;
  analog->channels()[1] = -2.0;
  analog->channels()[2] = 3.25;
  ASSERT_EQ(analog->report_changes(), 0);
  const std::vector<double> want = {1.5, -2.0, 3.25};
  // Compares against the last report, since earlier reports may arrive before the changed values
  // do.
  ASSERT_TRUE(run_until([&] { return seen_.analogs.back() == want; },
                        [&] { EXPECT_EQ(dulo_c_poll_analog(a), 0); }));
  // The first report must be the all-zero starting state of the three channels.
  EXPECT_EQ(seen_.analogs.front(), std::vector<double>(3, 0.0));
  dulo_c_close_analog(a);
}

// Each open with an unusable argument returns null: no name, no callback, a name with no server
// part, an empty host, or a port that is not a number. Polling a null handle returns -1.
TEST_F(DuloC, OpenRefusesWhatItCannotUse) {
  EXPECT_EQ(dulo_c_open_tracker(nullptr, on_pose, &seen_), nullptr);
  EXPECT_EQ(dulo_c_open_tracker(name("Tracker0").c_str(), nullptr, &seen_), nullptr);
  EXPECT_EQ(dulo_c_open_tracker("Tracker0", on_pose, &seen_), nullptr);   // no server named
  EXPECT_EQ(dulo_c_open_button("Button0@", on_button, &seen_), nullptr);  // no host
  EXPECT_EQ(dulo_c_open_analog("Analog0@localhost:notaport", on_analog, &seen_), nullptr);
  EXPECT_EQ(dulo_c_poll_tracker(nullptr), -1);
}

// A handle opened before its server exists gets reports once the server is up.
TEST_F(DuloC, HandleOpenedBeforeTheServerConnectsLater) {
  // A second free port where nothing listens yet, so the open must succeed without a server and
  // polls must keep returning 0.
  const int port = dulo_test::free_port();
  const std::string device = "Tracker0@localhost:" + std::to_string(port);
  dulo_c_tracker *t = dulo_c_open_tracker(device.c_str(), on_pose, &seen_);
  ASSERT_NE(t, nullptr);
  // Twenty polls with no server, each expected to succeed.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(dulo_c_poll_tracker(t), 0);
  dulo_Connection *late = dulo_create_server_connection((":" + std::to_string(port)).c_str());
  {
    // The tracker lives in a scope so it is destroyed before the late connection's reference is
    // released.
    dulo_Tracker_NULL tracker("Tracker0", late, 1, 100);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const timeval wait{0, 1000};
    // Pumps the late server, its tracker and the handle until a pose arrives or 5 seconds pass.
    while (seen_.poses.empty() && std::chrono::steady_clock::now() < end) {
      tracker.mainloop();
      late->mainloop(&wait);
      EXPECT_EQ(dulo_c_poll_tracker(t), 0);
    }
  }
  EXPECT_FALSE(seen_.poses.empty());
  dulo_c_close_tracker(t);
  late->removeReference();
}

// Callbacks may close handles: their own, or another on the same connection
// whose reports are being delivered in the same pass.
struct Closer {
  // The handle whose callback this is, the handle it must also close, and how often the callback
  // ran.
  dulo_c_tracker *self = nullptr;
  dulo_c_tracker *other = nullptr;
  int calls = 0;
};

// Closes the other handle, then its own, and clears both pointers.
void close_from_callback(void *userdata, int, const double *, const double *, long, long) {
  Closer *c = static_cast<Closer *>(userdata);
  ++c->calls;
  dulo_c_close_tracker(c->other);
  dulo_c_close_tracker(c->self);
  c->other = nullptr;
  c->self = nullptr;
}

TEST_F(DuloC, CallbackMayCloseHandles) {
  // Four sensors mean a pass can carry several reports for both handles, so a callback would run
  // again if closing did not stop delivery.
  add(new dulo_Tracker_NULL("Tracker0", server_, 4, 100));
  Closer first, second;
  first.self = dulo_c_open_tracker(name("Tracker0").c_str(), close_from_callback, &first);
  second.self = dulo_c_open_tracker(name("Tracker0").c_str(), close_from_callback, &second);
  ASSERT_NE(first.self, nullptr);
  ASSERT_NE(second.self, nullptr);
  // The first, polled, closes itself; the second (sharing its connection) it
  // closes too, in its first callback: neither is called again.
  first.other = second.self;
  // Saved here because the callback clears first.self.
  dulo_c_tracker *polled = first.self;
  ASSERT_TRUE(run_until([&] { return first.calls > 0; },
                        [&] {
                          // Polls only until the first callback has run, since after that the
                          // polled handle is closed and must not be used.
                          if (first.calls == 0) dulo_c_poll_tracker(polled);
                        }));
  // One call of the first callback and none of the second show that closing from inside a callback
  // stops all further delivery to both handles.
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
}

}  // namespace
