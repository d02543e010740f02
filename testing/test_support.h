// Helpers for tests that run real programs: free ports, paths of built
// programs and temporary directories, and child processes that are always
// stopped (RAII), even when an assertion fails.
#ifndef DULO_TESTING_TEST_SUPPORT_H
#define DULO_TESTING_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace dulo_test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and
// released). Ports are handed out from a per-process rotation so that two
// calls in one test do not return the same port.
int free_port();
// The same for a UDP port on any local address (free for TCP too).
int free_udp_port();

// Absolute path of a program built by this project ("dulo", "device_print").
std::string program_path(const std::string &name);

// Path below the source tree ("dulo.cfg", "docs/configuration.md").
std::string source_path(const std::string &relative);

// A fresh directory under /tmp that is removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Writes `contents` to file(name) and returns its path.
  std::string write(const std::string &name, const std::string &contents) const;

 private:
  std::string path_;
};

// Bytes from hex text ("30 31 20" or "303120"; anything but hex digits is
// skipped), and bytes to "30 31 20 " for failure messages of golden-frame
// tables.
std::string from_hex(const std::string &hex);
std::string to_hex(const std::string &bytes);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string &path);

// A child process with standard output and error captured to files. The
// destructor sends SIGKILL if the process still runs.
class Process {
 public:
  // Starts `program` with `args` (not including argv[0]); `env` entries of
  // the form NAME=VALUE are added to the environment. Standard input is
  // /dev/null unless `stdin_text` is given, which is fed through a pipe that
  // stays open until close_stdin().
  Process(const std::string &program, const std::vector<std::string> &args,
          const std::vector<std::string> &env = {}, const std::string *stdin_text = nullptr);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends a signal; true when it was delivered.
  bool signal(int sig);
  // Writes to the child's standard input (if it was given a pipe).
  bool write_stdin(const std::string &text);
  void close_stdin();
  // Waits up to `timeout_ms` for the process to end. Returns the exit status
  // (0-255), 128 + signal number for a signalled end, or -1 on time-out.
  int wait(int timeout_ms);
  // Waits until standard output (or error) contains `needle`, up to
  // `timeout_ms`. True when found.
  bool wait_for_output(const std::string &needle, int timeout_ms, bool in_stderr = false);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int stdin_fd_ = -1;
  TempDir dir_;
};

// What a finished program left: its exit status (as Process::wait) and its
// standard output and error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the built program `program` with `args` to its end (killed after
// `timeout_ms`, status -1).
Outcome run(const std::string &program, const std::vector<std::string> &args,
            int timeout_ms = 20000);

// How many times `needle` occurs in `text` (overlapping occurrences count).
size_t count_of(const std::string &text, const std::string &needle);

// A position device_print printed for a tracker's sensor 0.
struct PrintedPosition {
  double x, y, z;
};

// Every position device_print printed for sensor 0 of the tracker `device`
// (the name as it was opened, "Tracker0@host:port"), in order.
std::vector<PrintedPosition> printed_positions(const std::string &out, const std::string &device);

// Reads what the device_print process `print` printed for `device` every
// 50 ms until `enough` says so of the positions or `timeout_ms` passed, and
// returns the positions read last.
std::vector<PrintedPosition> watch_positions(
    Process &print, const std::string &device,
    const std::function<bool(const std::vector<PrintedPosition> &)> &enough, int timeout_ms);

// The configuration lines dulo_emulate printed ("dulo_emulate: configuration:
// <line>"), each ending in a newline, or "" when none came within
// `timeout_ms`.
std::string emulator_configuration(Process &emulator, int timeout_ms);

}  // namespace dulo_test

#endif
