// A 1 kHz tracker to one client across a lossy link: a server connection
// packs a position report every millisecond on one thread, a client
// connection takes them on another, over 127.0.0.1 inside a private network
// where an nftables rule drops 0 %, 1 % and 5 % of the packets at random.
// For each loss it prints, for the stream alone, for the low-latency channel,
// and for the channel with redundant transmission (each report twice, 1 ms
// apart), the median and 99th percentile of report age at delivery and the
// fraction of reports delivered once; then, without loss, the throughput of
// small reports on the stream and on the channel. Ratios are against the
// stream alone of the same run.
//
// Where the system allows no private network or no nftables rule, the bench
// says so and runs the 0 % case only (on the shared loopback).
//
// Usage: bench_lossy_link [seconds per case]   (default 3)
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "core/connection.h"
#include "core/redundancy.h"

namespace {

// ---- the private network and its loss rule

bool write_file(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool loopback_up(std::string *why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!ok) *why = std::string("bringing up lo: ") + std::strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

// Moves the process into a network of its own. Without root, a user
// namespace comes with it in which the caller is root, so that the nft
// program it runs may change that network's rules (and nothing else).
bool enter_private_network(std::string *why) {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNET) != 0) {
      *why = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    return loopback_up(why);
  }
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    *why = std::string("mapping ids: ") + std::strerror(errno);
    return false;
  }
  return loopback_up(why);
}

// Runs nft with `rules` on its standard input. True when it succeeded.
bool nft(const std::string &rules, std::string *why) {
  int in[2];
  if (pipe(in) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    const char *path = access("/usr/sbin/nft", X_OK) == 0 ? "/usr/sbin/nft" : "nft";
    execlp(path, "nft", "-f", "-", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  if (pid < 0) {
    close(in[1]);
    *why = "fork failed";
    return false;
  }
  const ssize_t n = write(in[1], rules.data(), rules.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(rules.size()) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    *why = WIFEXITED(status) && WEXITSTATUS(status) == 127
               ? "no nft program (Debian package nftables)"
               : "nft refused the rule";
    return false;
  }
  return true;
}

// Drops `per_mille` of every thousand packets arriving on the loopback.
bool set_loss(int per_mille, std::string *why) {
  std::string rules = "flush ruleset\n";
  if (per_mille > 0) {
    rules += "table inet lossy {\n chain in {\n  type filter hook input priority 0;\n"
             "  numgen random mod 1000 < " + std::to_string(per_mille) + " drop\n }\n}\n";
  }
  return nft(rules, why);
}

// ---- one run: a tracker at 1 kHz to one client

const char kPos[] = "Tracker Pos/Quat";

enum class Mode { kStream, kChannel, kRedundant };
const char *mode_name(Mode m) {
  switch (m) {
    case Mode::kStream: return "stream alone";
    case Mode::kChannel: return "UDP channel";
    case Mode::kRedundant: return "UDP, -red 2 0.001";
  }
  return "";
}

struct Receiver {
  std::vector<double> ages_ms;
  std::vector<uint8_t> seen;  // by report index
  long delivered = 0;
  long repeats = 0;
};

int take_report(void *userdata, dulo_HANDLERPARAM p) {
  auto *r = static_cast<Receiver *>(userdata);
  timeval now;
  gettimeofday(&now, nullptr);
  uint32_t index = 0;
  if (p.payload_len < 4) return 0;
  std::memcpy(&index, p.buffer, 4);
  if (index >= r->seen.size()) return 0;
  if (r->seen[index] != 0) {
    ++r->repeats;
    return 0;
  }
  r->seen[index] = 1;
  ++r->delivered;
  r->ages_ms.push_back((now.tv_sec - p.msg_time.tv_sec) * 1000.0 +
                       (now.tv_usec - p.msg_time.tv_usec) / 1000.0);
  return 0;
}

struct Result {
  bool ok = false;
  double median_ms = 0;
  double p99_ms = 0;
  double delivered = 0;  // fraction
  long repeats = 0;
};

double percentile(std::vector<double> &v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(q * static_cast<double>(v.size()));
  if (at >= v.size()) at = v.size() - 1;
  return v[at];
}

// Makes a server and a client with the channel on or off, and waits until
// the link is up (and, with the channel, proven both ways).
struct Link {
  dulo_Connection *server = nullptr;
  dulo_Connection *client = nullptr;
  dulo_int32 pos = -1, sender = -1;
  bool make(bool channel) {
    const int port = dulo_bench::free_port();
    dulo_set_udp_channel(channel);
    server = dulo_create_server_connection(("127.0.0.1:" + std::to_string(port)).c_str());
    client = dulo_get_connection_by_name(("Tracker0@127.0.0.1:" + std::to_string(port)).c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, true);
    dulo_set_udp_channel(true);
    pos = server->register_message_type(kPos);
    sender = server->register_sender("Tracker0");
    const double end = dulo_bench::seconds_now() + 10;
    const timeval wait{0, 1000};
    while (dulo_bench::seconds_now() < end) {
      server->mainloop(&wait);
      client->mainloop(&wait);
      const bool up = client->connected() && server->connected() &&
                      (!channel || (dulo_low_latency_stats(server).links_up == 1 &&
                                    dulo_low_latency_stats(client).links_up == 1));
      if (up) return true;
    }
    return false;
  }
  ~Link() {
    if (client != nullptr) client->removeReference();
    if (server != nullptr) server->removeReference();
  }
};

Result run_tracker(Mode mode, double seconds) {
  Result result;
  Link link;
  if (!link.make(mode != Mode::kStream)) return result;
  Receiver r;
  const size_t reports = static_cast<size_t>(seconds * 1000);
  r.seen.assign(reports, 0);
  r.ages_ms.reserve(reports);
  link.client->register_handler(link.client->register_message_type(kPos), take_report, &r);
  if (mode == Mode::kRedundant) {
    dulo_RedundantTransmission transmission(link.server);
    dulo_RedundantRemote remote(link.client);
    remote.set(2, timeval{0, 1000});
    const double end = dulo_bench::seconds_now() + 5;
    const timeval wait{0, 1000};
    while (transmission.requests_taken() == 0 && dulo_bench::seconds_now() < end) {
      link.client->mainloop(&wait);
      link.server->mainloop(&wait);
    }
    if (transmission.requests_taken() == 0) return result;
  }
  std::atomic<bool> sending{true};
  std::thread client([&] {
    const timeval wait{0, 2000};
    while (sending.load()) link.client->mainloop(&wait);
    // Stragglers: what the stream retransmits late still counts.
    const double end = dulo_bench::seconds_now() + 1.5;
    while (dulo_bench::seconds_now() < end) link.client->mainloop(&wait);
  });
  char payload[64] = {};
  const double start = dulo_bench::seconds_now();
  for (uint32_t i = 0; i < reports; ++i) {
    // One report per millisecond, on the schedule (not after the last one).
    const double due = start + i / 1000.0;
    while (dulo_bench::seconds_now() < due) {
      const double left_us = (due - dulo_bench::seconds_now()) * 1e6;
      const timeval wait{0, static_cast<suseconds_t>(left_us > 0 ? left_us : 0)};
      link.server->mainloop(&wait);
    }
    std::memcpy(payload, &i, 4);
    timeval now;
    gettimeofday(&now, nullptr);
    link.server->pack_message(sizeof payload, now, link.pos, link.sender, payload,
                              dulo_CONNECTION_LOW_LATENCY);
    link.server->mainloop(nullptr);
  }
  // The server keeps serving (copies, retransmissions) while the client
  // collects the stragglers.
  const double serve_until = dulo_bench::seconds_now() + 1.5;
  sending = false;
  const timeval wait{0, 1000};
  while (dulo_bench::seconds_now() < serve_until) link.server->mainloop(&wait);
  client.join();
  result.ok = true;
  result.median_ms = percentile(r.ages_ms, 0.5);
  result.p99_ms = percentile(r.ages_ms, 0.99);
  result.delivered = static_cast<double>(r.delivered) / static_cast<double>(reports);
  result.repeats = r.repeats;
  return result;
}

// Small reports as fast as the client takes them, for `seconds`: reports
// delivered per second.
double run_throughput(bool channel, double seconds) {
  Link link;
  if (!link.make(channel)) return 0;
  std::atomic<long> delivered{0};
  link.client->register_handler(
      link.client->register_message_type(kPos),
      [](void *n, dulo_HANDLERPARAM) {
        static_cast<std::atomic<long> *>(n)->fetch_add(1, std::memory_order_relaxed);
        return 0;
      },
      &delivered);
  std::atomic<bool> running{true};
  std::thread client([&] {
    const timeval wait{0, 1000};
    while (running.load()) link.client->mainloop(&wait);
  });
  char payload[64] = {};
  const double start = dulo_bench::seconds_now();
  timeval now;
  gettimeofday(&now, nullptr);
  while (dulo_bench::seconds_now() - start < seconds) {
    for (int i = 0; i < 64; ++i) {
      link.server->pack_message(sizeof payload, now, link.pos, link.sender, payload,
                                dulo_CONNECTION_LOW_LATENCY);
    }
    link.server->mainloop(nullptr);
  }
  const double elapsed = dulo_bench::seconds_now() - start;
  const long count = delivered.load();
  running = false;
  client.join();
  if (channel) {
    const dulo_Low_Latency_Stats s = dulo_low_latency_stats(link.server);
    const dulo_Low_Latency_Stats c = dulo_low_latency_stats(link.client);
    std::printf("  (channel: %llu sent, %llu not taken by the socket, %llu delivered, %llu lost)\n",
                static_cast<unsigned long long>(s.messages_sent),
                static_cast<unsigned long long>(s.send_failures),
                static_cast<unsigned long long>(c.messages_delivered),
                static_cast<unsigned long long>(c.lost));
  }
  return static_cast<double>(count) / elapsed;
}

}  // namespace

int main(int argc, char *argv[]) {
  double seconds = 3;
  if (argc > 1) {
    const char *end = argv[1] + std::strlen(argv[1]);
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
        std::from_chars(argv[1], end, seconds).ptr != end || !(seconds >= 0.5)) {
      std::printf("Usage: %s [seconds per case]   (default 3, at least 0.5)\n", argv[0]);
      return std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
    }
  }
  std::string why;
  if (std::getenv("DULO_BENCH_THROUGHPUT_ONLY") != nullptr) {
    const double tcp = run_throughput(false, seconds);
    const double udp = run_throughput(true, seconds);
    std::printf("  small reports, no loss: stream %.0f/s, UDP channel %.0f/s (%.2fx)\n", tcp, udp,
                tcp > 0 ? udp / tcp : 0);
    return 0;
  }
  bool lossy = enter_private_network(&why);
  if (lossy && !set_loss(0, &why)) lossy = false;
  std::vector<int> losses = {0};
  if (lossy) {
    losses = {0, 10, 50};
  } else {
    std::printf("bench_lossy_link: no lossy link on this machine (%s); the 0 %% case only\n",
                why.c_str());
  }
  std::printf("1 kHz tracker, %.1f s per case; report age at delivery in ms\n", seconds);
  bool all_ran = true;
  for (const int loss : losses) {
    if (lossy && !set_loss(loss, &why)) {
      std::printf("bench_lossy_link: cannot set %d.%d %% loss: %s\n", loss / 10, loss % 10,
                  why.c_str());
      all_ran = false;
      continue;
    }
    Result stream;
    for (const Mode mode : {Mode::kStream, Mode::kChannel, Mode::kRedundant}) {
      const Result r = run_tracker(mode, seconds);
      if (!r.ok) {
        std::printf("  loss %d %%  %-18s  did not come up\n", loss / 10, mode_name(mode));
        all_ran = false;
        continue;
      }
      if (mode == Mode::kStream) stream = r;
      std::printf("  loss %d %%  %-18s  median %7.3f  p99 %8.3f  delivered %7.3f %%  "
                  "repeats %ld",
                  loss / 10, mode_name(mode), r.median_ms, r.p99_ms, r.delivered * 100,
                  r.repeats);
      if (mode != Mode::kStream && stream.ok && stream.median_ms > 0 && stream.p99_ms > 0) {
        std::printf("   median %.2fx, p99 %.3fx the stream's", r.median_ms / stream.median_ms,
                    r.p99_ms / stream.p99_ms);
      }
      std::printf("\n");
    }
  }
  if (lossy) set_loss(0, &why);
  const double tcp = run_throughput(false, seconds / 3 < 1 ? 1 : seconds / 3);
  const double udp = run_throughput(true, seconds / 3 < 1 ? 1 : seconds / 3);
  std::printf("  small reports, no loss: stream %.0f/s, UDP channel %.0f/s (%.2fx)\n", tcp, udp,
              tcp > 0 ? udp / tcp : 0);
  return all_ran ? 0 : 1;
}
