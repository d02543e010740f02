// The real server with many clients: runs `dulo` on a free port with the
// default configuration, attaches 1, 32, 256 and 1000 light clients (each
// greets, then reads and counts), and prints for each count the server's CPU
// per delivered message, its memory per client, and the report rate every
// client saw of each device beside the configured rate. Then the baseline
// of the same run: bench_fanout (beside this program) at the same client
// counts, in two shapes: its own (100 trackers at 1 kHz per client, 100
// reports per client per pass) and one like the default configuration's (7
// trackers at 55 Hz: 385 reports per client per second, 7 per pass); its
// server CPU per delivered report beside the real server's per delivered
// message. Both run over the stream alone, as the light clients here do not
// take the low-latency channel. Last, the cost of the same numbers of idle
// connections to a server with no device. Every figure is printed beside its
// target.
//
// Usage: bench_server_scale [seconds [counts [dulo [config]]]]
//        (3  1,32,256,1000  the dulo beside this program  the source tree's dulo.cfg)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"

#ifndef DULO_SOURCE_DIR
#define DULO_SOURCE_DIR "."
#endif

namespace {

// The greeting of this wire version and the frame layout (24-byte header,
// big-endian: length, seconds, microseconds, sender, type, payload length).
const char kGreeting[16] = {'d', 'u', 'l', 'o', ' ', '0', '1', '.', '0', '0', 0, 0, 0, 0, 0, 0};
constexpr size_t kHeader = 24;
constexpr int32_t kSenderAnnouncement = -2;

uint32_t be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A periodic device of the configuration and its configured report rate.
struct Device {
  std::string name;
  double rate;
};

// The periodic example devices of a configuration file, with their rates.
std::vector<Device> periodic_devices(const std::string &path) {
  std::ifstream in(path);
  std::vector<Device> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string cls, name;
    if (!(words >> cls >> name) || cls.empty() || cls[0] == '#') continue;
    std::vector<double> args;
    double v;
    while (words >> v) args.push_back(v);
    // Where each class keeps its rate among its numbers.
    size_t at = 99;
    if (cls == "dulo_Tracker_NULL" || cls == "dulo_Button_Example_Server" ||
        cls == "dulo_Analog_Example_Server") {
      at = 1;
    } else if (cls == "dulo_Dial_Example_Server") {
      at = 2;
    }
    if (at < args.size() && args[at] > 0) out.push_back({name, args[at]});
  }
  return out;
}

// ---- the server process

struct Server {
  pid_t pid = -1;
  int port = 0;
};

bool wait_listening(int port, double seconds) {
  const double end = dulo_bench::seconds_now() + seconds;
  while (dulo_bench::seconds_now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    usleep(20000);
  }
  return false;
}

Server start_server(const std::string &dulo, const std::string &config) {
  Server s;
  s.port = dulo_bench::free_port();
  s.pid = fork();
  if (s.pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    const std::string port = std::to_string(s.port);
    execl(dulo.c_str(), dulo.c_str(), "-f", config.c_str(), "-maxclients", "1100",
          "-maxperaddress", "1100", port.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (s.pid < 0 || !wait_listening(s.port, 10)) {
    std::fprintf(stderr, "bench_server_scale: %s did not start\n", dulo.c_str());
    std::exit(1);
  }
  return s;
}

void stop_server(Server &s) {
  if (s.pid <= 0) return;
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  s.pid = -1;
}

// CPU seconds (user + system) and resident kilobytes of a process.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && (fields >> f); ++i) {
    if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

// ---- the light clients

struct Client {
  int fd = -1;
  std::vector<uint8_t> in;
  size_t used = 0;
  bool greeted = false;
  uint64_t messages = 0;
  // Per device (index into the device list): reports seen (distinct report
  // times: a device stamps every message of one report alike) and the last
  // report time.
  std::vector<uint64_t> reports;
  std::vector<uint64_t> last_time;
};

class Crowd {
 public:
  Crowd(int port, const std::vector<Device> &devices) : port_(port), devices_(devices) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
  }
  ~Crowd() {
    for (auto &c : clients_) close(c->fd);
    close(epoll_);
  }

  // Grows the crowd to `n` clients; false when one could not connect.
  bool grow_to(size_t n) {
    while (clients_.size() < n) {
      auto c = std::make_unique<Client>();
      c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (c->fd < 0 || connect(c->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
          send(c->fd, kGreeting, sizeof kGreeting, MSG_NOSIGNAL) != sizeof kGreeting) {
        if (c->fd >= 0) close(c->fd);
        return false;
      }
      fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
      c->in.resize(256 * 1024);
      c->reports.assign(devices_.size(), 0);
      c->last_time.assign(devices_.size(), ~uint64_t{0});
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = c.get();
      epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
      clients_.push_back(std::move(c));
      // Keep reading while connecting, so that no early client falls behind.
      if (clients_.size() % 64 == 0) run(0.005);
    }
    return true;
  }

  // Reads and counts for `seconds`.
  void run(double seconds) {
    const double end = dulo_bench::seconds_now() + seconds;
    epoll_event events[256];
    for (;;) {
      const double left = end - dulo_bench::seconds_now();
      if (left <= 0) break;
      const int n = epoll_wait(epoll_, events, 256, static_cast<int>(std::ceil(left * 1000)));
      for (int i = 0; i < n; ++i) read_client(*static_cast<Client *>(events[i].data.ptr));
    }
  }

  size_t size() const { return clients_.size(); }
  uint64_t messages() const {
    uint64_t total = 0;
    for (const auto &c : clients_) total += c->messages;
    return total;
  }
  // Reports client `i` saw of device `d` so far.
  uint64_t reports(size_t i, size_t d) const { return clients_[i]->reports[d]; }
  bool all_greeted() const {
    for (const auto &c : clients_) {
      if (!c->greeted) return false;
    }
    return true;
  }

 private:
  void read_client(Client &c) {
    for (;;) {
      if (c.used == c.in.size()) c.in.resize(c.in.size() * 2);
      const ssize_t got = recv(c.fd, c.in.data() + c.used, c.in.size() - c.used, 0);
      if (got <= 0) return;
      c.used += static_cast<size_t>(got);
      parse(c);
      if (static_cast<size_t>(got) < 16384) return;
    }
  }

  void parse(Client &c) {
    size_t at = 0;
    if (!c.greeted) {
      if (c.used < sizeof kGreeting) return;
      c.greeted = true;
      at = sizeof kGreeting;
    }
    while (c.used - at >= kHeader) {
      const uint8_t *h = c.in.data() + at;
      const uint32_t length = be32(h);
      if (length < kHeader || c.used - at < length) break;
      const auto sec = static_cast<int32_t>(be32(h + 4));
      const auto usec = static_cast<int32_t>(be32(h + 8));
      const auto sender = static_cast<int32_t>(be32(h + 12));
      const auto type = static_cast<int32_t>(be32(h + 16));
      if (type == kSenderAnnouncement && length >= kHeader + 4) {
        const auto id = static_cast<int32_t>(be32(h + kHeader));
        const std::string name(reinterpret_cast<const char *>(h + kHeader + 4),
                               length - kHeader - 4);
        for (size_t d = 0; d < devices_.size(); ++d) {
          if (devices_[d].name == name && id >= 0) {
            if (static_cast<size_t>(id) >= device_of_.size()) device_of_.resize(id + 1, -1);
            device_of_[static_cast<size_t>(id)] = static_cast<int>(d);
          }
        }
      } else if (type >= 0) {
        ++c.messages;
        if (sender >= 0 && static_cast<size_t>(sender) < device_of_.size() &&
            device_of_[static_cast<size_t>(sender)] >= 0) {
          const auto d = static_cast<size_t>(device_of_[static_cast<size_t>(sender)]);
          const uint64_t t = (static_cast<uint64_t>(static_cast<uint32_t>(sec)) << 32) |
                             static_cast<uint32_t>(usec);
          if (t != c.last_time[d]) {
            c.last_time[d] = t;
            ++c.reports[d];
          }
        }
      }
      at += length;
    }
    std::memmove(c.in.data(), c.in.data() + at, c.used - at);
    c.used -= at;
  }

  int port_;
  const std::vector<Device> &devices_;
  int epoll_ = -1;
  std::vector<std::unique_ptr<Client>> clients_;
  // Server sender id -> device index (ids are the server's, alike for all).
  std::vector<int> device_of_;
};

const char *mark(bool ok) { return ok ? "ok" : "MISSED"; }

// ---- the baseline: bench_fanout

// A shape of bench_fanout's load.
struct Shape {
  const char *name;
  int devices;
  double rate;
};

// What bench_fanout's summary line said; ok false when it did not say it.
struct FanoutResult {
  bool ok = false;
  uint64_t delivered = 0;
  int complete = 0;
  int reconnects = 0;
  double core_cpu = 0;
};

// Runs `fanout` and reads its summary line, giving up after `limit` seconds.
FanoutResult run_fanout(const std::string &fanout, double seconds, size_t clients,
                        const Shape &shape, double limit) {
  FanoutResult r;
  int out[2];
  if (pipe(out) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 2);
    setenv("DULO_NO_UDP", "1", 1);
    char secs[32], n[32], devices[32], rate[32];
    std::snprintf(secs, sizeof secs, "%g", seconds);
    std::snprintf(n, sizeof n, "%zu", clients);
    std::snprintf(devices, sizeof devices, "%d", shape.devices);
    std::snprintf(rate, sizeof rate, "%g", shape.rate);
    execl(fanout.c_str(), fanout.c_str(), secs, n, devices, rate, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return r;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  const double give_up = dulo_bench::seconds_now() + limit;
  bool ended = false;
  while (!ended && dulo_bench::seconds_now() < give_up) {
    pollfd p{out[0], POLLIN, 0};
    poll(&p, 1, 100);
    char buf[4096];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    ended = got == 0;
  }
  close(out[0]);
  if (!ended) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const size_t at = text.rfind("summary:");
  if (at == std::string::npos) return r;
  std::istringstream words(text.substr(at + 8));
  std::string key;
  while (words >> key) {
    if (key == "delivered") {
      words >> r.delivered;
    } else if (key == "complete") {
      words >> r.complete;
    } else if (key == "reconnects") {
      words >> r.reconnects;
    } else if (key == "core_cpu") {
      words >> r.core_cpu;
    }
  }
  r.ok = r.delivered > 0;
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("Usage: %s [seconds [counts [dulo [config]]]]\n"
                "  seconds: measuring time per client count (3)\n"
                "  counts:  client counts, comma-separated (1,32,256,1000)\n"
                "  dulo:    the server program (the dulo beside this program)\n"
                "  config:  its configuration (the source tree's dulo.cfg)\n"
                "The baseline comes from the bench_fanout beside this program.\n",
                argv[0]);
    return 0;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  std::vector<size_t> counts;
  {
    std::stringstream list(argc > 2 ? argv[2] : "1,32,256,1000");
    std::string item;
    while (std::getline(list, item, ',')) {
      const long n = std::atol(item.c_str());
      if (n > 0 && n <= 1000) counts.push_back(static_cast<size_t>(n));
    }
  }
  std::string self = argv[0];
  const std::string dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  const std::string dulo = argc > 3 ? argv[3] : dir + "/dulo";
  const std::string config = argc > 4 ? argv[4] : std::string(DULO_SOURCE_DIR) + "/dulo.cfg";
  if (seconds <= 0 || counts.empty()) {
    std::fprintf(stderr, "bench_server_scale: bad arguments (-h for usage)\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  // Each client is a descriptor here and one in the server, which inherits
  // this limit.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const std::vector<Device> devices = periodic_devices(config);
  if (devices.empty()) {
    std::fprintf(stderr, "bench_server_scale: no periodic device in %s\n", config.c_str());
    return 1;
  }
  std::printf("bench_server_scale: %s -f %s, %.1f s per client count\n", dulo.c_str(),
              config.c_str(), seconds);
  std::printf("devices:");
  for (const Device &d : devices) std::printf(" %s %.4g Hz", d.name.c_str(), d.rate);
  std::printf("\n\n");

  // ---- clients of the configured devices
  Server server = start_server(dulo, config);
  sleep(1);  // the devices' start-up
  const double rss_alone = rss_kb(server.pid);
  // Per client count: the server's CPU per delivered message, and the
  // messages each client got per second.
  std::map<size_t, std::pair<double, double>> real_cost;
  {
    std::printf("%7s %9s %11s %12s %10s  %s\n", "clients", "server", "msgs/s", "cpu/msg",
                "RSS/client", "report rate seen per device (min..max over clients / configured)");
    Crowd crowd(server.port, devices);
    for (const size_t n : counts) {
      if (!crowd.grow_to(n)) {
        std::fprintf(stderr, "bench_server_scale: only %zu clients could connect\n", crowd.size());
        break;
      }
      crowd.run(1.0);  // every client attached and reading
      if (!crowd.all_greeted()) crowd.run(2.0);
      std::vector<std::vector<uint64_t>> before(crowd.size(), std::vector<uint64_t>(devices.size()));
      for (size_t i = 0; i < crowd.size(); ++i) {
        for (size_t d = 0; d < devices.size(); ++d) before[i][d] = crowd.reports(i, d);
      }
      const uint64_t messages0 = crowd.messages();
      const double cpu0 = cpu_seconds(server.pid);
      const double t0 = dulo_bench::seconds_now();
      crowd.run(seconds);
      const double wall = dulo_bench::seconds_now() - t0;
      const double cpu = cpu_seconds(server.pid) - cpu0;
      const uint64_t messages = crowd.messages() - messages0;
      const double rss = rss_kb(server.pid);
      if (messages > 0) {
        real_cost[crowd.size()] = {
            cpu / static_cast<double>(messages),
            static_cast<double>(messages) / wall / static_cast<double>(crowd.size())};
      }
      std::printf("%7zu %8.1f%% %11.0f %9.2f us %7.1f KB ", crowd.size(), 100.0 * cpu / wall,
                  static_cast<double>(messages) / wall,
                  messages > 0 ? 1e6 * cpu / static_cast<double>(messages) : 0.0,
                  (rss - rss_alone) / static_cast<double>(crowd.size()));
      double worst = 0;
      for (size_t d = 0; d < devices.size(); ++d) {
        double lo = 1e18, hi = 0;
        for (size_t i = 0; i < crowd.size(); ++i) {
          const double rate = static_cast<double>(crowd.reports(i, d) - before[i][d]) / wall;
          lo = std::min(lo, rate);
          hi = std::max(hi, rate);
        }
        // One report more or less at a window's edges is not a rate error.
        const double slack = 1.0 / wall;
        const double off = std::max(0.0, std::max(devices[d].rate - lo, hi - devices[d].rate) - slack) /
                           devices[d].rate;
        worst = std::max(worst, off);
        std::printf(" %s %.1f..%.1f/%.4g", devices[d].name.c_str(), lo, hi, devices[d].rate);
      }
      std::printf("  worst %.1f%%\n", 100.0 * worst);
      if (crowd.size() == 1000) {
        std::printf("  target at 1000 clients: server CPU <= 35%% of a core: %.1f%% %s; "
                    "every client within 2%% of the configured rates: %.1f%% %s\n",
                    100.0 * cpu / wall, mark(cpu / wall <= 0.35), 100.0 * worst,
                    mark(worst <= 0.02));
      }
      std::fflush(stdout);
    }
  }
  stop_server(server);
  std::printf("\n");

  // ---- the baseline of the same run: bench_fanout's server at the same
  // client counts
  {
    const std::string fanout = dir + "/bench_fanout";
    // Its own shape runs until every client has every report, which takes
    // long when many fall behind: its time shrinks with the client count, to
    // about 1 M reports in all (and at least 20 ticks). The other runs 1 s
    // (55 ticks).
    const Shape shapes[2] = {{"100 trackers at 1 kHz, 100 reports/client/pass", 100, 1000},
                             {"7 trackers at 55 Hz, 7 reports/client/pass, like dulo.cfg", 7, 55}};
    std::printf(
        "baseline: %s, server CPU per delivered report (over the stream), beside dulo's per "
        "delivered message\n",
        fanout.c_str());
    std::printf("%7s %10s  %-60s %12s %7s\n", "clients", "dulo", "bench_fanout shape", "cpu/report",
                "ratio");
    for (const size_t n : counts) {
      const auto real = real_cost.find(n);
      if (real == real_cost.end()) continue;
      for (int k = 0; k < 2; ++k) {
        const Shape &shape = shapes[k];
        const double run_seconds =
            k == 1 ? 1.0
                   : std::min(1.0, std::max(0.02, 1e6 / (static_cast<double>(n) * shape.devices *
                                                         shape.rate)));
        std::printf("%7zu %7.2f us  %-60s ", n, 1e6 * real->second.first, shape.name);
        std::fflush(stdout);
        const FanoutResult f = run_fanout(fanout, run_seconds, n, shape, 120);
        if (!f.ok) {
          std::printf("bench_fanout gave no figure\n");
          continue;
        }
        const double per_report = f.core_cpu / static_cast<double>(f.delivered);
        const double ratio = real->second.first / per_report;
        std::printf("%9.2f us %6.2fx", 1e6 * per_report, ratio);
        if (f.complete < static_cast<int>(n))
          std::printf("  (%d of %zu clients got every report, %d reconnections)", f.complete, n,
                      f.reconnects);
        if (k == 0) std::printf("  target within 3x: %s", mark(ratio <= 3));
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    std::printf("  (dulo's clients got");
    for (const auto &c : real_cost) std::printf(" %.0f", c.second.second);
    std::printf(" messages/s each at");
    for (const auto &c : real_cost) std::printf(" %zu", c.first);
    std::printf(" clients)\n");
    std::printf(
        "  target: CPU per delivered message within 3x of bench_fanout's per-report cost "
        "at the same client count\n\n");
  }

  // ---- idle connections to a server with no device
  char empty[] = "/tmp/bench_server_scale_XXXXXX";
  const int efd = mkstemp(empty);
  if (efd < 0) return 1;
  const char note[] = "# no device: the cost of idle connections alone\n";
  if (write(efd, note, sizeof note - 1) < 0) return 1;
  close(efd);
  Server idle = start_server(dulo, empty);
  {
    const std::vector<Device> none;
    Crowd crowd(idle.port, none);
    std::printf("%7s %9s   idle connections, no device reporting\n", "clients", "server");
    std::vector<size_t> idle_counts{0};
    idle_counts.insert(idle_counts.end(), counts.begin(), counts.end());
    double base = 0;
    for (const size_t n : idle_counts) {
      if (!crowd.grow_to(n)) break;
      crowd.run(0.5);
      const double cpu0 = cpu_seconds(idle.pid);
      const double t0 = dulo_bench::seconds_now();
      crowd.run(seconds);
      const double share = (cpu_seconds(idle.pid) - cpu0) / (dulo_bench::seconds_now() - t0);
      if (n == 0) base = share;
      std::printf("%7zu %8.2f%%", crowd.size(), 100.0 * share);
      if (n == 0) std::printf("   the loop alone (1 ms passes)");
      if (n > 0) std::printf("   %.2fx the loop alone", base > 0 ? share / base : 0.0);
      if (n == 1000) std::printf("   target below 2%% of a core: %s", mark(share < 0.02));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  stop_server(idle);
  unlink(empty);
  return 0;
}
