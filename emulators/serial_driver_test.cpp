/*
 * Captures library diagnostics, plays a scripted serial device and drives the test passes.
 * DiagnosticLog installs itself as the diagnostic sink for as long as it lives. ScriptedLine owns
 * a socket pair: the driver end goes to the driver's serial line, and as that line's tap it
 * answers each driver write before the write returns, either by rules or by stepping an emulator.
 * DriverHarness sets the time scale and owns the loopback connection. Each pass runs the scripted
 * emulator, the driver, any extra devices, the connection and the recorder, in that order.
 * TearDown releases the clients first and the connection last.
 */
#include "emulators/serial_driver_test.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"

namespace dulo_test {

namespace {

// A path no driver can open: the scripted line is attached instead.
const char kScriptedPort[] = "/nonexistent/dulo-scripted-line";

}  // namespace

// ---- DiagnosticLog

DiagnosticLog::DiagnosticLog() : echo_(std::getenv("DULO_TEST_ECHO") != nullptr) {
  // The previous sink and its user pointer are saved here and put back by the destructor.
  previous_ = dulo_set_diagnostic_sink(&DiagnosticLog::sink, this, &previous_user_);
}

DiagnosticLog::~DiagnosticLog() { dulo_set_diagnostic_sink(previous_, previous_user_); }

void DiagnosticLog::sink(void *user, const char *text) {
  auto *log = static_cast<DiagnosticLog *>(user);
  // The mutex serialises sink calls against the readers below.
  std::lock_guard<std::mutex> lock(log->mu_);
  log->text_ += text;
  if (log->echo_) std::fputs(text, stderr);
}

std::string DiagnosticLog::text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

int DiagnosticLog::count(const std::string &needle) const {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty needle would match at every position, so it counts as zero.
  if (needle.empty()) return 0;
  int n = 0;
  // The search resumes one past each hit, so overlapping hits count: "aa" in "aaa" is found at 0
  // and at 1, giving 2.
  for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

std::vector<std::string> DiagnosticLog::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  size_t start = 0;
  // Text after the last newline is a partial line and is left out, so "a\nb" yields only "a".
  for (size_t nl = text_.find('\n'); nl != std::string::npos; nl = text_.find('\n', start)) {
    out.push_back(text_.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void DiagnosticLog::erase_lines_containing(const std::string &needle) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string kept;
  size_t start = 0;
  while (start < text_.size()) {
    size_t nl = text_.find('\n', start);
    const size_t end = nl == std::string::npos ? text_.size() : nl + 1;
    const std::string line = text_.substr(start, end - start);
    // A trailing line with no newline is always kept, even if it holds the needle; kept lines keep
    // their newline.
    if (nl == std::string::npos || line.find(needle) == std::string::npos) kept += line;
    start = end;
  }
  text_ = kept;
}

void DiagnosticLog::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  text_.clear();
}

// ---- ScriptedLine

ScriptedLine::ScriptedLine() : transport_(std::make_unique<dulo_emu::SocketTransport>()) {
  // socket_ keeps a raw pointer because transport_ may later move into an emulator through
  // take_transport, where the object lives on.
  socket_ = transport_.get();
  driver_end_ = socket_->take_driver_end();
  // A write to a vanished device fails with EPIPE instead of ending the test.
  signal(SIGPIPE, SIG_IGN);
}

ScriptedLine::~ScriptedLine() {
  if (driver_end_ >= 0) ::close(driver_end_);
}

void ScriptedLine::attach(dulo_Serial_Line &line) {
  if (driver_end_ < 0) {
    ADD_FAILURE() << "the scripted line is attached to one driver only";
    return;
  }
  // The line now owns the descriptor; setting -1 stops the destructor closing it and makes a
  // second attach fail.
  line.attach(driver_end_, true);
  driver_end_ = -1;
  line.set_tap(this);
}

std::unique_ptr<dulo_emu::Transport> ScriptedLine::take_transport() {
  // A second call fails the test and returns null.
  if (transport_ == nullptr) ADD_FAILURE() << "one emulator per scripted line";
  return std::move(transport_);
}

void ScriptedLine::on(const std::string &trigger, const std::string &answer, int times) {
  rules_.push_back(Rule{trigger, answer, times});
}

void ScriptedLine::send(const std::string &bytes) {
  if (!socket_->write(bytes)) ADD_FAILURE() << "scripted line: cannot send";
}

void ScriptedLine::hang_up() { socket_->hang_up(); }

void ScriptedLine::step() {
  if (emulator_ != nullptr) emulator_->step(0);
}

void ScriptedLine::wrote(const unsigned char *bytes, size_t length) {
  const std::string text(reinterpret_cast<const char *>(bytes), length);
  written_ += text;
  // An emulator reads the driver's bytes itself during its step, so it answers before the driver's
  // write returns.
  if (emulator_ != nullptr) {
    emulator_->step(0);
    return;
  }
  // Rules read the bytes themselves; nothing is left for a reader.
  socket_->read_available();
  untaken_ += text;
  // Rules are retried until none matches, so one write can fire several answers, and earlier rules
  // win. Each match consumes input through the trigger's end. With rule "R" and untaken "xRyR",
  // the first round erases "xR" and the second erases "yR". A rule at times 0 is skipped; -1 never
  // counts down.
  for (bool matched = true; matched;) {
    matched = false;
    for (Rule &r : rules_) {
      if (r.times == 0) continue;
      const size_t at = untaken_.find(r.trigger);
      if (at == std::string::npos) continue;
      untaken_.erase(0, at + r.trigger.size());
      if (r.times > 0) --r.times;
      send(r.answer);
      matched = true;
      break;
    }
  }
}

// ---- DriverHarness

void DriverHarness::SetUp() {
  // The scale is set before anything is built, so every later wait uses it.
  dulo_set_time_scale(time_scale());
  diagnostics_ = std::make_unique<DiagnosticLog>();
  server_ = dulo_create_server_connection("loopback:");
  ASSERT_NE(server_, nullptr);
}

void DriverHarness::TearDown() {
  recorder_.close();
  // Clearing the hook keeps a later TearDown from deleting the driver twice.
  if (delete_driver_) delete_driver_();
  delete_driver_ = nullptr;
  // The runner holds a raw pointer to the played emulator, so it is released first.
  runner_.reset();
  played_.reset();
  script_.reset();
  if (server_ != nullptr) server_->removeReference();
  server_ = nullptr;
  if (HasFailure() && diagnostics_ != nullptr) {
    std::fprintf(stderr, "---- diagnostics of the failed test:\n%s----\n",
                 diagnostics_->text().c_str());
  }
  diagnostics_.reset();
}

ScriptedLine &DriverHarness::script() {
  if (script_ == nullptr) script_ = std::make_unique<ScriptedLine>();
  return *script_;
}

void DriverHarness::unplug() {
  runner_.reset();
  played_.reset();
}

std::string DriverHarness::port() const {
  if (played_ != nullptr) return played_->device_path();
  return kScriptedPort;
}

void DriverHarness::attach_script(dulo_Serial_Line &line) {
  if (script_ == nullptr) return;
  script_->attach(line);
  // The failed open of the made-up path.
  diagnostics_->erase_lines_containing(kScriptedPort);
  diagnostics_->erase_lines_containing("dulo_open_commport: cannot open serial port");
}

DeviceRecords &DriverHarness::watch(const std::string &name, unsigned kinds) {
  // Twenty passes let the clients' ping answers come through; clear() then drops them, so tests
  // see only later records.
  DeviceRecords &r = recorder_.watch(name + "@localhost", kinds, server_, name);
  for (int i = 0; i < 20; ++i) {
    server_->mainloop(nullptr);
    recorder_.mainloop();
  }
  r.clear();
  return r;
}

void DriverHarness::pass() {
  // The scripted emulator steps before the driver runs, so anything it queued is readable in the
  // same pass.
  if (script_ != nullptr) script_->step();
  driver_pass();
  for (dulo_BaseClass *d : others_) d->mainloop();
  server_->mainloop(nullptr);
  recorder_.mainloop();
}

bool DriverHarness::run_until(const std::function<bool()> &done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pass();
    // done is checked after each pass, with a 200 µs sleep between passes.
    if (done()) return true;
    usleep(200);
  }
  // A final check counts a condition met during the last sleep; with ms <= 0 no pass runs at all.
  return done();
}

void DriverHarness::run_passes(int n) {
  for (int i = 0; i < n; ++i) pass();
}

}  // namespace dulo_test
