// Throughput of tracker position reports (64-byte payloads, 88 bytes on the
// wire) from one server connection to one client connection over TCP on
// 127.0.0.1, each side on a thread of its own, beside a raw TCP socket pair
// streaming the same frames (same header, same payload) in the same batches.
// Prints the best and the median of five rounds in reports per second, and
// the ratios.
//
// Usage: bench_throughput [reports [connection|raw]]   (default 5 000 000, both)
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

int count_report(void *userdata, dulo_HANDLERPARAM p) {
  auto *count = static_cast<long *>(userdata);
  if (p.payload_len == static_cast<dulo_int32>(kPayload)) ++*count;
  return 0;
}

double run_connection(long reports) {
  const int port = dulo_bench::free_port();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  dulo_Connection *server = dulo_create_server_connection(where.c_str());
  if (!server->doing_okay()) return 0;
  const dulo_int32 type = server->register_message_type("Tracker Pos/Quat");
  const dulo_int32 sender = server->register_sender("Tracker0");

  std::atomic<bool> client_ready{false};
  std::atomic<bool> client_done{false};
  double end_time = 0;
  std::thread client_thread([&] {
    dulo_Connection *client = dulo_get_connection_by_name(("Tracker0@" + where).c_str(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, true);
    long count = 0;
    client->register_handler(client->register_message_type("Tracker Pos/Quat"), count_report, &count);
    const timeval wait{0, 10000};
    while (!client->connected()) client->mainloop(&wait);
    client_ready = true;
    const double give_up = dulo_bench::seconds_now() + 120;
    while (count < reports && dulo_bench::seconds_now() < give_up) client->mainloop(&wait);
    end_time = count == reports ? dulo_bench::seconds_now() : 0;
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
    std::fprintf(stderr, "bench_throughput: the client did not get every report\n");
    return 0;
  }
  return static_cast<double>(reports) / (end_time - start);
}

double run_raw(long reports) {
  int a = -1, b = -1;
  if (!dulo_bench::tcp_pair(&a, &b)) return 0;
  double end_time = 0;
  std::thread receiver([&] {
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

int main(int argc, char **argv) {
  long reports = 5000000;
  const std::string only = argc > 2 ? argv[2] : "";
  if (argc > 1) {
    const char *end = argv[1] + std::strlen(argv[1]);
    if (std::from_chars(argv[1], end, reports).ptr != end || reports <= 0 ||
        (!only.empty() && only != "connection" && only != "raw")) {
      std::fprintf(stderr, "Usage: %s [reports [connection|raw]]\n", argv[0]);
      return 1;
    }
  }
  constexpr int kRounds = 5;
  std::vector<double> conn, raw;
  for (int round = 0; round < kRounds; ++round) {
    conn.push_back(only != "raw" ? run_connection(reports) : 0);
    raw.push_back(only != "connection" ? run_raw(reports) : 0);
  }
  std::sort(conn.begin(), conn.end());
  std::sort(raw.begin(), raw.end());
  const double best_conn = conn.back(), best_raw = raw.back();
  const double median_conn = conn[kRounds / 2], median_raw = raw[kRounds / 2];
  std::printf("reports of %u payload bytes (%u on the wire), %ld per run, %d rounds\n", kPayload,
              kPayload + static_cast<uint32_t>(dulo_wire::kHeaderSize), reports, kRounds);
  std::printf("dulo connection: best %12.0f reports/s, median %12.0f\n", best_conn, median_conn);
  std::printf("raw TCP pair:    best %12.0f reports/s, median %12.0f\n", best_raw, median_raw);
  std::printf("ratio connection/raw: best %.2f, median %.2f\n",
              best_raw > 0 ? best_conn / best_raw : 0.0,
              median_raw > 0 ? median_conn / median_raw : 0.0);
  return best_conn > 0 || only == "raw" ? 0 : 1;
}
