// clock_skew: measures, per time window, the round-trip time to a device and
// the offset between the server's clock and the local one, with the device
// base's own ping and pong messages. "LOCAL" starts a server of its own on
// port 3883 and measures the loopback path.
#include <sys/time.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/base.h"
#include "core/connection.h"
#include "core/tracker.h"
#include "foundation/help_option.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Ends the main loop; set by ^C or, before the loop, when no connection could be opened.
volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

// Splits seconds into whole seconds and microseconds, e.g. 0.01 gives tv_sec 0 and tv_usec 10000.
timeval time_value_of_seconds(double seconds) {
  timeval t;
  double whole = std::floor(seconds);
  t.tv_sec = static_cast<time_t>(whole);
  t.tv_usec = static_cast<suseconds_t>(std::floor((seconds - whole) * 1000000.0));
  return t;
}

// end minus start, in seconds, computed through milliseconds.
double seconds_between(const timeval &end, const timeval &start) {
  return dulo_TimevalMsecs(dulo_TimevalDiff(end, start)) * 0.001;
}

}  // namespace

// Estimates round-trip time and clock offset to the device it names. Pings go
// out `ping interval` after each answer; statistics print every `statistics
// interval`, after a warm-up of 2 s. The schedule follows the deadline clock;
// the measurements use the wall clock that time stamps use.
class dulo_Clock_Skew : public dulo_BaseClass {
 public:
  dulo_Clock_Skew(const char *name, double ping_interval_s, double stats_interval_s,
                  dulo_Connection *c = nullptr);

  void mainloop() override;
  int register_types() override { return 0; }

 private:
  static int handle_pong(void *userdata, dulo_HANDLERPARAM p);
  void print_window();

  timeval stats_interval = {0, 0};
  timeval ping_interval = {0, 0};
  // Set 10000 s ahead while a ping awaits its answer, so no second ping goes out until handle_pong
  // reschedules it.
  timeval next_ping_time = {0, 0};  // deadline clock
  timeval next_stats_time = {0, 0};  // deadline clock
  // The wall-clock send time of the last ping; the round trip is measured from it.
  timeval last_ping_time = {0, 0};  // wall clock
  // False until the first window boundary, which starts collecting without printing.
  bool stats_started = false;
  // A pong that arrives with no ping outstanding is ignored.
  bool ping_outstanding = false;
  // Minimum and maximum are seeded from the first response of each window, not from these zeros.
  double rtt_min = 0, rtt_max = 0, rtt_sum = 0;
  double offset_min = 0, offset_max = 0, offset_sum = 0;
  int response_count = 0;
};

dulo_Clock_Skew::dulo_Clock_Skew(const char *name, double ping_interval_s, double stats_interval_s,
                                 dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  init();
  if (connection != nullptr) {
    // Registers handle_pong for pong messages from this object's sender.
    register_autodeleted_handler(pong_message_type, handle_pong, this, sender_id);
    timeval warm_up = {2, 0};
    // Both the first ping and the first window boundary come 2 s after construction.
    next_stats_time = dulo_TimevalSum(dulo_deadline_now(), warm_up);
    next_ping_time = next_stats_time;
  }
  // A ping interval longer than the window, a negative ping interval or a window of zero or less
  // falls back to 0 and 10 seconds.
  if (ping_interval_s > stats_interval_s || ping_interval_s < 0 || stats_interval_s <= 0) {
    std::fprintf(stderr, "dulo_Clock_Skew::dulo_Clock_Skew(): Invalid time parameters (using 0, 10)\n");
    ping_interval_s = 0;
    stats_interval_s = 10;
  }
  ping_interval = time_value_of_seconds(ping_interval_s);
  stats_interval = time_value_of_seconds(stats_interval_s);
}

void dulo_Clock_Skew::print_window() {
  // Prints nothing but the warning when the window received no pongs, which avoids dividing by
  // zero.
  if (response_count == 0) {
    std::fprintf(stderr, "dulo_Clock_Skew::mainloop(): Zero count in ping response!\n");
    return;
  }
  std::printf("dulo_Clock_Skew::mainloop(): Clock statistics for %d responses:\n", response_count);
  std::printf("    Round-trip time:     mean = %lg, min = %lg, max = %lg\n", rtt_sum / response_count,
              rtt_min, rtt_max);
  std::printf("    Remote clock offset: mean = %lg, min = %lg, max = %lg\n", offset_sum / response_count,
              offset_min, offset_max);
}

void dulo_Clock_Skew::mainloop() {
  client_mainloop();
  if (connection == nullptr) return;
  // Services the connection before the clocks are checked, so pongs already waiting are counted
  // first.
  connection->mainloop(nullptr);

  timeval now = dulo_deadline_now();
  // At each boundary the previous window is printed, except at the first one, and the sums and
  // count restart; a ping is due at once.
  if (!dulo_TimevalGreater(next_stats_time, now)) {
    if (stats_started) print_window();
    stats_started = true;
    next_stats_time = dulo_TimevalSum(now, stats_interval);
    next_ping_time = now;
    response_count = 0;
    rtt_sum = 0;
    offset_sum = 0;
  }
  if (!dulo_TimevalGreater(next_ping_time, now)) {
    timeval sent;
    gettimeofday(&sent, nullptr);
    connection->pack_message(0, sent, ping_message_type, sender_id, nullptr, dulo_CONNECTION_RELIABLE);
    last_ping_time = sent;
    ping_outstanding = true;
    timeval no_more = {10000, 0};  // until the answer comes
    next_ping_time = dulo_TimevalSum(now, no_more);
  }
  // Services the connection a second time so that a ping packed above goes out on this pass.
  connection->mainloop(nullptr);
}

int dulo_Clock_Skew::handle_pong(void *userdata, dulo_HANDLERPARAM p) {
  dulo_Clock_Skew *me = static_cast<dulo_Clock_Skew *>(userdata);
  if (!me->ping_outstanding) return 0;
  timeval now;
  gettimeofday(&now, nullptr);
  timeval trip = dulo_TimevalDiff(now, me->last_ping_time);
  double rtt = dulo_TimevalMsecs(trip) * 0.001;
  timeval midpoint = dulo_TimevalSum(me->last_ping_time, dulo_TimevalScale(trip, 0.5));
  // Example: ping sent at 100.000 and answered at 100.020 gives a round trip of 0.020 and a
  // midpoint of 100.010; a server stamp of 99.500 gives an offset of 0.510.
  double offset = seconds_between(midpoint, p.msg_time);  // local clock minus the server's

  if (me->response_count == 0) {
    me->rtt_min = me->rtt_max = rtt;
    me->offset_min = me->offset_max = offset;
  }
  me->rtt_sum += rtt;
  me->offset_sum += offset;
  if (rtt < me->rtt_min) me->rtt_min = rtt;
  if (rtt > me->rtt_max) me->rtt_max = rtt;
  if (offset < me->offset_min) me->offset_min = offset;
  if (offset > me->offset_max) me->offset_max = offset;
  me->response_count++;

  // The next ping goes ping_interval after this answer, on the deadline clock.
  me->next_ping_time = dulo_TimevalSum(dulo_deadline_now(), me->ping_interval);
  me->ping_outstanding = false;
  return 0;
}

namespace {

const int kLocalPort = 3883;

void usage(const char *program) {
  std::fprintf(stderr,
               "Usage:  %s server_to_use | LOCAL\n"
               "  server_to_use:  DULO name of device to connect to (eg: Tracker0@localhost)\n"
               "                  'LOCAL' means to launch a local server on a dedicated connection\n",
               program);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  // Any argument count but one prints the usage text and exits with 0.
  if (argc != 2) {
    usage(argv[0]);
    return 0;
  }
  // Statistics are watched live, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  dulo_Connection *server = nullptr;
  dulo_Tracker_NULL *tracker = nullptr;
  dulo_Clock_Skew *skew = nullptr;
  if (std::strcmp(argv[1], "LOCAL") != 0) {
    std::printf("Connecting to server %s\n", argv[1]);
    // Pings 10 ms after each answer and prints statistics every 5 s.
    skew = new dulo_Clock_Skew(argv[1], 0.01, 5.0);
  } else {
    std::printf("Opening local server on dedicated connection\n");
    char port_name[32];
    std::snprintf(port_name, sizeof port_name, ":%d", kLocalPort);
    // LOCAL mode serves a tracker on port 3883 from this same process; if the port cannot be
    // opened, the tool exits with 1.
    server = dulo_create_server_connection(port_name);
    if (!server->doing_okay()) {
      std::fprintf(stderr, "clock_skew: cannot open the local server on port %d (is it taken?)\n", kLocalPort);
      server->removeReference();
      return 1;
    }
    tracker = new dulo_Tracker_NULL("Tracker0", server, 1, 1.0);
    char name[64];
    std::snprintf(name, sizeof name, "Tracker0@%s", "localhost");
    skew = new dulo_Clock_Skew(name, 0.01, 5.0);
  }
  int status = 0;
  // Without a connection the loop is skipped and the tool exits with 1.
  if (skew->connection == nullptr) {
    std::fprintf(stderr, "clock_skew: cannot open a connection for %s\n", skew->name());
    status = 1;
    done = 1;
  }

  std::signal(SIGINT, handle_cntl_c);
  if (!done) std::printf("Press ^C to exit.\n");
  // Services the measuring client and, in LOCAL mode, the tracker and its server in the same
  // thread, so both ends make progress; a failed local server ends the loop with status 1.
  while (!done) {
    skew->mainloop();
    if (server != nullptr) {
      tracker->mainloop();
      server->mainloop(nullptr);
      if (!server->doing_okay()) {
        std::fprintf(stderr, "clock_skew: the local server on port %d failed\n", kLocalPort);
        status = 1;
        break;
      }
    }
  }

  // The client object is deleted first, then the tracker, and only then is the server connection's
  // reference released.
  delete skew;
  delete tracker;
  if (server != nullptr) server->removeReference();
  return status;
}
