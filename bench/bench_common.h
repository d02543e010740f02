// Small helpers shared by the connection benchmarks: a free port, a
// connected raw TCP socket pair on 127.0.0.1, a monotonic clock, and keeping
// threads on CPUs of their own.
#ifndef DULO_BENCH_BENCH_COMMON_H
#define DULO_BENCH_BENCH_COMMON_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dulo_bench {

inline double seconds_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A port on 127.0.0.1 that the system just handed out, or 0.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Two blocking TCP sockets connected to each other over 127.0.0.1, with
// TCP_NODELAY on both. False on failure.
inline bool tcp_pair(int *a, int *b) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(listener);
    return false;
  }
  *a = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(*a, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(listener);
    return false;
  }
  *b = accept(listener, nullptr, nullptr);
  close(listener);
  const int one = 1;
  setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return *b >= 0;
}

// Keeps the calling thread on one CPU; nothing when `cpu` is negative.
inline void pin_to(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Idle and total jiffies of every CPU, from /proc/stat.
inline std::vector<std::pair<unsigned long long, unsigned long long>> cpu_times() {
  std::vector<std::pair<unsigned long long, unsigned long long>> out;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    const bool cpu_line = line.compare(0, 3, "cpu") == 0 && line.size() > 3 && line[3] >= '0' &&
                          line[3] <= '9';
    if (!cpu_line) continue;
    std::istringstream fields(line.substr(3));
    size_t cpu = 0;
    fields >> cpu;
    unsigned long long v = 0, total = 0, idle = 0;
    for (int i = 0; fields >> v; ++i) {
      total += v;
      if (i == 3 || i == 4) idle += v;  // idle, iowait
    }
    if (out.size() <= cpu) out.resize(cpu + 1);
    out[cpu] = {idle, total};
  }
  return out;
}

// The CPUs this process may run on, least busy over a short look (0.2 s)
// first. Two threads that talk to each other are measured best on CPUs of
// their own: left to the scheduler, they share one CPU in some rounds and
// not in others, and the figures jump between the two.
inline std::vector<int> cpus_by_idleness() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  const auto before = cpu_times();
  usleep(200000);
  const auto after = cpu_times();
  std::vector<std::pair<double, int>> busy;
  for (size_t i = 0; i < after.size() && i < before.size() && i < CPU_SETSIZE; ++i) {
    if (!CPU_ISSET(i, &allowed)) continue;
    const double total = static_cast<double>(after[i].second - before[i].second);
    const double idle = static_cast<double>(after[i].first - before[i].first);
    busy.push_back({total > 0 ? 1 - idle / total : 0, static_cast<int>(i)});
  }
  std::stable_sort(busy.begin(), busy.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<int> out;
  for (const auto &b : busy) out.push_back(b.second);
  return out;
}

// What the machine's CPUs and this process had used at one moment, so that
// a run can tell how much of the machine other work took meanwhile.
struct MachineLook {
  unsigned long long idle = 0;   // jiffies of all CPUs
  unsigned long long total = 0;
  double own_seconds = 0;        // this process's CPU time
};

inline MachineLook look_at_machine() {
  MachineLook look;
  for (const auto &cpu : cpu_times()) {
    look.idle += cpu.first;
    look.total += cpu.second;
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  look.own_seconds = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                     static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) * 1e-6;
  return look;
}

// Prints a warning when, between the two looks, other work than this
// process kept more than half the machine's CPUs busy: a thread kept on a
// CPU then waits for it, and the figures say little. (The load average
// would not do: it trails by a minute and counts this bench's own threads.)
inline void note_busy_machine(const MachineLook &before, const MachineLook &after) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const long hz = sysconf(_SC_CLK_TCK);
  const double total = static_cast<double>(after.total - before.total);
  if (total <= 0 || online <= 0 || hz <= 0) return;
  const double wall = total / static_cast<double>(hz) / static_cast<double>(online);
  const double busy_cpus = (1 - static_cast<double>(after.idle - before.idle) / total) *
                           static_cast<double>(online);
  const double own_cpus = wall > 0 ? (after.own_seconds - before.own_seconds) / wall : 0;
  const double others = busy_cpus - own_cpus;
  if (others > static_cast<double>(online) / 2) {
    std::printf(
        "the machine was busy with other work (%.1f of %ld CPUs busy besides this bench): "
        "figures unreliable, run again\n",
        others, online);
  }
}

}  // namespace dulo_bench

#endif
