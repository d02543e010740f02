/*
 * Support for tests that start the project's built programs. Ports are chosen by trying to bind
 * them, and program and source paths come from environment variables. Process wraps fork and execv
 * and sends the child's output to files in its own TempDir, so out(), err() and the polling
 * helpers can reread it at any time. wait(), signal() and the destructor rely on a cached exit
 * status that only running() sets. The helpers at the end read device_print and dulo_emulate
 * output from such a Process.
 */
#include "testing/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dulo_test {

namespace {

// Binds on every local address and releases the socket at once, so true only means the port was
// bindable at that moment. A socket() failure counts as not free.
bool port_is_free(int port, int type = SOCK_STREAM) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

// The shared counter starts at 20000 plus (pid * 37) % 20000. For example, process id 1000 starts
// at 20000 + 37000 % 20000 = 37000.
int free_port() {
  // Start in a range away from the ephemeral ports and from 3883-3893, at a
  // place that depends on the process id, so parallel tests rarely collide.
  static std::atomic<int> next{20000 + (getpid() * 37) % 20000};
  // Each try takes the next counter value. After 2000 unbindable ports it gives up with 0.
  for (int tries = 0; tries < 2000; ++tries) {
    int port = next.fetch_add(1);
    // Wrapping back to 20000 keeps every port within 20000...39999.
    if (port >= 40000) {
      next.store(20000);
      port = 20000;
    }
    if (port_is_free(port)) return port;
  }
  return 0;
}

int free_udp_port() {
  for (int tries = 0; tries < 2000; ++tries) {
    // Each candidate was bindable for TCP in free_port and is kept only if a UDP bind also works.
    const int port = free_port();
    if (port != 0 && port_is_free(port, SOCK_DGRAM)) return port;
  }
  return 0;
}

std::string program_path(const std::string &name) {
  const char *build = std::getenv("DULO_BUILD_DIR");
  // Without DULO_BUILD_DIR the path is relative to the working directory: program_path("dulo")
  // gives "./bin/dulo".
  std::string dir = build != nullptr ? build : ".";
  return dir + "/bin/" + name;
}

std::string source_path(const std::string &relative) {
  const char *src = std::getenv("DULO_SOURCE_DIR");
  std::string dir = src != nullptr ? src : ".";
  return dir + "/" + relative;
}

TempDir::TempDir() {
  char templ[] = "/tmp/dulo_test_XXXXXX";
  const char *made = mkdtemp(templ);
  // When mkdtemp fails, path_ is "/tmp" itself. The destructor checks for exactly that value so it
  // never removes /tmp.
  path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
  if (path_ != "/tmp") {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::string TempDir::write(const std::string &name, const std::string &contents) const {
  const std::string p = file(name);
  // Binary mode with truncation leaves exactly `contents` in the file. The path is returned
  // whether or not the write succeeded.
  std::ofstream out(p, std::ios::binary);
  out << contents;
  return p;
}

std::string from_hex(const std::string &hex) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : hex) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) continue;
    // Two digits make one byte, high digit first: '3' then '1' gives 3*16+1 = 0x31. Skipped
    // characters between them do not break a pair, and a lone final digit is dropped.
    value = value * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

std::string to_hex(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const std::vector<std::string> &env, const std::string *stdin_text) {
  int in_pipe[2] = {-1, -1};
  // If pipe() fails, the constructor returns before forking. pid_ stays -1, so running() and
  // signal() report false.
  if (stdin_text != nullptr && pipe(in_pipe) != 0) return;
  const std::string out_path = dir_.file("stdout");
  const std::string err_path = dir_.file("stderr");
  pid_ = fork();
  // Only the child runs this block. It ends either in execv or in _exit(127), with the perror text
  // in the captured stderr.
  if (pid_ == 0) {
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in_fd = stdin_text != nullptr ? in_pipe[0] : open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The child closes its copy of the write end, so its reads see end of file once the parent
    // calls close_stdin().
    if (stdin_text != nullptr) close(in_pipe[1]);
    // putenv keeps the pointer it is given, so each entry is duplicated to outlive the loop's
    // string.
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so `program` must be a path such as program_path returns.
    // argv[0] is that same path.
    execv(program.c_str(), argv.data());
    std::perror("execv");
    _exit(127);
  }
  if (stdin_text != nullptr) {
    close(in_pipe[0]);
    stdin_fd_ = in_pipe[1];
    // The whole text is written before the constructor returns. The write end stays open in
    // stdin_fd_.
    write_stdin(*stdin_text);
  }
}

Process::~Process() {
  // Closing stdin first lets a child that reads to end of file finish. A child still running is
  // then killed and reaped within up to 5 s.
  close_stdin();
  if (running()) {
    kill(pid_, SIGKILL);
    wait(5000);
  }
}

bool Process::running() {
  // After an end is recorded, the cached status_ answers, because a reaped pid cannot be waited
  // for again.
  if (pid_ <= 0 || status_ != -1) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // An exit gives its code, and a signal gives 128 plus its number, so SIGKILL ends as 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  // 0 from waitpid means still running. A waitpid error gives false with status_ still -1.
  return r == 0;
}

bool Process::signal(int sig) { return pid_ > 0 && status_ == -1 && kill(pid_, sig) == 0; }

bool Process::write_stdin(const std::string &text) {
  if (stdin_fd_ < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop resumes after what was written. A result
    // of 0 or an error gives false.
    ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Process::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

int Process::wait(int timeout_ms) {
  // waited counts only sleeps, so the real wait can be longer. With timeout 12, checks come after
  // 0, 5, 10 and 15 ms of sleep, and the last one returns -1.
  for (int waited = 0;; waited += 5) {
    if (!running()) return status_;
    if (waited >= timeout_ms) return -1;
    sleep_ms(5);
  }
}

bool Process::wait_for_output(const std::string &needle, int timeout_ms, bool in_stderr) {
  for (int waited = 0;; waited += 10) {
    // The whole capture file is reread every 10 ms, so `needle` may span several writes by the
    // child.
    if ((in_stderr ? err() : out()).find(needle) != std::string::npos) return true;
    if (waited >= timeout_ms) return false;
    sleep_ms(10);
  }
}

std::string Process::out() const { return read_file(dir_.file("stdout")); }
std::string Process::err() const { return read_file(dir_.file("stderr")); }

Outcome run(const std::string &program, const std::vector<std::string> &args, int timeout_ms) {
  // On time-out the status is -1, and the Process destructor kills the child as this returns.
  Process p(program_path(program), args);
  const int status = p.wait(timeout_ms);
  return {status, p.out(), p.err()};
}

size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  // Searching again from at + 1 counts overlaps: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

std::vector<PrintedPosition> printed_positions(const std::string &out, const std::string &device) {
  std::vector<PrintedPosition> found;
  const std::string head = "Tracker " + device + ", sensor 0:\n     pos (";
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    PrintedPosition p;
    // A heading whose three numbers cannot be read, such as a line still being written, is
    // skipped.
    if (std::sscanf(out.c_str() + at + head.size(), "%lf, %lf, %lf", &p.x, &p.y, &p.z) == 3) {
      found.push_back(p);
    }
  }
  return found;
}

std::vector<PrintedPosition> watch_positions(
    Process &print, const std::string &device,
    const std::function<bool(const std::vector<PrintedPosition> &)> &enough, int timeout_ms) {
  std::vector<PrintedPosition> seen;
  // A timeout of 0 or less reads nothing and returns no positions. Otherwise the last reading is
  // returned whether or not `enough` accepted it.
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    seen = printed_positions(print.out(), device);
    if (enough(seen)) break;
    usleep(50 * 1000);
  }
  return seen;
}

std::string emulator_configuration(Process &emulator, int timeout_ms) {
  const std::string prefix = "dulo_emulate: configuration: ";
  if (!emulator.wait_for_output(prefix, timeout_ms)) return "";
  // The lines are printed together; wait for the end of the last one.
  emulator.wait_for_output("\n" + prefix, 200);
  const std::string out = emulator.out();
  std::string config;
  for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
    const size_t end = out.find('\n', at);
    // A last line whose newline has not arrived yet ends the scan and is left out.
    if (end == std::string::npos) break;
    config += out.substr(at + prefix.size(), end - at - prefix.size()) + "\n";
  }
  return config;
}

}  // namespace dulo_test
