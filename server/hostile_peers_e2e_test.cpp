// Hostile peers against the real server: each attack of the table runs
// against a `dulo` of its own on a free port while a well-behaved tracker
// client watches. Whatever the attack, the server's memory (VmRSS) and
// descriptors stay under a bound, the watcher keeps getting reports and is
// never dropped, and the attack's own checks (the attacker dropped or
// refused, what it asked for not done) hold.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connection.h"
#include "core/text.h"
#include "core/tracker.h"
#include "core/wire_format.h"
#include "testing/test_support.h"
#include "foundation/time_seam.h"
#include "server/forwarder.h"

namespace {

using dulo_test::Process;
using dulo_test::TempDir;

// Tracker0 is the device the Watcher follows. Text0 is the sender name that the text-message
// attack takes over.
const char kConfig[] =
    "dulo_Tracker_NULL Tracker0 2 2000\n"
    "dulo_Text_Sender Text0\n";

// Reads the VmRSS line of /proc/<pid>/status. std::stol skips the leading spaces and stops at the
// unit. Returns -1 when neither the file nor the line is there.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Counts the entries of /proc/<pid>/fd, skipping . and .. (the -1 case is when the directory
// cannot be opened). The descriptor used to list the directory belongs to this process, not the
// server.
int open_fds(pid_t pid) {
  DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A peer that speaks the wire by hand, from 127.0.0.1 or another loopback
// address, with a small receive buffer so that not reading shows at once.
class RawPeer {
 public:
  // Only connect's result is kept, in ok_; the other calls go unchecked. The receive buffer is set
  // before connect so the TCP window is set up with it. Binding to `from` makes the link come from
  // that loopback address.
  explicit RawPeer(int port, const char *from = nullptr, bool small_buffer = false) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (small_buffer) {
      const int size = 4096;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    // A 200 ms send timeout keeps a send to a server that stopped reading from hanging. send_bytes
    // then returns false.
    timeval t{0, 200000};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }
  ~RawPeer() { close(fd_); }
  bool ok() const { return ok_; }

  bool send_bytes(const void *bytes, size_t n) {
    // MSG_NOSIGNAL makes a write to a closed link an error instead of SIGPIPE. A partial send
    // counts as a failure.
    return send(fd_, bytes, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }
  bool greet() { return send_bytes(dulo_wire::kGreeting, dulo_wire::kGreetingSize); }
  bool announce(int32_t kind, int32_t id, const std::string &name) {
    // The frame is sized for the longest name the wire format allows.
    uint8_t frame[dulo_wire::announcement_size(dulo_wire::kMaxNameLength)];
    return send_bytes(frame, dulo_wire::encode_announcement(kind, id, name, frame));
  }
  bool message(int32_t sender, int32_t type, const std::string &payload) {
    uint8_t head[dulo_wire::kHeaderSize];
    dulo_wire::encode_header(1, 0, sender, type, static_cast<uint32_t>(payload.size()), head);
    return send_bytes(head, sizeof head) && send_bytes(payload.data(), payload.size());
  }
  bool ask_for_logs(const std::string &in, const std::string &out) {
    uint8_t frame[dulo_wire::kMaxLogNamesFrame];
    const size_t n = dulo_wire::encode_log_names(dulo_wire::kLogRequest, in, out, frame);
    // When the encoder returns 0 for names it will not encode, nothing is sent and the result is
    // false.
    return n > 0 && send_bytes(frame, n);
  }
  // Reads what has come within `ms`; false once the server closed or reset
  // the link.
  bool drain(int ms, std::string *got = nullptr) {
    // Polls without blocking until more than `ms` milliseconds have passed, sleeping 2 ms only
    // after an empty read; with ms 0 that still takes a read or two. End of stream, or any error
    // other than EAGAIN, means the link is gone.
    const timeval until = dulo_deadline_now();
    for (;;) {
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      if (n > 0 && got != nullptr) got->append(buf, static_cast<size_t>(n));
      const timeval now = dulo_deadline_now();
      if ((now.tv_sec - until.tv_sec) * 1000 + (now.tv_usec - until.tv_usec) / 1000 > ms) break;
      if (n < 0) usleep(2000);
    }
    return true;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The well-behaved client: a tracker remote on a connection of its own.
struct Watcher {
  // Handlers count reports, drops of the link and pong messages. The counts are raised through
  // `this`, so a Watcher must stay at one address while its connection lives.
  explicit Watcher(int port) {
    const std::string name = "Tracker0@127.0.0.1:" + std::to_string(port);
    connection = dulo_get_connection_by_name(name.c_str(), nullptr, nullptr, nullptr, nullptr,
                                             nullptr, true);
    remote = std::make_unique<dulo_Tracker_Remote>(name.c_str(), connection);
    remote->register_change_handler(this, [](void *me, const _dulo_TRACKERCB) {
      ++static_cast<Watcher *>(me)->reports;
    });
    connection->register_handler(connection->register_message_type(dulo_dropped_connection),
                                 [](void *me, dulo_HANDLERPARAM) {
                                   ++static_cast<Watcher *>(me)->drops;
                                   return 0;
                                 },
                                 this);
    connection->register_handler(connection->register_message_type("dulo_Base pong_message"),
                                 [](void *me, dulo_HANDLERPARAM) {
                                   ++static_cast<Watcher *>(me)->pongs;
                                   return 0;
                                 },
                                 this);
  }
  ~Watcher() {
    // The remote goes before the connection reference it was built on is released.
    remote.reset();
    connection->removeReference();
  }
  // Services the link for `ms`; true when reports came meanwhile.
  bool serve(int ms) {
    // Only the remote is serviced here. The result compares the report count with its value at the
    // start.
    const long before = reports;
    const timeval start = dulo_deadline_now();
    for (;;) {
      remote->mainloop();
      const timeval now = dulo_deadline_now();
      if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_usec - start.tv_usec) / 1000 > ms) break;
      usleep(1000);
    }
    return reports > before;
  }

  dulo_Connection *connection = nullptr;
  std::unique_ptr<dulo_Tracker_Remote> remote;
  long reports = 0;
  int drops = 0;
  long pongs = 0;
};

// Everything an attack may use.
struct Scene {
  int port = 0;
  Process *server = nullptr;
  Watcher *watcher = nullptr;
  TempDir *dir = nullptr;
  long peak_rss_kib = 0;
  int peak_fds = 0;
  // Serves the watcher for `ms` while noting the server's memory and
  // descriptors.
  void watch(int ms) {
    // Sampling every 50 ms catches memory and descriptor peaks that last that long; shorter spikes
    // can be missed.
    for (int t = 0; t < ms; t += 50) {
      watcher->serve(50);
      peak_rss_kib = std::max(peak_rss_kib, rss_kib(server->pid()));
      peak_fds = std::max(peak_fds, open_fds(server->pid()));
    }
  }
};

// One row of the attack table: the test's name, extra server arguments, the limits checked after
// the attack, and the attack itself.
struct Attack {
  const char *name;
  std::vector<std::string> server_args;
  int nofile;           // descriptor limit of the server (0: as inherited)
  long max_growth_kib;  // memory the attack may add to the server
  int max_fds;          // descriptors the server may hold
  std::function<void(Scene &)> run;
};

// Builds the payload with the library's own encoder, so the forged message is well formed.
std::string text_payload(const std::string &text, int severity) {
  char buf[dulo_TEXT_MAX_PAYLOAD];
  const dulo_int32 n = dulo_encode_text_message(buf, text.c_str(), severity, 0);
  return std::string(buf, static_cast<size_t>(n));
}

// Uses lstat, so a dangling symlink still counts as existing.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The peer is closed as soon as it leaves scope; only whether connect succeeded matters.
bool can_connect(int port) {
  RawPeer p(port);
  return p.ok();
}

// Built once on first use. The test and the name generator share it, so the indices stay in step.
const std::vector<Attack> &attacks() {
  static const std::vector<Attack> table = {
      {"never_reading_clients_beyond_the_budget",
       {"-outputbudget", "4", "-millisleep", "0"}, 0, 48 * 1024, 64,
       [](Scene &s) {
         // Twenty-four greeted peers with 4 KiB receive buffers never read, so output for each
         // builds up in the server. The 4194304 in the expected message is 4 × 1024 × 1024.
         std::vector<std::unique_ptr<RawPeer>> idle;
         for (int i = 0; i < 24; ++i) {
           idle.push_back(std::make_unique<RawPeer>(s.port, nullptr, true));
           ASSERT_TRUE(idle.back()->greet());
         }
         // How soon the output passes the bound depends on how fast this
         // machine lets the server pack reports: watch until it says so.
         for (int waited = 0; waited < 20000; waited += 1000) {
           s.watch(1000);
           if (s.server->err().find("passed the bound of 4194304") != std::string::npos) break;
         }
         EXPECT_NE(s.server->err().find("passed the bound of 4194304"), std::string::npos)
             << s.server->err();
       }},
      {"name_flood_then_names_go_with_the_peers",
       {}, 0, 32 * 1024, 64,
       [](Scene &s) {
         // Over the per-peer bound: that peer alone is dropped.
         {
           // More than 256 sender announcements from one peer get that peer dropped. drain
           // returning false confirms the server closed its side.
           RawPeer greedy(s.port);
           ASSERT_TRUE(greedy.greet());
           for (int i = 0; i < 300; ++i) greedy.announce(dulo_wire::kSenderName, i, "g" + std::to_string(i));
           s.watch(300);
           EXPECT_FALSE(greedy.drain(200));
           EXPECT_NE(s.server->err().find("announced more than 256 sender names; dropped"),
                     std::string::npos);
         }
         // Peers just under the bound fill what peers may hold...
         std::vector<std::unique_ptr<RawPeer>> crowd;
         // Sixteen peers each announce 250 type names, just under the per-peer bound, with a short
         // watch after each peer.
         for (int p = 0; p < 16; ++p) {
           crowd.push_back(std::make_unique<RawPeer>(s.port));
           crowd.back()->greet();
           for (int i = 0; i < 250; ++i) {
             crowd.back()->announce(dulo_wire::kTypeName, i, "t" + std::to_string(p * 1000 + i));
           }
           s.watch(20);
         }
         s.watch(300);
         // ...and a newcomer is still served, its own names skipped, not dropped.
         {
           Watcher late(s.port);
           EXPECT_TRUE(late.serve(1500));
           EXPECT_EQ(late.drops, 0);
         }
         // Once the crowd is gone, its names are gone: a fresh peer fits.
         crowd.clear();
         s.watch(300);
         RawPeer fresh(s.port);
         fresh.greet();
         for (int i = 0; i < 250; ++i) fresh.announce(dulo_wire::kTypeName, i, "f" + std::to_string(i));
         fresh.announce(dulo_wire::kSenderName, 0, "Fresh0");
         fresh.announce(dulo_wire::kTypeName, 250, "Fresh type");
         s.watch(300);
         const size_t skipped_before = dulo_test::count_of(s.server->err(), "its messages under them are skipped");
         EXPECT_TRUE(fresh.drain(200));
         EXPECT_EQ(dulo_test::count_of(s.server->err(), "its messages under them are skipped"),
                   skipped_before);
       }},
      {"control_sender_and_system_type_forgeries",
       {}, 0, 32 * 1024, 64,
       [](Scene &s) {
         // Peer a claims the connection's control sender name. Peer b gives type id 5 two names,
         // the first of them a system type. Each peer is expected to be dropped with its own
         // message.
         RawPeer a(s.port);
         a.greet();
         a.announce(dulo_wire::kSenderName, 3, "dulo_Connection_Control");
         s.watch(200);
         EXPECT_FALSE(a.drain(100));
         RawPeer b(s.port);
         b.greet();
         b.announce(dulo_wire::kTypeName, 5, dulo_dropped_connection);
         b.announce(dulo_wire::kTypeName, 5, "Tracker Pos/Quat");
         s.watch(200);
         EXPECT_FALSE(b.drain(100));
         const std::string err = s.server->err();
         EXPECT_NE(err.find("announced the connection's own control sender; dropped"), std::string::npos) << err;
         EXPECT_NE(err.find("announced a second name for one id; dropped"), std::string::npos) << err;
       }},
      {"ping_flood",
       {}, 0, 32 * 1024, 64,
       [](Scene &s) {
         // A baseline watch first, so that pongs already under way count before the flood.
         s.watch(300);
         const long pongs_before = s.watcher->pongs;
         RawPeer flood(s.port);
         flood.greet();
         flood.announce(dulo_wire::kSenderName, 1, "Tracker0");
         flood.announce(dulo_wire::kTypeName, 1, "dulo_Base ping_message");
         std::string burst;
         uint8_t head[dulo_wire::kHeaderSize];
         // A header with sender 1, type 1 and an empty payload; the announcements above name them
         // Tracker0 and the ping type.
         dulo_wire::encode_header(1, 0, 1, 1, 0, head);
         for (int i = 0; i < 2000; ++i) burst.append(reinterpret_cast<char *>(head), sizeof head);
         const timeval start = dulo_deadline_now();
         int sent = 0;
         for (int round = 0; round < 10; ++round) {
           if (flood.send_bytes(burst.data(), burst.size())) sent += 2000;
           flood.drain(0);
           s.watch(100);
         }
         const timeval end = dulo_deadline_now();
         const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_usec - start.tv_usec) / 1e6;
         // Ten rounds of 2000 headers each must go out. The pong bound allows one per 100 ms of
         // measured time plus 3, and at least one pong must come, so answers are limited but not
         // stopped.
         EXPECT_GE(sent, 10000);
         // At most one answer per 100 ms window (and one more for its end).
         EXPECT_LE(s.watcher->pongs - pongs_before, static_cast<long>(seconds * 10) + 3);
         EXPECT_GE(s.watcher->pongs - pongs_before, 1);
       }},
      {"idle_sockets_at_a_low_descriptor_limit",
       // The descriptor bound is the limit itself, plus one for a listing of
       // /proc that meets the spare descriptor being closed and reopened.
       {"-maxclients", "1000", "-maxperaddress", "1000"}, 48, 32 * 1024, 49,
       [](Scene &s) {
         // 120 greeted idle peers against a server started with 48 descriptors and client caps
         // raised to 1000, so accept runs out of descriptors before any cap applies. The server
         // must say so once, and a new client must be served after the peers are gone.
         std::vector<std::unique_ptr<RawPeer>> idle;
         for (int i = 0; i < 120; ++i) {
           idle.push_back(std::make_unique<RawPeer>(s.port));
           idle.back()->greet();
           if (i % 20 == 0) s.watch(20);
         }
         s.watch(1000);
         const std::string err = s.server->err();
         EXPECT_EQ(dulo_test::count_of(err, "cannot accept clients"), 1u) << err;
         idle.clear();
         s.watch(500);
         Watcher late(s.port);
         EXPECT_TRUE(late.serve(1500));
       }},
      {"idle_sockets_from_one_address_under_the_default_caps",
       {}, 0, 32 * 1024, 32 + 16,
       [](Scene &s) {
         std::vector<std::unique_ptr<RawPeer>> idle;
         for (int i = 0; i < 100; ++i) {
           idle.push_back(std::make_unique<RawPeer>(s.port, "127.0.0.2"));
           if (i % 20 == 0) s.watch(20);
         }
         s.watch(500);
         int refused = 0;
         for (auto &p : idle) refused += !p->drain(0);
         EXPECT_GE(refused, 100 - 32);
         EXPECT_EQ(dulo_test::count_of(s.server->err(), "from one address"), 1u) << s.server->err();
       }},
      {"remote_log_names_and_quotas",
       {"-remotelogmax", "1", "-remotelogcount", "2"}, 0, 32 * 1024, 64,
       [](Scene &s) {
         const std::string logs = s.dir->file("logs");
         // Names that could do harm are refused, none makes a file.
         for (const std::string &bad : std::vector<std::string>{"evil\nname", "-rf", ".bash_aliases", ".", "a/b", "\x1b[2J", std::string(65, 'x')}) {
           // Each bad name is asked for on a fresh peer, which must stay connected after the
           // refusal.
           RawPeer p(s.port);
           p.greet();
           p.ask_for_logs(bad, "");
           s.watch(50);
           EXPECT_TRUE(p.drain(50)) << "the link stays";
         }
         EXPECT_NE(s.server->err().find("refused, begins with '.'"), std::string::npos);
         // Counts the entries of the log directory whose names do not start with a dot; none may
         // be there.
         DIR *d = opendir(logs.c_str());
         int files = 0;
         while (dirent *e = readdir(d)) files += e->d_name[0] != '.';
         closedir(d);
         EXPECT_EQ(files, 0);
         // A log past its bound stops with one diagnostic; the link stays.
         RawPeer big(s.port);
         // One peer gets big.log, then overflows it: 40 chunks of 60000 bytes make 2400000 bytes.
         // Exactly one bound message must appear, and the file must end between 512 KiB and
         // 1048576 bytes.
         big.greet();
         big.ask_for_logs("big.log", "");
         // A second request on the same link is refused as a whole and makes no second.log.
         big.ask_for_logs("second.log", "");  // refused whole
         big.announce(dulo_wire::kSenderName, 0, "Big0");
         big.announce(dulo_wire::kTypeName, 0, "Big data");
         const std::string chunk(60000, 'b');
         for (int i = 0; i < 40; ++i) {
           big.message(0, 0, chunk);
           big.drain(0);
           s.watch(10);
         }
         s.watch(300);
         EXPECT_TRUE(big.drain(100));
         const std::string err = s.server->err();
         EXPECT_EQ(dulo_test::count_of(err, "reached its bound of 1048576 bytes"), 1u) << err;
         EXPECT_NE(err.find("asked for remote logs a second time: refused"), std::string::npos);
         EXPECT_FALSE(exists(logs + "/second.log"));
         struct stat st;
         ASSERT_EQ(stat((logs + "/big.log").c_str(), &st), 0);
         EXPECT_LE(st.st_size, 1 << 20);
         EXPECT_GT(st.st_size, 512 * 1024);
         // The count bound: one more grant, then refusals.
         RawPeer two(s.port), three(s.port);
         // -remotelogcount 2: big.log was the first grant and two.log takes the second, so
         // three.log must be refused.
         two.greet();
         two.ask_for_logs("two.log", "");
         s.watch(100);
         three.greet();
         three.ask_for_logs("three.log", "");
         s.watch(100);
         EXPECT_NE(s.server->err().find("kept as many remote logs as it may"), std::string::npos);
       }},
      {"forwarder_port_grab_and_forged_poses",
       {}, 0, 32 * 1024, 64,
       [](Scene &s) {
         // Kept free for the controller later in this attack.
         const int first = dulo_test::free_port();
         std::vector<int> ports;
         {
           // A controller connects, opens 8 ports and then goes away. The server must close every
           // port it opened for that client.
           dulo_Connection *c = dulo_get_connection_by_name(
               ("Ctl@127.0.0.1:" + std::to_string(s.port)).c_str(), nullptr, nullptr, nullptr,
               nullptr, nullptr, true);
           auto ctl = std::make_unique<dulo_Forwarder_Controller>(c);
           // Up to 100 rounds until the link is up. The server runs in its own process; s.watch
           // only paces the loop and keeps the watcher served.
           for (int i = 0; i < 100 && !c->connected(); ++i) {
             c->mainloop();
             s.watch(10);
           }
           for (int i = 0; i < 8; ++i) {
             ports.push_back(dulo_test::free_port());
             ctl->requestPortOpen(ports.back());
           }
           for (int i = 0; i < 30; ++i) {
             c->mainloop();
             s.watch(10);
           }
           // Each requested port must accept connections while its controller is still connected.
           for (int p : ports) EXPECT_TRUE(can_connect(p)) << p;
           ctl.reset();
           c->removeReference();
         }
         s.watch(300);
         // Once the controller's connection is released, none of those ports may still accept.
         for (int p : ports) EXPECT_FALSE(can_connect(p)) << "closed with its client: " << p;
         // A rule for Tracker0, kept by a controller that stays; a peer's
         // poses under the name Tracker0 never reach the forwarded clients.
         dulo_Connection *c = dulo_get_connection_by_name(
             ("Ctl@127.0.0.1:" + std::to_string(s.port)).c_str(), nullptr, nullptr, nullptr,
             nullptr, nullptr, true);
         auto ctl = std::make_unique<dulo_Forwarder_Controller>(c);
         for (int i = 0; i < 100 && !c->connected(); ++i) {
           c->mainloop();
           s.watch(10);
         }
         // A second controller, kept until the end, opens `first` and forwards Tracker0's poses
         // there.
         ctl->requestPortOpen(first);
         ctl->requestForwarding(first, "Tracker0", "Tracker Pos/Quat");
         for (int i = 0; i < 30; ++i) {
           c->mainloop();
           s.watch(10);
         }
         const std::string name = "Tracker0@127.0.0.1:" + std::to_string(first);
         dulo_Tracker_Remote forwarded(name.c_str());
         struct Seen {
           long poses = 0;
           long forged = 0;
         } seen;
         forwarded.register_change_handler(&seen, [](void *u, const _dulo_TRACKERCB t) {
           auto *me = static_cast<Seen *>(u);
           ++me->poses;
           if (t.position[0] == 1234.5) ++me->forged;
         });
         // A raw peer announces itself as sender Tracker0 with the pose type and sends 60 poses
         // with x 1234.5. The server's own Tracker0 reports too, and only its poses may reach the
         // forwarded client.
         RawPeer forger(s.port);
         forger.greet();
         forger.announce(dulo_wire::kSenderName, 0, "Tracker0");
         forger.announce(dulo_wire::kTypeName, 0, "Tracker Pos/Quat");
         std::string pose(64, '\0');
         const dulo_float64 x = 1234.5;
         uint64_t bits;
         std::memcpy(&bits, &x, sizeof bits);
         // Writes the double's bits most significant byte first into bytes 8 to 15 of the 64-byte
         // payload; the other bytes stay zero.
         for (int i = 0; i < 8; ++i) pose[8 + i] = static_cast<char>(bits >> (56 - 8 * i));
         for (int i = 0; i < 60; ++i) {
           forger.message(0, 0, pose);
           forwarded.mainloop();
           c->mainloop();
           s.watch(5);
         }
         EXPECT_GT(seen.poses, 0) << "the device's own poses are forwarded";
         EXPECT_EQ(seen.forged, 0);
         ctl.reset();
         c->removeReference();
       }},
      {"terminal_escapes_in_text_messages",
       {}, 0, 32 * 1024, 64,
       [](Scene &s) {
         // A peer posing as Text0 sends text with escape bytes, and with a newline followed by a
         // forged diagnostic prefix. Stderr must show the escape byte and the newline as \x1b and
         // \x0a, and no line may start with the forged prefix.
         RawPeer p(s.port);
         p.greet();
         p.announce(dulo_wire::kSenderName, 0, "Text0");
         p.announce(dulo_wire::kTypeName, 0, "dulo_Base text_message");
         p.message(0, 0, text_payload("\x1b[2J\x1b[H\ndulo_Connection: forged line", 2));
         s.watch(300);
         const std::string err = s.server->err();
         EXPECT_EQ(err.find('\x1b'), std::string::npos);
         EXPECT_NE(err.find("dulo error from Text0: \\x1b[2J\\x1b[H\\x0adulo_Connection: forged line"),
                   std::string::npos)
             << err;
         EXPECT_EQ(err.find("\ndulo_Connection: forged"), std::string::npos);
       }},
  };
  return table;
}

// Parameterized by the index into attacks().
class HostilePeer : public testing::TestWithParam<size_t> {};

TEST_P(HostilePeer, ServerStaysBoundedAndTheWatcherServed) {
  const Attack &attack = attacks()[GetParam()];
  TempDir dir;
  // The remote log directory must exist before the server starts, and only its owner may use it.
  mkdir(dir.file("logs").c_str(), 0700);
  const int port = dulo_test::free_port();
  std::vector<std::string> args;
  std::string program = dulo_test::program_path("dulo");
  // With a descriptor limit set, the server is started through prlimit, which sets RLIMIT_NOFILE
  // and then runs the program.
  if (attack.nofile > 0) {
    args = {"--nofile=" + std::to_string(attack.nofile), program};
    program = "/usr/bin/prlimit";
  }
  args.insert(args.end(), {"-f", dir.write("hostile.cfg", kConfig), "-remotelogdir",
                           dir.file("logs")});
  args.insert(args.end(), attack.server_args.begin(), attack.server_args.end());
  // The port number goes last, after every option.
  args.push_back(std::to_string(port));
  Process server(program, args);
  // Waits up to 2 s (200 × 10 ms) for the server to accept. A server that never listens then fails
  // at the watcher check.
  for (int i = 0; i < 200 && !can_connect(port); ++i) usleep(10000);

  Watcher watcher(port);
  Scene scene{port, &server, &watcher, &dir};
  ASSERT_TRUE(watcher.serve(2000)) << server.err();
  scene.watch(200);
  // The baseline RSS is taken after the watcher has been served and 200 ms of watching, so
  // start-up growth does not count against the attack.
  const long base_rss = rss_kib(server.pid());
  scene.peak_rss_kib = base_rss;

  attack.run(scene);
  scene.watch(300);

  // Every attack must leave the process running and the watcher served and never dropped. Memory
  // growth and the descriptor peak must also stay within the row's limits.
  EXPECT_TRUE(server.running()) << server.err();
  EXPECT_TRUE(watcher.serve(500)) << "the watcher is still served";
  EXPECT_EQ(watcher.drops, 0) << server.err();
  EXPECT_LE(scene.peak_rss_kib - base_rss, attack.max_growth_kib);
  EXPECT_LE(scene.peak_fds, attack.max_fds);
}

// Test names come from the attack names, so each attack runs and reports as a test of its own.
INSTANTIATE_TEST_SUITE_P(Attacks, HostilePeer, testing::Range<size_t>(0, attacks().size()),
                         [](const testing::TestParamInfo<size_t> &p) {
                           return std::string(attacks()[p.param].name);
                         });

}  // namespace
