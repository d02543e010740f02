// Round trip over TCP on 127.0.0.1: a client connection packs a request,
// the server's handler answers with a message of its own, and the client's
// handler sees the answer; both sides wait in mainloop with a time-out. Beside
// it, two raw TCP ping-pongs of frames of the same size between two threads:
// one that waits in poll as the connection does, and a plain blocking one
// (recv until the frame is whole: the tightest baseline).
//
// On a virtual machine a round trip between two cores pays for waking the
// other core (some 15-20 us here), one within a core does not; left to the
// scheduler, each round lands on one or the other and the medians jump
// between the two. So the asking side and the answering side are pinned:
// first to two CPUs (the two least busy ones when the bench starts), as a
// client and a server on one machine usually run, then both to one CPU. For
// each placement the three cases are set up once and take turns in short
// rounds (the first case of each round rotates too), so that a load which
// drifts during the run falls on all three alike; each case's median and
// 99th percentile are taken over all its round trips. Prints them in
// microseconds, the ratios of the connection to both baselines, and what the
// connection adds to the blocking round trip in microseconds. A machine
// busy with other work during the run is named in the output: a pinned side
// then waits for its CPU, and the figures say little.
//
// Usage: bench_roundtrip [round trips [per round]]   (default 20 000, 1 000)
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "core/connection.h"
#include "core/wire_format.h"

namespace {

constexpr uint32_t kPayload = 8;

struct Server {
  dulo_Connection *c;
  dulo_int32 reply_type;
  dulo_int32 sender;
};

int answer(void *userdata, dulo_HANDLERPARAM p) {
  auto *s = static_cast<Server *>(userdata);
  return s->c->pack_message(static_cast<dulo_uint32>(p.payload_len), p.msg_time, s->reply_type,
                            s->sender, p.buffer, dulo_CONNECTION_RELIABLE);
}

int note_reply(void *userdata, dulo_HANDLERPARAM) {
  ++*static_cast<long *>(userdata);
  return 0;
}

struct Figures {
  double median_us = 0;
  double p99_us = 0;
};

Figures summarize(std::vector<double> &samples) {
  std::sort(samples.begin(), samples.end());
  Figures f;
  if (samples.empty()) return f;
  f.median_us = samples[samples.size() / 2] * 1e6;
  f.p99_us = samples[samples.size() * 99 / 100] * 1e6;
  return f;
}

// One way of making round trips, set up once and then asked for rounds of
// them. The answering side runs on a thread of its own, kept on `serve_cpu`;
// the asking side is the calling thread.
class Case {
 public:
  virtual ~Case() = default;
  // False when the case could not be set up.
  virtual bool ok() const = 0;
  // Makes `trips` round trips and adds the time of each to `samples`; false
  // when the peer went away.
  virtual bool round(int trips, std::vector<double> *samples) = 0;
};

class ConnectionCase : public Case {
 public:
  explicit ConnectionCase(int serve_cpu) {
    const int port = dulo_bench::free_port();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    server_.c = dulo_create_server_connection(where.c_str());
    if (!server_.c->doing_okay()) return;
    server_.reply_type = server_.c->register_message_type("Reply");
    server_.sender = server_.c->register_sender("Server");
    server_.c->register_handler(server_.c->register_message_type("Request"), answer, &server_);
    server_thread_ = std::thread([this, serve_cpu] {
      dulo_bench::pin_to(serve_cpu);
      const timeval wait{0, 100000};
      while (!stop_) server_.c->mainloop(&wait);
    });
    client_ = dulo_get_connection_by_name(("Dev@" + where).c_str(), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, true);
    request_ = client_->register_message_type("Request");
    me_ = client_->register_sender("Client");
    client_->register_handler(client_->register_message_type("Reply"), note_reply, &replies_);
    const timeval wait{0, 100000};
    const double give_up = dulo_bench::seconds_now() + 10;
    while (!client_->connected() && dulo_bench::seconds_now() < give_up) client_->mainloop(&wait);
    // Let the server learn the names before timing.
    char payload[kPayload] = {};
    client_->pack_message(kPayload, timeval{0, 0}, request_, me_, payload,
                          dulo_CONNECTION_RELIABLE);
    while (replies_ < 1 && dulo_bench::seconds_now() < give_up) client_->mainloop(&wait);
    ok_ = replies_ >= 1;
  }
  ~ConnectionCase() override {
    stop_ = true;
    if (server_thread_.joinable()) server_thread_.join();
    if (client_ != nullptr) client_->removeReference();
    server_.c->removeReference();
  }
  bool ok() const override { return ok_; }
  bool round(int trips, std::vector<double> *samples) override {
    const timeval wait{0, 100000};
    char payload[kPayload] = {};
    for (int i = 0; i < trips; ++i) {
      const long before = replies_;
      const double t0 = dulo_bench::seconds_now();
      client_->pack_message(kPayload, timeval{0, i}, request_, me_, payload,
                            dulo_CONNECTION_RELIABLE);
      // No answer within a second: the link is gone.
      while (replies_ == before) {
        client_->mainloop(&wait);
        if (replies_ == before && dulo_bench::seconds_now() - t0 > 1) return false;
      }
      samples->push_back(dulo_bench::seconds_now() - t0);
    }
    return true;
  }

 private:
  Server server_{nullptr, -1, -1};
  std::atomic<bool> stop_{false};
  std::thread server_thread_;
  dulo_Connection *client_ = nullptr;
  dulo_int32 request_ = -1;
  dulo_int32 me_ = -1;
  long replies_ = 0;
  bool ok_ = false;
};

// Raw frames echoed by a thread of their own. `blocking`: each side sends
// and then sleeps in recv until the whole frame is there; otherwise each
// waits in poll and reads without blocking, as the connection does.
class RawCase : public Case {
 public:
  static constexpr size_t kFrame = dulo_wire::kHeaderSize + kPayload;

  RawCase(bool blocking, int serve_cpu) : blocking_(blocking) {
    if (!dulo_bench::tcp_pair(&a_, &b_)) return;
    echo_ = std::thread([this, serve_cpu] {
      dulo_bench::pin_to(serve_cpu);
      uint8_t buf[kFrame];
      while (read_frame(b_, buf)) send(b_, buf, kFrame, MSG_NOSIGNAL);
    });
    dulo_wire::encode_header(0, 0, 1, 4, kPayload, frame_);
    ok_ = true;
  }
  ~RawCase() override {
    if (a_ >= 0) shutdown(a_, SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    if (a_ >= 0) close(a_);
    if (b_ >= 0) close(b_);
  }
  bool ok() const override { return ok_; }
  bool round(int trips, std::vector<double> *samples) override {
    uint8_t buf[kFrame];
    for (int i = 0; i < trips; ++i) {
      const double t0 = dulo_bench::seconds_now();
      send(a_, frame_, kFrame, MSG_NOSIGNAL);
      if (!read_frame(a_, buf)) return false;
      samples->push_back(dulo_bench::seconds_now() - t0);
    }
    return true;
  }

 private:
  bool read_frame(int fd, uint8_t *buf) const {
    size_t have = 0;
    while (have < kFrame) {
      if (!blocking_) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
      }
      const ssize_t n = recv(fd, buf + have, kFrame - have, blocking_ ? 0 : MSG_DONTWAIT);
      if (n == 0 || (n < 0 && blocking_)) return false;
      if (n > 0) have += static_cast<size_t>(n);
    }
    return true;
  }

  bool blocking_;
  int a_ = -1, b_ = -1;
  std::thread echo_;
  uint8_t frame_[kFrame] = {};
  bool ok_ = false;
};

constexpr int kCases = 3;
const char *const kNames[kCases] = {
    "dulo connection:       ", "raw TCP pair, poll:    ", "raw TCP pair, blocking:"};

// The three cases with the asking side on `ask_cpu` and the answering side
// on `serve_cpu`, in interleaved rounds; false when one failed.
bool run_placement(int ask_cpu, int serve_cpu, int trips, int per_round, Figures out[kCases]) {
  dulo_bench::pin_to(ask_cpu);
  ConnectionCase connection(serve_cpu);
  RawCase raw_poll(false, serve_cpu);
  RawCase raw_blocking(true, serve_cpu);
  Case *cases[kCases] = {&connection, &raw_poll, &raw_blocking};
  std::vector<double> samples[kCases];
  for (int c = 0; c < kCases; ++c) {
    if (!cases[c]->ok()) {
      std::fprintf(stderr, "bench_roundtrip: could not set up %s\n", kNames[c]);
      return false;
    }
    // A short warm-up, not counted.
    cases[c]->round(100, &samples[c]);
    samples[c].clear();
    samples[c].reserve(static_cast<size_t>(trips));
  }
  const int rounds = (trips + per_round - 1) / per_round;
  for (int r = 0; r < rounds; ++r) {
    const int n = std::min(per_round, trips - r * per_round);
    for (int k = 0; k < kCases; ++k) {
      const int c = (r + k) % kCases;
      if (!cases[c]->round(n, &samples[c])) {
        std::fprintf(stderr, "bench_roundtrip: %s lost its peer\n", kNames[c]);
        return false;
      }
    }
  }
  for (int c = 0; c < kCases; ++c) out[c] = summarize(samples[c]);
  return true;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void print_figures(const Figures f[kCases], bool target) {
  for (int c = 0; c < kCases; ++c) {
    std::printf("  %s median %7.1f us, p99 %7.1f us\n", kNames[c], f[c].median_us, f[c].p99_us);
  }
  const Figures &conn = f[0], &raw = f[1], &blocking = f[2];
  std::printf("  ratio connection/raw poll:     median %.2f, p99 %.2f\n",
              ratio(conn.median_us, raw.median_us), ratio(conn.p99_us, raw.p99_us));
  std::printf("  ratio connection/raw blocking: median %.2f, p99 %.2f",
              ratio(conn.median_us, blocking.median_us), ratio(conn.p99_us, blocking.p99_us));
  if (target) {
    const double r = ratio(conn.median_us, blocking.median_us);
    std::printf("   target median <= 1.25: %s", r > 0 && r <= 1.25 ? "ok" : "MISSED");
  }
  std::printf("\n  the connection adds %.1f us to the blocking round trip (median)\n",
              conn.median_us - blocking.median_us);
}

}  // namespace

int main(int argc, char **argv) {
  int trips = 20000;
  int per_round = 1000;
  const auto number = [](const char *text, int *out) {
    const char *end = text + std::strlen(text);
    return std::from_chars(text, end, *out).ptr == end && *out > 0;
  };
  if (argc > 3 || (argc > 1 && !number(argv[1], &trips)) ||
      (argc > 2 && !number(argv[2], &per_round))) {
    const bool asked =
        argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    std::fprintf(asked ? stdout : stderr,
                 "Usage: %s [round trips [per round]]   (20000 1000)\n"
                 "  round trips per case; the connection and both raw baselines take turns,\n"
                 "  one round each, first on two CPUs, then on one\n",
                 argv[0]);
    return asked ? 0 : 1;
  }
  per_round = std::min(per_round, trips);
  const int rounds = (trips + per_round - 1) / per_round;
  const dulo_bench::MachineLook before_run = dulo_bench::look_at_machine();
  const std::vector<int> cpus = dulo_bench::cpus_by_idleness();
  std::printf("%d round trips of %u-byte payloads per case, in %d interleaved rounds of %d\n",
              trips, kPayload, rounds, per_round);

  Figures two[kCases], one[kCases];
  bool have_two = false;
  if (cpus.size() >= 2) {
    if (!run_placement(cpus[0], cpus[1], trips, per_round, two)) return 1;
    have_two = true;
    std::printf("asking side on CPU %d, answering side on CPU %d:\n", cpus[0], cpus[1]);
    print_figures(two, true);
  }
  const int single = cpus.empty() ? -1 : cpus[0];
  if (!run_placement(single, single, trips, per_round, one)) return 1;
  std::printf("both sides on CPU %d:\n", single);
  print_figures(one, !have_two);
  const dulo_bench::MachineLook after_run = dulo_bench::look_at_machine();
  dulo_bench::note_busy_machine(before_run, after_run);
  return 0;
}
