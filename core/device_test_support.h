// Test support for the device bases and clients: a device connection over
// "loopback:" or TCP on 127.0.0.1, the names clients use to reach it, a pump
// that runs everything until a condition holds, and exact-size payload copies
// for decoders (so that AddressSanitizer sees any read past the end).
#ifndef DULO_CORE_DEVICE_TEST_SUPPORT_H
#define DULO_CORE_DEVICE_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base.h"
#include "core/connection.h"
#include "testing/test_support.h"

namespace dulo_devtest {

enum class Transport { kLoopback, kTcp };

inline std::string transport_name(Transport t) { return t == Transport::kTcp ? "tcp" : "loopback"; }

// Names parameterised tests by their transport; with kTransports:
//   INSTANTIATE_TEST_SUITE_P(Transports, Suite, kTransports, transport_param_name);
inline std::string transport_param_name(const ::testing::TestParamInfo<Transport> &p) {
  return transport_name(p.param);
}
#define kTransports \
  ::testing::Values(dulo_devtest::Transport::kLoopback, dulo_devtest::Transport::kTcp)

// The server side of a test: one connection for the devices.
class Bench {
 public:
  explicit Bench(Transport t) : tcp_(t == Transport::kTcp) {
    if (tcp_) {
      port_ = dulo_test::free_port();
      server_ = dulo_create_server_connection((":" + std::to_string(port_)).c_str());
    } else {
      server_ = dulo_create_server_connection("loopback:");
    }
  }
  ~Bench() { server_->removeReference(); }
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  dulo_Connection *server() const { return server_; }
  bool tcp() const { return tcp_; }
  int port() const { return port_; }

  // What a client passes to reach `device`: over TCP "device@localhost:port"
  // with no connection (it opens its own), on loopback the name with the
  // device's connection.
  std::string client_name(const std::string &device) const {
    return tcp_ ? device + "@localhost:" + std::to_string(port_) : device + "@localhost";
  }
  dulo_Connection *client_connection() const { return tcp_ ? nullptr : server_; }

  // Passes of: the server connection, then each object's mainloop, 1 ms
  // apart, until `done` or `ms` milliseconds pass. Returns done().
  bool run_until(const std::function<bool()> &done, const std::vector<dulo_BaseClass *> &objects,
                 int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const timeval wait{0, 1000};
    while (std::chrono::steady_clock::now() < end) {
      server_->mainloop(&wait);
      for (dulo_BaseClass *o : objects) o->mainloop();
      if (done()) return true;
    }
    return done();
  }
  void run_for(int ms, const std::vector<dulo_BaseClass *> &objects) {
    run_until([] { return false; }, objects, ms);
  }

 private:
  bool tcp_;
  int port_ = 0;
  dulo_Connection *server_ = nullptr;
};

// A heap copy of exactly the bytes given.
class ExactBytes {
 public:
  explicit ExactBytes(const std::string &bytes)
      : len_(static_cast<dulo_int32>(bytes.size())),
        data_(new char[bytes.size() + (bytes.empty() ? 1 : 0)]) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  const char *data() const { return data_.get(); }
  dulo_int32 len() const { return len_; }

 private:
  dulo_int32 len_;
  std::unique_ptr<char[]> data_;
};

// Big-endian building blocks for hand-made payloads.
inline std::string be32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 8), static_cast<char>(u)};
}
inline std::string be64(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  std::string s;
  for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>(u >> (8 * i)));
  return s;
}
inline std::string hex(const char *p, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (i > 0) s.push_back(' ');
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// Packs `payload` on `c` as a message of the type named `type` from the
// sender named `sender`. 0 or -1.
inline int pack_raw(dulo_Connection *c, const char *type, const char *sender,
                    const std::string &payload) {
  timeval t;
  gettimeofday(&t, nullptr);
  return c->pack_message(static_cast<dulo_uint32>(payload.size()), t,
                         c->register_message_type(type), c->register_sender(sender), payload.data(),
                         dulo_CONNECTION_RELIABLE);
}

}  // namespace dulo_devtest

#endif
