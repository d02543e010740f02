// Throughput of tracker position reports (64-byte payloads, 88 bytes on the
// wire) from one server connection to one client connection over TCP on
// 127.0.0.1, each side on a thread of its own, beside a raw TCP socket pair
// streaming the same frames (same header, same payload) in the same batches.
// It measures the stream: position reports of low latency would otherwise
// leave in datagrams, which a flood like this one overflows, so the
// connections here are made without the low-latency channel.
//
// The sending and the receiving thread are kept on two CPUs of their own,
// as a server and its client usually run. Which two matters on a virtual
// machine (here one pair of CPUs streams a third slower than another, for
// both sides alike but not in the same measure), so the rounds go round
// three pairs taken from the six least busy CPUs when the bench starts. In
// each round the connection and the raw pair run one after the other on the
// same two CPUs (which of them goes first alternates), so that a load which
// drifts during the run falls on both alike. Prints the best and the median
// of the rounds in reports per second, their ratios, and the median of the
// ratios of each round's connection to its raw pair: the figure least moved
// by drifting load and by the choice of CPUs, judged against the target.
//
// Usage: bench_throughput [reports [connection|raw [rounds]]]
//        (default 5 000 000 per round, both, 9 rounds)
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

// A position report: sensor, padding, three position and four orientation
// doubles.
constexpr uint32_t kPayload = 64;
constexpr int kBatch = 1000;         // reports packed between two mainloop passes
constexpr size_t kFlushAt = 64 * 1024;  // the connection's own flush threshold
constexpr double kStall = 5;            // s without a report before a round gives up

int count_report(void *userdata, dulo_HANDLERPARAM p) {
  auto *count = static_cast<long *>(userdata);
  if (p.payload_len == static_cast<dulo_int32>(kPayload)) ++*count;
  return 0;
}

double run_connection(long reports, int receive_cpu) {
  const int port = dulo_bench::free_port();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  dulo_Connection *server = dulo_create_server_connection(where.c_str());
  if (!server->doing_okay()) return 0;
  const dulo_int32 type = server->register_message_type("Tracker Pos/Quat");
  const dulo_int32 sender = server->register_sender("Tracker0");

  std::atomic<bool> client_ready{false};
  std::atomic<bool> client_done{false};
  double end_time = 0;
  long received = 0;
  std::thread client_thread([&] {
    dulo_bench::pin_to(receive_cpu);
    dulo_Connection *client = dulo_get_connection_by_name(("Tracker0@" + where).c_str(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, true);
    long count = 0;
    client->register_handler(client->register_message_type("Tracker Pos/Quat"), count_report, &count);
    const timeval wait{0, 10000};
    while (!client->connected()) client->mainloop(&wait);
    client_ready = true;
    // Bounded: every report should come, but if the stream stalls for
    // kStall seconds the round ends and says so.
    long seen = 0;
    double last_progress = dulo_bench::seconds_now();
    while (count < reports) {
      client->mainloop(&wait);
      const double now = dulo_bench::seconds_now();
      if (count != seen) {
        seen = count;
        last_progress = now;
      } else if (now - last_progress > kStall) {
        break;
      }
    }
    end_time = count == reports ? dulo_bench::seconds_now() : 0;
    received = count;
    client_done = true;
    client->removeReference();
  });
  const timeval wait{0, 1000};
  while (!client_ready || !server->connected()) server->mainloop(&wait);

  char payload[kPayload];
  std::memset(payload, 0x5a, sizeof payload);
  const double start = dulo_bench::seconds_now();
  timeval stamp{1700000000, 0};
  for (long i = 0; i < reports; ++i) {
    stamp.tv_usec = static_cast<suseconds_t>(i % 1000000);
    server->pack_message(kPayload, stamp, type, sender, payload, dulo_CONNECTION_LOW_LATENCY);
    if (i % kBatch == kBatch - 1) server->mainloop();
  }
  while (!client_done) server->mainloop(&wait);
  client_thread.join();
  server->removeReference();
  if (end_time == 0) {
    std::fprintf(stderr,
                 "bench_throughput: the client got %ld of %ld reports, then nothing for %.0f s; "
                 "round not counted\n",
                 received, reports, kStall);
    return 0;
  }
  return static_cast<double>(reports) / (end_time - start);
}

double run_raw(long reports, int receive_cpu) {
  int a = -1, b = -1;
  if (!dulo_bench::tcp_pair(&a, &b)) return 0;
  double end_time = 0;
  std::thread receiver([&] {
    dulo_bench::pin_to(receive_cpu);
    std::vector<uint8_t> buf(256 * 1024);
    size_t have = 0;
    long count = 0;
    while (count < reports) {
      const ssize_t n = recv(b, buf.data() + have, buf.size() - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      size_t at = 0;
      while (have - at >= dulo_wire::kHeaderSize) {
        const uint32_t len = dulo_wire::get_u32(buf.data() + at);
        if (have - at < len) break;
        if (dulo_wire::get_u32(buf.data() + at + 20) == kPayload) ++count;
        at += len;
      }
      std::memmove(buf.data(), buf.data() + at, have - at);
      have -= at;
    }
    end_time = dulo_bench::seconds_now();
  });
  std::vector<uint8_t> out;
  out.reserve(2 * kFlushAt);
  uint8_t frame[dulo_wire::kHeaderSize + kPayload];
  std::memset(frame + dulo_wire::kHeaderSize, 0x5a, kPayload);
  const auto flush = [&] {
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = send(a, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
    out.clear();
  };
  const double start = dulo_bench::seconds_now();
  for (long i = 0; i < reports; ++i) {
    dulo_wire::encode_header(1700000000, static_cast<int32_t>(i % 1000000), 1, 4, kPayload, frame);
    out.insert(out.end(), frame, frame + sizeof frame);
    if (out.size() >= kFlushAt || i % kBatch == kBatch - 1) flush();
  }
  flush();
  receiver.join();
  close(a);
  close(b);
  return static_cast<double>(reports) / (end_time - start);
}

}  // namespace

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// The middle of the rounds that counted (0 when none did).
double median(std::vector<double> v) {
  v.erase(std::remove(v.begin(), v.end(), 0.0), v.end());
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double best(const std::vector<double> &v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

int main(int argc, char **argv) {
  long reports = 5000000;
  int rounds = 9;
  const std::string only = argc > 2 ? argv[2] : "";
  const auto usage = [&](bool asked) {
    std::fprintf(asked ? stdout : stderr,
                 "Usage: %s [reports [connection|raw [rounds]]]   (5000000, both, 9)\n"
                 "  reports per round; connection and raw rounds alternate\n",
                 argv[0]);
    return asked ? 0 : 1;
  };
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    return usage(true);
  }
  if (argc > 4) return usage(false);
  if (argc > 1) {
    const char *end = argv[1] + std::strlen(argv[1]);
    if (std::from_chars(argv[1], end, reports).ptr != end || reports <= 0 ||
        (!only.empty() && only != "connection" && only != "raw")) {
      return usage(false);
    }
  }
  if (argc > 3) {
    const char *end = argv[3] + std::strlen(argv[3]);
    if (std::from_chars(argv[3], end, rounds).ptr != end || rounds <= 0) return usage(false);
  }
  // This bench measures the stream (see the top of this file).
  dulo_set_udp_channel(false);
  const dulo_bench::MachineLook before_run = dulo_bench::look_at_machine();
  const std::vector<int> cpus = dulo_bench::cpus_by_idleness();
  // Round r runs on pair r % 3 of the six least busy CPUs (fewer pairs
  // when fewer CPUs may be used; none pinned with one).
  const size_t pairs = std::max<size_t>(1, std::min<size_t>(3, cpus.size() / 2));
  const auto cpu_of = [&](int round, int side) {
    const size_t at = 2 * (static_cast<size_t>(round) % pairs) + static_cast<size_t>(side);
    return cpus.size() < 2 ? -1 : cpus[at];
  };
  std::vector<double> conn, raw;
  for (int round = 0; round < rounds; ++round) {
    const int receive_cpu = cpu_of(round, 1);
    dulo_bench::pin_to(cpu_of(round, 0));
    // Odd rounds start with the raw pair.
    for (int k = 0; k < 2; ++k) {
      const bool raw_turn = (round + k) % 2 == 1;
      if (raw_turn && only != "connection") raw.push_back(run_raw(reports, receive_cpu));
      if (!raw_turn && only != "raw") conn.push_back(run_connection(reports, receive_cpu));
    }
  }
  const dulo_bench::MachineLook after_run = dulo_bench::look_at_machine();
  std::vector<double> paired;
  for (size_t i = 0; i < conn.size() && i < raw.size(); ++i) {
    if (conn[i] > 0 && raw[i] > 0) paired.push_back(conn[i] / raw[i]);
  }
  const double best_conn = best(conn), best_raw = best(raw);
  const double median_conn = median(conn), median_raw = median(raw);
  std::printf(
      "reports of %u payload bytes (%u on the wire) over the stream (no low-latency "
      "channel), %ld per round, %d rounds, connection and raw alternating\n",
      kPayload, kPayload + static_cast<uint32_t>(dulo_wire::kHeaderSize), reports, rounds);
  std::printf("sending and receiving thread on CPUs");
  for (size_t i = 0; i < pairs && i < static_cast<size_t>(rounds); ++i) {
    std::printf(" %d+%d", cpu_of(static_cast<int>(i), 0), cpu_of(static_cast<int>(i), 1));
  }
  std::printf(" (one pair per round in turn)\n");
  if (only != "raw") {
    std::printf("dulo connection: best %12.0f reports/s, median %12.0f\n", best_conn, median_conn);
  }
  if (only != "connection") {
    std::printf("raw TCP pair:    best %12.0f reports/s, median %12.0f\n", best_raw, median_raw);
  }
  if (only.empty()) {
    const double m = median(paired);
    std::printf("ratio connection/raw: best %.2f, median %.2f\n", ratio(best_conn, best_raw),
                ratio(median_conn, median_raw));
    std::printf("ratio of each round's connection to its raw pair: median %.2f of %zu rounds   "
                "target >= 0.70: %s\n",
                m, paired.size(), m >= 0.7 ? "ok" : "MISSED");
    std::printf("  by round:");
    for (const double r : paired) std::printf(" %.2f", r);
    std::printf("\n");
  }
  dulo_bench::note_busy_machine(before_run, after_run);
  return best_conn > 0 || only == "raw" ? 0 : 1;
}
