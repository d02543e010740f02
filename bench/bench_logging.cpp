// What logging costs the server loop. A server connection on 127.0.0.1 with
// one client packs tracker-sized reports (64-byte payloads) and runs its
// mainloop, with no log, with an outgoing log (-lo), and with both logs and
// the client's messages coming in (-li); the client reads on another thread.
// Prints the server side's time per report for each, the cost logging adds,
// and what that cost comes to at 10 000 reports a second, as a share of each
// second.
//
// Usage: bench_logging [reports]   (default 500 000)
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/bench_common.h"
#include "core/connection.h"

namespace {

constexpr uint32_t kPayload = 64;
constexpr int kBatch = 100;  // reports between two mainloop passes

struct Config {
  const char *what;
  bool out_log;
  bool in_log;
};

// Seconds the server spends packing `reports` reports and running its loop
// (the client echoes one message per batch when `in_log` is set).
double run(const Config &cfg, long reports, const std::string &dir) {
  const int port = dulo_bench::free_port();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const std::string in_name = dir + "/in_" + std::to_string(port);
  const std::string out_name = dir + "/out_" + std::to_string(port);
  dulo_Connection *server = dulo_create_server_connection(
      where.c_str(), cfg.in_log ? in_name.c_str() : nullptr,
      cfg.out_log ? out_name.c_str() : nullptr);
  if (!server->doing_okay()) return 0;
  const dulo_int32 type = server->register_message_type("Tracker Pos/Quat");
  const dulo_int32 sender = server->register_sender("Tracker0");

  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  std::atomic<long> received{0};
  std::thread client_thread([&] {
    dulo_Connection *client = dulo_get_connection_by_name(("Tracker0@" + where).c_str(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, true);
    const dulo_int32 reply = client->register_message_type("Reply");
    const dulo_int32 me = client->register_sender("Client");
    struct Echo {
      dulo_Connection *c;
      dulo_int32 type, sender;
      std::atomic<long> *received;
      bool echo;
    } echo{client, reply, me, &received, cfg.in_log};
    client->register_handler(
        client->register_message_type("Tracker Pos/Quat"),
        [](void *u, dulo_HANDLERPARAM p) {
          auto *e = static_cast<Echo *>(u);
          if (e->received->fetch_add(1) % kBatch == 0 && e->echo) {
            e->c->pack_message(static_cast<dulo_uint32>(p.payload_len), p.msg_time, e->type,
                               e->sender, p.buffer, dulo_CONNECTION_RELIABLE);
          }
          return 0;
        },
        &echo);
    const timeval wait{0, 1000};
    while (!client->connected()) client->mainloop(&wait);
    ready = true;
    while (!stop) client->mainloop(&wait);
    client->removeReference();
  });
  const timeval none{0, 0};
  while (!ready || !server->connected()) server->mainloop(&none);

  char payload[kPayload];
  std::memset(payload, 7, sizeof payload);
  double busy = 0;
  for (long sent = 0; sent < reports;) {
    const double start = dulo_bench::seconds_now();
    timeval now;
    gettimeofday(&now, nullptr);
    for (int i = 0; i < kBatch && sent < reports; ++i, ++sent) {
      server->pack_message(kPayload, now, type, sender, payload, dulo_CONNECTION_RELIABLE);
    }
    server->mainloop(&none);
    busy += dulo_bench::seconds_now() - start;
    // Let the client keep up, so that no queue grows without bound.
    while (received.load() + 20 * kBatch < sent) {
      const double wait_start = dulo_bench::seconds_now();
      server->mainloop(&none);
      busy += dulo_bench::seconds_now() - wait_start;
    }
  }
  const double start = dulo_bench::seconds_now();
  server->save_log_so_far();
  busy += dulo_bench::seconds_now() - start;
  stop = true;
  client_thread.join();
  const double close_start = dulo_bench::seconds_now();
  server->removeReference();  // closes the logs
  busy += dulo_bench::seconds_now() - close_start;
  unlink(in_name.c_str());
  unlink((in_name + "-1").c_str());
  unlink(out_name.c_str());
  return busy;
}

}  // namespace

int main(int argc, char *argv[]) {
  long reports = 500000;
  if (argc > 1) {
    const char *end = argv[1] + std::strlen(argv[1]);
    if (std::from_chars(argv[1], end, reports).ptr != end || reports <= 0) {
      std::fprintf(stderr, "Usage: %s [reports]\n", argv[0]);
      return 1;
    }
  }
  char dir[] = "/tmp/bench_logging_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const Config configs[] = {
      {"no log", false, false},
      {"outgoing log", true, false},
      {"both logs, client echoing", true, true},
  };
  double per_report[3] = {0, 0, 0};
  for (int round = 0; round < 3; ++round) {  // the best of three
    for (int i = 0; i < 3; ++i) {
      const double s = run(configs[i], reports, dir) / static_cast<double>(reports);
      if (per_report[i] == 0 || s < per_report[i]) per_report[i] = s;
    }
  }
  rmdir(dir);
  std::printf("server loop, %ld reports of %u bytes (best of 3):\n", reports, kPayload);
  for (int i = 0; i < 3; ++i) {
    const double added = per_report[i] - per_report[0];
    std::printf("  %-28s %7.1f ns/report", configs[i].what, per_report[i] * 1e9);
    if (i > 0) {
      std::printf("  (+%.1f ns; at 10 000 reports/s: %.3f %% of each second)",
                  added * 1e9, added * 10000 * 100);
    }
    std::printf("\n");
  }
  return 0;
}
