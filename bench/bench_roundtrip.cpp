// Round trip over TCP on 127.0.0.1: a client connection packs a request,
// the server's handler answers with a message of its own, and the client's
// handler sees the answer; both sides wait in mainloop with a time-out. Beside
// it, two raw TCP ping-pongs of frames of the same size between two threads:
// one that waits in poll as the connection does, and a plain blocking one
// (recv until the frame is whole: the tightest baseline). Prints the median
// and 99th percentile in microseconds, and the ratios to both.
//
// Usage: bench_roundtrip [round trips]   (default 20 000)
#include <poll.h>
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

Figures run_connection(int trips) {
  const int port = dulo_bench::free_port();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  Server server{dulo_create_server_connection(where.c_str()), -1, -1};
  if (!server.c->doing_okay()) return {};
  server.reply_type = server.c->register_message_type("Reply");
  server.sender = server.c->register_sender("Server");
  server.c->register_handler(server.c->register_message_type("Request"), answer, &server);
  std::atomic<bool> stop{false};
  std::thread server_thread([&] {
    const timeval wait{0, 100000};
    while (!stop) server.c->mainloop(&wait);
  });

  dulo_Connection *client = dulo_get_connection_by_name(("Dev@" + where).c_str(), nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, true);
  const dulo_int32 request = client->register_message_type("Request");
  const dulo_int32 me = client->register_sender("Client");
  long replies = 0;
  client->register_handler(client->register_message_type("Reply"), note_reply, &replies);
  const timeval wait{0, 100000};
  while (!client->connected()) client->mainloop(&wait);
  // Let the server learn the names before timing.
  char payload[kPayload] = {};
  client->pack_message(kPayload, timeval{0, 0}, request, me, payload, dulo_CONNECTION_RELIABLE);
  while (replies < 1) client->mainloop(&wait);

  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(trips));
  for (int i = 0; i < trips; ++i) {
    const long before = replies;
    const double t0 = dulo_bench::seconds_now();
    client->pack_message(kPayload, timeval{0, i}, request, me, payload, dulo_CONNECTION_RELIABLE);
    while (replies == before) client->mainloop(&wait);
    samples.push_back(dulo_bench::seconds_now() - t0);
  }
  stop = true;
  server_thread.join();
  client->removeReference();
  server.c->removeReference();
  return summarize(samples);
}

Figures run_raw(int trips) {
  int a = -1, b = -1;
  if (!dulo_bench::tcp_pair(&a, &b)) return {};
  constexpr size_t kFrame = dulo_wire::kHeaderSize + kPayload;
  const auto read_frame = [](int fd, uint8_t *buf) {
    size_t have = 0;
    while (have < kFrame) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 100);
      const ssize_t n = recv(fd, buf + have, kFrame - have, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n > 0) have += static_cast<size_t>(n);
    }
    return true;
  };
  std::thread echo([&] {
    uint8_t buf[kFrame];
    while (read_frame(b, buf)) send(b, buf, kFrame, MSG_NOSIGNAL);
  });
  uint8_t frame[kFrame] = {};
  dulo_wire::encode_header(0, 0, 1, 4, kPayload, frame);
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(trips));
  uint8_t buf[kFrame];
  for (int i = 0; i < trips; ++i) {
    const double t0 = dulo_bench::seconds_now();
    send(a, frame, kFrame, MSG_NOSIGNAL);
    if (!read_frame(a, buf)) break;
    samples.push_back(dulo_bench::seconds_now() - t0);
  }
  shutdown(a, SHUT_RDWR);
  echo.join();
  close(a);
  close(b);
  return summarize(samples);
}

// The same ping-pong with blocking sockets and nothing else: each side
// sends and then sleeps in recv until the whole frame is there.
Figures run_blocking_raw(int trips) {
  int a = -1, b = -1;
  if (!dulo_bench::tcp_pair(&a, &b)) return {};
  constexpr size_t kFrame = dulo_wire::kHeaderSize + kPayload;
  const auto read_frame = [](int fd, uint8_t *buf) {
    size_t have = 0;
    while (have < kFrame) {
      const ssize_t n = recv(fd, buf + have, kFrame - have, 0);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  };
  std::thread echo([&] {
    uint8_t buf[kFrame];
    while (read_frame(b, buf)) send(b, buf, kFrame, MSG_NOSIGNAL);
  });
  uint8_t frame[kFrame] = {};
  dulo_wire::encode_header(0, 0, 1, 4, kPayload, frame);
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(trips));
  uint8_t buf[kFrame];
  for (int i = 0; i < trips; ++i) {
    const double t0 = dulo_bench::seconds_now();
    send(a, frame, kFrame, MSG_NOSIGNAL);
    if (!read_frame(a, buf)) break;
    samples.push_back(dulo_bench::seconds_now() - t0);
  }
  shutdown(a, SHUT_RDWR);
  echo.join();
  close(a);
  close(b);
  return summarize(samples);
}

}  // namespace

int main(int argc, char **argv) {
  int trips = 20000;
  if (argc > 1) {
    const char *end = argv[1] + std::strlen(argv[1]);
    if (std::from_chars(argv[1], end, trips).ptr != end || trips <= 0) {
      std::fprintf(stderr, "Usage: %s [round trips]\n", argv[0]);
      return 1;
    }
  }
  const Figures conn = run_connection(trips);
  const Figures raw = run_raw(trips);
  const Figures blocking = run_blocking_raw(trips);
  std::printf("%d round trips of %u-byte payloads\n", trips, kPayload);
  std::printf("dulo connection:        median %7.1f us, p99 %7.1f us\n", conn.median_us,
              conn.p99_us);
  std::printf("raw TCP pair, poll:     median %7.1f us, p99 %7.1f us\n", raw.median_us,
              raw.p99_us);
  std::printf("raw TCP pair, blocking: median %7.1f us, p99 %7.1f us\n", blocking.median_us,
              blocking.p99_us);
  std::printf("ratio connection/raw poll:     median %.2f, p99 %.2f\n",
              raw.median_us > 0 ? conn.median_us / raw.median_us : 0.0,
              raw.p99_us > 0 ? conn.p99_us / raw.p99_us : 0.0);
  std::printf("ratio connection/raw blocking: median %.2f, p99 %.2f\n",
              blocking.median_us > 0 ? conn.median_us / blocking.median_us : 0.0,
              blocking.p99_us > 0 ? conn.p99_us / blocking.p99_us : 0.0);
  return conn.median_us > 0 ? 0 : 1;
}
