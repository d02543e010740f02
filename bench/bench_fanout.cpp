// Fan-out: one server connection with many trackers reporting at 1 kHz each,
// and many client processes, each with a client object for every tracker.
// Prints, per client, the reports expected and delivered, and the server's
// CPU time and peak memory, beside a baseline from the same run: the same
// frames on the same schedule written through raw TCP sockets to the same
// number of readers. The last line sums it up for programs that run this
// one (bench_server_scale):
//   summary: clients C devices D rate R delivered N complete K reconnects X core_cpu S raw_cpu S
// (N reports delivered in all, K clients with every report, X reconnections
// of all clients, CPU seconds of the server in each run; raw_cpu is 0 when
// the baseline did not complete).
//
// Usage: bench_fanout [seconds [clients [devices [rate]]]]   (5 32 100 1000)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "core/connection.h"
#include "core/tracker.h"
#include "core/wire_format.h"
#include "foundation/time_value.h"

namespace {

// ---- the client processes and how they talk with the parent

const int kMaxClients = 1000;
const int kMaxDevices = 1000;

std::string device_name(int i) { return "Tracker" + std::to_string(i); }

enum CommandKind : int32_t { kConnectCore = 1, kExpect, kConnectRaw, kQuit };
struct Command {
  int32_t kind;
  int32_t port;
  uint64_t value;  // kExpect: reports per device
};

enum ReplyKind : int32_t { kReady = 1, kCoreDone, kRawDone };
struct Reply {
  int32_t kind;
  int32_t reconnects;
  uint64_t delivered, missing, extra;  // kRawDone: delivered = bytes
};

struct ClientCoreReport {
  uint64_t delivered = 0, missing = 0, extra = 0;
  int reconnects = 0;
};

struct Child {
  pid_t pid = -1;
  int command_fd = -1;  // parent writes
  int reply_fd = -1;    // parent reads, non-blocking
  std::vector<char> pending;
  bool ready = false;
  bool reported = false;
  ClientCoreReport core_report;
  uint64_t raw_bytes = 0;
};

bool write_all(int fd, const char *data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, char *data, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, data, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void send_command(Child &c, const Command &cmd) {
  write_all(c.command_fd, reinterpret_cast<const char *>(&cmd), sizeof cmd);
}

void send_reply(int fd, const Reply &r) {
  write_all(fd, reinterpret_cast<const char *>(&r), sizeof r);
}

// True when a command is waiting on `fd` (or the parent is gone).
bool command_waiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

int count_report(void *userdata, dulo_HANDLERPARAM) {
  ++*static_cast<int *>(userdata);
  return 0;
}

void count_pose(void *userdata, const _dulo_TRACKERCB) { ++*static_cast<uint64_t *>(userdata); }

// A client process's part of the core run: a client object for every
// tracker on one connection, counting reports until the parent says how many
// were sent and they are all in, or nothing more comes for 3 s.
void core_client(int port, int devices, int command_fd, int reply_fd) {
  const std::string where = "@127.0.0.1:" + std::to_string(port);
  dulo_Connection *c = dulo_get_connection_by_name((device_name(0) + where).c_str());
  if (c == nullptr) return;
  int connects = 0;
  c->register_handler(c->register_message_type(dulo_got_connection), count_report, &connects);
  std::vector<uint64_t> counts(static_cast<size_t>(devices), 0);
  std::vector<dulo_Tracker_Remote *> remotes;
  for (int i = 0; i < devices; ++i) {
    remotes.push_back(new dulo_Tracker_Remote((device_name(i) + where).c_str(), c));
    remotes.back()->register_change_handler(&counts[static_cast<size_t>(i)], count_pose);
  }
  const timeval wait{0, 10000};
  const double ready_by = dulo_bench::seconds_now() + 30;
  while (!c->connected() && dulo_bench::seconds_now() < ready_by) c->mainloop(&wait);
  const double settle = dulo_bench::seconds_now() + 0.2;
  while (dulo_bench::seconds_now() < settle) c->mainloop(&wait);
  send_reply(reply_fd, Reply{kReady, 0, 0, 0, 0});

  bool expecting = false;
  uint64_t expected = 0, last_total = 0;
  double last_progress = dulo_bench::seconds_now();
  for (;;) {
    c->mainloop(&wait);
    if (!expecting && command_waiting(command_fd)) {
      Command cmd{};
      if (!read_all(command_fd, reinterpret_cast<char *>(&cmd), sizeof cmd)) break;
      expecting = cmd.kind == kExpect;
      expected = cmd.value;
      if (!expecting) break;
    }
    uint64_t total = 0;
    bool all = true;
    for (uint64_t n : counts) {
      total += n;
      all = all && n >= expected;
    }
    const double now = dulo_bench::seconds_now();
    if (total != last_total) {
      last_total = total;
      last_progress = now;
    }
    if (expecting && (all || now - last_progress > 3)) break;
  }
  Reply r{kCoreDone, connects > 0 ? connects - 1 : 0, 0, 0, 0};
  for (uint64_t n : counts) {
    r.delivered += n;
    r.missing += n < expected ? expected - n : 0;
    r.extra += n > expected ? n - expected : 0;
  }
  send_reply(reply_fd, r);
  for (dulo_Tracker_Remote *t : remotes) delete t;
  c->removeReference();
}

// A client process's part of the baseline: reads one raw socket to its end.
void raw_reader(int port, int reply_fd) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Reply r{kRawDone, 0, 0, 0, 0};
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      const ssize_t n = read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      r.delivered += static_cast<uint64_t>(n);
    }
  }
  close(fd);
  send_reply(reply_fd, r);
}

void child_main(int command_fd, int reply_fd, int devices) {
  // The clients give way to the server: with hundreds of them on a few
  // cores, the server would otherwise wait its turn behind them, fall
  // behind its schedule and send many ticks in one pass, which is not the
  // load asked for.
  if (setpriority(PRIO_PROCESS, 0, 10) != 0) std::perror("bench_fanout: setpriority");
  Command cmd{};
  while (read_all(command_fd, reinterpret_cast<char *>(&cmd), sizeof cmd)) {
    if (cmd.kind == kConnectCore) core_client(cmd.port, devices, command_fd, reply_fd);
    if (cmd.kind == kConnectRaw) raw_reader(cmd.port, reply_fd);
    if (cmd.kind == kQuit) break;
  }
}

std::vector<Child> start_children(int n, int devices) {
  std::vector<Child> children;
  for (int i = 0; i < n; ++i) {
    int command[2], reply[2];
    if (pipe(command) != 0 || pipe(reply) != 0) {
      std::perror("bench_fanout: pipe");
      break;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("bench_fanout: fork");
      break;
    }
    if (pid == 0) {
      close(command[1]);
      close(reply[0]);
      for (const Child &earlier : children) {
        close(earlier.command_fd);
        close(earlier.reply_fd);
      }
      child_main(command[0], reply[1], devices);
      _exit(0);
    }
    close(command[0]);
    close(reply[1]);
    fcntl(reply[0], F_SETFL, O_NONBLOCK);
    Child c;
    c.pid = pid;
    c.command_fd = command[1];
    c.reply_fd = reply[0];
    children.push_back(c);
  }
  return children;
}

// Reads what the children said. A read per child: called at most every
// 10 ms while waiting (see poll_children_now), so that with many children the
// waiting costs the server little of the CPU that is measured.
void poll_children(std::vector<Child> &children) {
  for (Child &c : children) {
    char buf[512];
    ssize_t n;
    while ((n = read(c.reply_fd, buf, sizeof buf)) > 0) c.pending.insert(c.pending.end(), buf, buf + n);
    while (c.pending.size() >= sizeof(Reply)) {
      Reply r;
      std::memcpy(&r, c.pending.data(), sizeof r);
      c.pending.erase(c.pending.begin(), c.pending.begin() + sizeof r);
      if (r.kind == kReady) c.ready = true;
      if (r.kind == kCoreDone) {
        c.core_report = ClientCoreReport{r.delivered, r.missing, r.extra, r.reconnects};
        c.reported = true;
      }
      if (r.kind == kRawDone) {
        c.raw_bytes = r.delivered;
        c.reported = true;
      }
    }
  }
}

void poll_children_now(std::vector<Child> &children) {
  static double last = 0;
  const double now = dulo_bench::seconds_now();
  if (now - last < 0.01) return;
  last = now;
  poll_children(children);
}

bool all_ready(const std::vector<Child> &children) {
  for (const Child &c : children) {
    if (!c.ready) return false;
  }
  return true;
}

bool all_reported(const std::vector<Child> &children) {
  for (const Child &c : children) {
    if (!c.reported) return false;
  }
  return true;
}

void reset_reports(std::vector<Child> &children) {
  for (Child &c : children) c.reported = false;
}

// Stops the client processes: asks them to end, then kills those that do
// not within 5 s.
void stop_children(std::vector<Child> &children) {
  for (Child &c : children) {
    send_command(c, Command{kQuit, 0, 0});
    close(c.command_fd);
  }
  const double give_up = dulo_bench::seconds_now() + 5;
  for (Child &c : children) {
    int status = 0;
    while (waitpid(c.pid, &status, WNOHANG) == 0) {
      if (dulo_bench::seconds_now() > give_up) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        break;
      }
      dulo_SleepMsecs(10);
    }
    close(c.reply_fd);
  }
}

int raw_listener(int *port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, kMaxClients) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    std::perror("bench_fanout: raw listener");
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// One report frame per device, as the core frames a tracker pose.
std::vector<char> make_tick_frames(int devices, int frame_bytes) {
  const uint32_t payload = static_cast<uint32_t>(frame_bytes) - dulo_wire::kHeaderSize;
  std::vector<char> frames(static_cast<size_t>(devices) * static_cast<size_t>(frame_bytes), 0);
  for (int i = 0; i < devices; ++i) {
    auto *at = reinterpret_cast<uint8_t *>(frames.data()) + static_cast<size_t>(i) * frame_bytes;
    dulo_wire::encode_header(1700000000, 0, i, 0, payload, at);
  }
  return frames;
}

struct Options {
  double seconds = 5;
  int clients = 32;
  int devices = 100;
  double rate = 1000;
};

bool parse_args(int argc, char **argv, Options *o) {
  if (argc > 5) return false;
  auto number = [](const char *s, double *out) {
    const char *end = s + std::strlen(s);
    const auto r = std::from_chars(s, end, *out);
    return r.ec == std::errc() && r.ptr == end && *out > 0;
  };
  double v = 0;
  if (argc > 1) {
    if (!number(argv[1], &v)) return false;
    o->seconds = v;
  }
  if (argc > 2) {
    if (!number(argv[2], &v) || v > kMaxClients) return false;
    o->clients = static_cast<int>(v);
  }
  if (argc > 3) {
    if (!number(argv[3], &v) || v > kMaxDevices) return false;
    o->devices = static_cast<int>(v);
  }
  if (argc > 4) {
    if (!number(argv[4], &v) || v > 100000) return false;
    o->rate = v;
  }
  return o->clients >= 1 && o->devices >= 1;
}

double cpu_seconds(const rusage &u, double *user, double *sys) {
  *user = static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6;
  *sys = static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec / 1e6;
  return *user + *sys;
}

struct Usage {
  double user = 0, sys = 0, total = 0, wall = 0;
};

Usage usage_between(const rusage &a, const rusage &b, double wall) {
  double ua, sa, ub, sb;
  cpu_seconds(a, &ua, &sa);
  cpu_seconds(b, &ub, &sb);
  Usage u;
  u.user = ub - ua;
  u.sys = sb - sa;
  u.total = u.user + u.sys;
  u.wall = wall;
  return u;
}

void print_usage_line(const char *what, const Usage &u) {
  std::printf("%-22s cpu %.2f s (user %.2f, sys %.2f) in %.2f s wall = %.0f%% of one core\n",
              what, u.total, u.user, u.sys, u.wall, 100.0 * u.total / u.wall);
}

// ---- the core's run

struct CoreResult {
  bool ok = false;
  uint64_t sent_per_device = 0;
  Usage usage;
  long max_rss_kb = 0;
  std::vector<ClientCoreReport> reports;
};

CoreResult run_core(const Options &o, std::vector<Child> &children, int *frame_bytes) {
  CoreResult r;
  const int port = dulo_bench::free_port();
  // Every client comes from 127.0.0.1: the server must take them all.
  dulo_Server_Limits limits = dulo_get_server_limits();
  limits.max_peers = std::max(limits.max_peers, kMaxClients);
  limits.max_peers_per_address = std::max(limits.max_peers_per_address, kMaxClients);
  // Room for every client's share of a tick's reports when many fall behind.
  limits.max_pending_total = std::max(limits.max_pending_total, size_t{1} << 30);
  dulo_set_server_limits(limits);
  dulo_Connection *server = dulo_create_server_connection(("127.0.0.1:" + std::to_string(port)).c_str());
  if (!server->doing_okay()) {
    std::fprintf(stderr, "bench_fanout: cannot listen on port %d\n", port);
    server->removeReference();
    return r;
  }
  int attached = 0;
  server->register_handler(server->register_message_type(dulo_got_connection), count_report,
                           &attached);
  std::vector<dulo_Tracker_Server *> trackers;
  for (int i = 0; i < o.devices; ++i) {
    trackers.push_back(new dulo_Tracker_Server(device_name(i).c_str(), server, 1));
  }
  {
    // Measured on a tracker of its own: encoding on a served one would give
    // it a pose to repeat to every client that pings.
    dulo_Tracker_Server probe("Probe", nullptr, 1);
    char payload[dulo_TRACKER_MAX_PAYLOAD];
    *frame_bytes = static_cast<int>(dulo_wire::kHeaderSize) + probe.encode_to(payload);
  }

  // The clients attach a few dozen at a time: a thousand greeting at once
  // on a busy machine would keep some waiting past the server's patience.
  constexpr int kAttachBatch = 50;
  const double ready_by = dulo_bench::seconds_now() + 60;
  const timeval wait{0, 1000};
  for (int first = 0; first < o.clients; first += kAttachBatch) {
    const int end = std::min(o.clients, first + kAttachBatch);
    for (int i = first; i < end; ++i) {
      send_command(children[static_cast<size_t>(i)], Command{kConnectCore, port, 0});
    }
    while (attached < end && dulo_bench::seconds_now() < ready_by) server->mainloop(&wait);
  }
  while ((attached < o.clients || !all_ready(children)) && dulo_bench::seconds_now() < ready_by) {
    server->mainloop(&wait);
    poll_children_now(children);
  }
  poll_children(children);
  if (attached < o.clients || !all_ready(children)) {
    std::fprintf(stderr, "bench_fanout: only %d of %d clients attached\n", attached, o.clients);
  } else {
    const double pos[3] = {0.1, 0.2, 0.3};
    const double quat[4] = {0, 0, 0, 1};
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const double start = dulo_bench::seconds_now();
    uint64_t sent = 0;
    const uint64_t total = static_cast<uint64_t>(std::llround(o.seconds * o.rate));
    // The server's loop: send what is due, service the connection, sleep.
    while (sent < total) {
      uint64_t due = static_cast<uint64_t>((dulo_bench::seconds_now() - start) * o.rate) + 1;
      if (due > total) due = total;
      for (; sent < due; ++sent) {
        for (dulo_Tracker_Server *t : trackers) t->report_pose(0, dulo_zero_time(), pos, quat);
      }
      server->mainloop(nullptr);
      dulo_SleepMsecs(1);
    }
    const double send_end = dulo_bench::seconds_now();
    for (Child &c : children) send_command(c, Command{kExpect, 0, sent});
    const double give_up = send_end + 60;
    while (!all_reported(children) && dulo_bench::seconds_now() < give_up) {
      server->mainloop(&wait);
      poll_children_now(children);
    }
    poll_children(children);
    getrusage(RUSAGE_SELF, &after);
    r.usage = usage_between(before, after, dulo_bench::seconds_now() - start);
    r.max_rss_kb = after.ru_maxrss;
    r.sent_per_device = sent;
    r.ok = all_reported(children);
    std::printf("core: sending took %.2f s for %.2f s of reports\n", send_end - start,
                static_cast<double>(total) / o.rate);
    for (const Child &c : children) r.reports.push_back(c.core_report);
  }
  for (dulo_Tracker_Server *t : trackers) delete t;
  server->removeReference();
  return r;
}

// ---- the raw TCP baseline

struct RawResult {
  bool ok = false;
  uint64_t bytes_per_reader = 0;
  Usage usage;
  std::vector<uint64_t> delivered;
};

RawResult run_raw(const Options &o, std::vector<Child> &children, int frame_bytes) {
  RawResult r;
  int port = 0;
  const int listener = raw_listener(&port);
  if (listener < 0) return r;
  for (Child &c : children) send_command(c, Command{kConnectRaw, port, 0});
  std::vector<int> readers;
  const double give_up_at = dulo_bench::seconds_now() + 30;
  while (static_cast<int>(readers.size()) < o.clients && dulo_bench::seconds_now() < give_up_at) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) readers.push_back(fd);
    }
  }
  close(listener);
  if (static_cast<int>(readers.size()) < o.clients) {
    std::fprintf(stderr, "bench_fanout: only %zu raw readers connected\n", readers.size());
    for (int fd : readers) close(fd);
    return r;
  }
  // One tick's frames for every device, written to every reader per pass.
  const std::vector<char> tick = make_tick_frames(o.devices, frame_bytes);
  std::vector<char> batch;
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const double start = dulo_bench::seconds_now();
  uint64_t sent = 0;
  const uint64_t total = static_cast<uint64_t>(std::llround(o.seconds * o.rate));
  bool write_failed = false;
  while (sent < total && !write_failed) {
    uint64_t due = static_cast<uint64_t>((dulo_bench::seconds_now() - start) * o.rate) + 1;
    if (due > total) due = total;
    batch.clear();
    for (; sent < due; ++sent) batch.insert(batch.end(), tick.begin(), tick.end());
    for (int fd : readers) write_failed |= !write_all(fd, batch.data(), batch.size());
    dulo_SleepMsecs(1);
  }
  for (int fd : readers) close(fd);
  const double give_up = dulo_bench::seconds_now() + 60;
  while (!all_reported(children) && dulo_bench::seconds_now() < give_up) {
    poll_children_now(children);
    dulo_SleepMsecs(1);
  }
  poll_children(children);
  getrusage(RUSAGE_SELF, &after);
  r.usage = usage_between(before, after, dulo_bench::seconds_now() - start);
  r.bytes_per_reader = sent * tick.size();
  r.ok = all_reported(children) && !write_failed;
  for (const Child &c : children) r.delivered.push_back(c.raw_bytes);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  const bool asked =
      argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  if (asked || !parse_args(argc, argv, &o)) {
    std::fprintf(asked ? stdout : stderr,
                 "Usage: %s [seconds [clients (1-%d) [devices (1-%d) [rate]]]]\n", argv[0],
                 kMaxClients, kMaxDevices);
    return asked ? 0 : 1;
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Three descriptors per client here (two pipes and its socket).
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::printf("bench_fanout: %d trackers at %.0f Hz, %d client processes, %.1f s\n", o.devices,
              o.rate, o.clients, o.seconds);

  // The clients start before the server has any state to inherit.
  std::vector<Child> children = start_children(o.clients, o.devices);
  if (static_cast<int>(children.size()) < o.clients) {
    stop_children(children);
    return 1;
  }
  int frame_bytes = 0;
  const CoreResult core = run_core(o, children, &frame_bytes);
  reset_reports(children);
  const RawResult raw = core.ok ? run_raw(o, children, frame_bytes) : RawResult{};
  stop_children(children);
  if (!core.ok || !raw.ok) {
    std::fprintf(stderr, "bench_fanout: run incomplete (core %s, raw %s)\n",
                 core.ok ? "ok" : "failed", raw.ok ? "ok" : "failed");
  }
  if (core.reports.empty()) return 1;

  const uint64_t expected = core.sent_per_device * static_cast<uint64_t>(o.devices);
  std::printf("\nreports per device sent: %llu (%.0f Hz), frame %d bytes\n",
              static_cast<unsigned long long>(core.sent_per_device),
              static_cast<double>(core.sent_per_device) / o.seconds, frame_bytes);
  std::printf("client  expected    delivered   missing  extra  reconnects  all delivered\n");
  int complete = 0;
  for (size_t i = 0; i < core.reports.size(); ++i) {
    const ClientCoreReport &c = core.reports[i];
    const bool all = c.missing == 0;
    complete += all ? 1 : 0;
    std::printf("%6zu  %10llu  %10llu  %7llu  %5llu  %10d  %s\n", i,
                static_cast<unsigned long long>(expected),
                static_cast<unsigned long long>(c.delivered),
                static_cast<unsigned long long>(c.missing),
                static_cast<unsigned long long>(c.extra), c.reconnects, all ? "yes" : "NO");
  }
  std::printf("clients with every report: %d of %zu\n\n", complete, core.reports.size());
  uint64_t delivered = 0;
  int reconnects = 0;
  for (const ClientCoreReport &c : core.reports) {
    delivered += c.delivered;
    reconnects += c.reconnects;
  }
  print_usage_line("core server:", core.usage);
  std::printf("%-22s max RSS %.1f MiB\n", "core server:", core.max_rss_kb / 1024.0);
  if (raw.ok) {
    uint64_t short_readers = 0;
    for (uint64_t b : raw.delivered) short_readers += b != raw.bytes_per_reader ? 1 : 0;
    print_usage_line("raw TCP baseline:", raw.usage);
    std::printf("%-22s %llu bytes per reader, %llu readers short\n", "raw TCP baseline:",
                static_cast<unsigned long long>(raw.bytes_per_reader),
                static_cast<unsigned long long>(short_readers));
    if (raw.usage.total > 0) {
      std::printf("\nserver CPU, core / raw TCP: %.2f\n", core.usage.total / raw.usage.total);
    }
  }
  std::printf(
      "\nsummary: clients %d devices %d rate %g delivered %llu complete %d reconnects %d "
      "core_cpu %.4f raw_cpu %.4f\n",
      o.clients, o.devices, o.rate, static_cast<unsigned long long>(delivered), complete,
      reconnects, core.usage.total, raw.ok ? raw.usage.total : 0.0);
  return core.ok && raw.ok ? 0 : 1;
}
