// Test support for the client tools' end-to-end tests: a server connection
// with devices serviced on a thread of the test process, the real server
// program on a free port, and small helpers for the tools' output.
#ifndef DULO_CLIENTS_CLIENT_E2E_SUPPORT_H
#define DULO_CLIENTS_CLIENT_E2E_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base.h"
#include "core/connection.h"
#include "foundation/time_value.h"
#include "testing/test_support.h"

namespace dulo_clients_test {

// A listening connection on a free port whose devices are serviced, with the
// connection, every millisecond on a thread of its own. The test reaches the
// connection and the devices only inside with(), which pauses the thread.
class ThreadedServer {
 public:
  ThreadedServer() : ThreadedServer(dulo_test::free_port()) {}
  explicit ThreadedServer(int port) : port_(port) {
    connection_ = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
  }
  ~ThreadedServer() {
    stop();
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) it->reset();
    connection_->removeReference();
  }
  ThreadedServer(const ThreadedServer &) = delete;
  ThreadedServer &operator=(const ThreadedServer &) = delete;

  bool ok() const { return connection_->doing_okay(); }
  int port() const { return port_; }
  dulo_Connection *connection() { return connection_; }
  // "Device@localhost:port".
  std::string name(const std::string &device) const {
    return device + "@localhost:" + std::to_string(port_);
  }

  // Takes ownership of a device built on connection(); its mainloop runs on
  // every pass. Call before start() or inside with().
  template <typename T>
  T *add(T *device) {
    devices_.emplace_back(device);
    return device;
  }

  void start() {
    running_ = true;
    thread_ = std::thread([this] { pump(); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // Runs f() while the service thread waits; returns what f returns.
  template <typename F>
  auto with(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

  // Services once more and waits for at least `ms` milliseconds, so that
  // what with() packed goes out.
  void settle(int ms = 20) { dulo_SleepMsecs(ms); }

  bool connected() {
    return with([this] { return connection_->connected(); });
  }

 private:
  void pump() {
    while (running_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &d : devices_) d->mainloop();
        connection_->mainloop(nullptr);
      }
      dulo_SleepMsecs(1);
    }
  }

  int port_;
  dulo_Connection *connection_;
  std::vector<std::unique_ptr<dulo_BaseClass>> devices_;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

// True once something accepts TCP connections on 127.0.0.1:port (within
// timeout_ms).
inline bool wait_listening(int port, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    usleep(20 * 1000);
  }
  return false;
}

// The server program on a free port with the given configuration text.
class RealServer {
 public:
  explicit RealServer(const std::string &config) : port_(dulo_test::free_port()) {
    std::string cfg = dir_.write("dulo.cfg", config);
    process_ = std::make_unique<dulo_test::Process>(
        dulo_test::program_path("dulo"), std::vector<std::string>{"-f", cfg, std::to_string(port_)});
    ready_ = wait_listening(port_, 10000) && process_->running();
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string name(const std::string &device) const {
    return device + "@localhost:" + std::to_string(port_);
  }
  dulo_test::Process &process() { return *process_; }

 private:
  dulo_test::TempDir dir_;
  int port_;
  std::unique_ptr<dulo_test::Process> process_;
  bool ready_ = false;
};

// Sends ^C and waits for the end; returns the exit status (-1 on time-out).
inline int interrupt(dulo_test::Process &p, int timeout_ms = 5000) {
  p.signal(SIGINT);
  return p.wait(timeout_ms);
}

// Number of times `needle` occurs in `text`.
inline int count_of(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// The lines of `text` that contain `needle`.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

}  // namespace dulo_clients_test

#endif
