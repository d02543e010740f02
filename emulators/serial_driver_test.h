// The driver test harness: a loopback server connection, the driver under
// test, its device, clients that record every report, run_until, and the
// diagnostics the library printed, counted.
//
//   class FastrakTest : public dulo_test::SerialDriverTest<dulo_Tracker_Fastrak> {};
//
//   TEST_F(FastrakTest, Streams) {
//     auto *device = script().emulate<FastrakEmulator>(FastrakConfig{false, 1, 200});
//     make_driver("Tracker0", port(), 115200, 0, 1);  // the class's constructor arguments
//     auto &tracker = watch("Tracker0");
//     ASSERT_TRUE(run_until([&] { return tracker.poses.size() >= 3; }));
//     EXPECT_EQ(diagnostics().count("re-syncing"), 0);
//   }
//
// The device is played one of two ways:
//   - play(emulator): an emulator on a pseudo-terminal, on a thread of its
//     own, in real time; the driver opens port() like a serial port. Closest
//     to a real line (the terminal driver's flushes and all).
//   - script(): a socket pair in this process (the scripted line). Whatever
//     the driver writes is answered before its write returns, by rules
//     ("after S, send this") or by an emulator stepped right there, so reset
//     steps do not depend on real time: tests may scale time down hard, and
//     a record can be fed one byte at a time with send() and run_passes().
// The driver's constructor gets port(): the pseudo-terminal's path, or for a
// scripted line a path that does not exist; the harness then attaches the
// line to the socket (the failed open's messages are dropped).
//
// Time: SetUp scales the time seam to time_scale() (0.02 unless a fixture
// overrides it), so a driver's "2 s" waits take 40 ms.
#ifndef DULO_EMULATORS_SERIAL_DRIVER_TEST_H
#define DULO_EMULATORS_SERIAL_DRIVER_TEST_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/connection.h"
#include "drivers/serial_line.h"
#include "emulators/client_recorder.h"
#include "emulators/emulator.h"
#include "emulators/transport.h"

namespace dulo_test {

using dulo_emu::DeviceRecords;
using dulo_emu::kAllRecords;
using dulo_emu::kAnalogRecords;
using dulo_emu::kButtonRecords;
using dulo_emu::kDialRecords;
using dulo_emu::kTextRecords;
using dulo_emu::kTrackerRecords;

// Everything printed through dulo_diagnostic/dulo_perror while it lives
// (installed as the sink; the previous sink comes back at destruction).
// With DULO_TEST_ECHO set the lines also go to standard error.
class DiagnosticLog {
 public:
  DiagnosticLog();
  ~DiagnosticLog();
  DiagnosticLog(const DiagnosticLog &) = delete;
  DiagnosticLog &operator=(const DiagnosticLog &) = delete;

  std::string text() const;
  // Times `needle` occurs in the text so far.
  int count(const std::string &needle) const;
  bool contains(const std::string &needle) const { return count(needle) > 0; }
  // Complete lines so far.
  std::vector<std::string> lines() const;
  void clear();
  // Drops the complete lines that contain `needle`.
  void erase_lines_containing(const std::string &needle);

 private:
  static void sink(void *user, const char *text);
  mutable std::mutex mu_;
  std::string text_;
  bool echo_ = false;
  dulo_diagnostic_sink previous_ = nullptr;
  void *previous_user_ = nullptr;
};

// A device on a socket pair, answering what the driver writes as it writes.
class ScriptedLine : public dulo_Serial_Line_Tap {
 public:
  ScriptedLine();
  ~ScriptedLine() override;

  // Gives the driver's line the driver end (the line owns it) and taps it.
  void attach(dulo_Serial_Line &line);

  // Whenever what the driver has written and no rule has yet taken contains
  // `trigger`, everything up to and including it is taken and `answer` sent
  // at once. `times` answers at most (-1: every time). Rules are tried in
  // the order given.
  void on(const std::string &trigger, const std::string &answer, int times = -1);
  // An emulator playing the device on this line instead of rules; stepped
  // after every write of the driver and on every pass. Built with the
  // line's transport as its last constructor argument.
  template <class E, class... Args>
  E *emulate(Args &&...args) {
    auto e = std::make_unique<E>(std::forward<Args>(args)..., take_transport());
    E *raw = e.get();
    emulator_ = std::move(e);
    return raw;
  }
  dulo_emu::Emulator *emulator() { return emulator_.get(); }

  // Device -> driver, now.
  void send(const std::string &bytes);
  // Everything the driver wrote so far.
  const std::string &written() const { return written_; }
  // The device vanishes: the driver's reads see the end of the stream and
  // its writes fail.
  void hang_up();
  // One turn of the emulator, if there is one (the harness calls it).
  void step();

  void wrote(const unsigned char *bytes, size_t length) override;

 private:
  struct Rule {
    std::string trigger;
    std::string answer;
    int times;
  };
  std::unique_ptr<dulo_emu::Transport> take_transport();

  dulo_emu::SocketTransport *socket_;  // owned by transport_ or by the emulator
  std::unique_ptr<dulo_emu::SocketTransport> transport_;
  std::unique_ptr<dulo_emu::Emulator> emulator_;
  std::vector<Rule> rules_;
  std::string written_;
  std::string untaken_;
  int driver_end_ = -1;
};

// Not a test by itself: the parts of SerialDriverTest that do not depend on
// the driver's class.
class DriverHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The time scale SetUp applies.
  virtual double time_scale() const { return 0.02; }

  dulo_Connection *connection() { return server_; }
  DiagnosticLog &diagnostics() { return *diagnostics_; }

  // Plays `emulator` on its own thread; the driver opens port().
  template <class E>
  E *play(std::unique_ptr<E> emulator) {
    E *raw = emulator.get();
    EXPECT_TRUE(raw->ok());
    played_ = std::move(emulator);
    runner_ = std::make_unique<dulo_emu::EmulatorRunner>(played_.get());
    return raw;
  }
  template <class E, class... Args>
  E *play_new(Args &&...args) {
    return play(std::make_unique<E>(std::forward<Args>(args)...));
  }
  dulo_emu::Emulator *played() { return played_.get(); }
  // The played device vanishes: its thread stops and its pseudo-terminal
  // closes, so the driver's reads and writes fail and its port cannot be
  // opened again.
  void unplug();
  // The scripted line (made on first use).
  ScriptedLine &script();
  // What the driver's constructor gets as its port.
  std::string port() const;

  // Watches device `name` on the loopback connection for `kinds` of
  // records; the clients' first answers (to their pings) are let through and
  // dropped.
  DeviceRecords &watch(const std::string &name, unsigned kinds = kAllRecords);
  DeviceRecords &records(const std::string &name) { return recorder_[name]; }
  dulo_emu::ClientRecorder &recorder() { return recorder_; }

  // Passes of driver, connection, clients (and a scripted emulator) until
  // `done` or `ms` of real time.
  bool run_until(const std::function<bool()> &done, int ms = 5000);
  void run_for(int ms) { run_until([] { return false; }, ms); }
  void run_passes(int n);

  // Also run in every pass (devices a test made beside the driver).
  void also_run(dulo_BaseClass *device) { others_.push_back(device); }

  // For the typed part: the driver's pass and its line.
  virtual void driver_pass() = 0;
  void attach_script(dulo_Serial_Line &line);
  void drop_driver_clients() { recorder_.close(); }

 private:
  void pass();

  dulo_Connection *server_ = nullptr;
  std::unique_ptr<DiagnosticLog> diagnostics_;
  std::unique_ptr<dulo_emu::Emulator> played_;
  std::unique_ptr<dulo_emu::EmulatorRunner> runner_;
  std::unique_ptr<ScriptedLine> script_;
  dulo_emu::ClientRecorder recorder_;
  std::vector<dulo_BaseClass *> others_;

 protected:
  // Set by the typed part before TearDown releases the rest.
  std::function<void()> delete_driver_;
};

// The harness for one driver class whose constructor is
// (name, connection, port, ...) and which has serial_line().
template <class Driver>
class SerialDriverTest : public DriverHarness {
 protected:
  // Makes the driver (replacing one made before); with a scripted line
  // attaches it.
  template <class D = Driver, class... Args>
  D *make_driver(const char *name, const std::string &port_path, Args &&...args) {
    driver_.reset();
    D *d = new D(name, connection(), port_path.c_str(), std::forward<Args>(args)...);
    driver_.reset(d);
    delete_driver_ = [this] { driver_.reset(); };
    attach_script(d->serial_line());
    return d;
  }
  Driver *driver() { return driver_.get(); }
  void driver_pass() override {
    if (driver_ != nullptr) driver_->mainloop();
  }

 private:
  std::unique_ptr<Driver> driver_;
};

}  // namespace dulo_test

#endif
