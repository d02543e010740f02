// link_ping: bounces an application-level ping off a server as fast as the
// answers come and prints round-trip statistics (milliseconds) every 500
// answers, until interrupted with ^C.
//
// The server is expected to answer each "Server, are you there?" with a
// "Server is here!" from the same sender. A ping that gets no answer within
// kPingTimeoutMs (a lost message, a dropped link) is sent again once the
// link is up.
#include <sys/time.h>

#include <csignal>
#include <cstdio>

#include "core/text.h"
#include "foundation/help_option.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

const int kAnswersPerLine = 500;
const double kWarmUpMs = 2000;       // lets the connection come up before the first ping
const double kPingTimeoutMs = 1000;  // a ping unanswered this long is sent again

dulo_Text_Receiver *r = nullptr;
dulo_Connection *c = nullptr;
dulo_int32 ping_message_id = -1;
dulo_int32 pong_message_id = -1;
dulo_int32 sender = -1;
timeval now = {0, 0};
timeval last_ping = {0, 0};
timeval last_ping_deadline = {0, 0};  // when the outstanding ping went out, on the deadline clock
bool said_no_answer = false;          // told once per silence

volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

double msecs_since(const timeval &start, const timeval &end) {
  return dulo_TimevalMsecs(dulo_TimevalNormalize(dulo_TimevalDiff(end, start)));
}

void send_ping() {
  gettimeofday(&last_ping, nullptr);
  last_ping_deadline = dulo_deadline_now();
  if (c->pack_message(0, last_ping, ping_message_id, sender, nullptr, dulo_CONNECTION_RELIABLE) != 0) {
    std::fprintf(stderr, "link_ping: could not pack a ping\n");
  }
  c->flush_outgoing();
}

int my_pong_handler(void *, dulo_HANDLERPARAM) {
  static double min = 10000, max = 0, sum = 0;
  static int count = 0;

  gettimeofday(&now, nullptr);
  double rtt = msecs_since(last_ping, now);
  if (rtt < min) min = rtt;
  if (rtt > max) max = rtt;
  sum += rtt;
  count++;
  said_no_answer = false;
  if (count == kAnswersPerLine) {
    std::printf("Min = %4.2g, Max = %4.2g, Mean = %4.2g\n", min, max, sum / kAnswersPerLine);
    count = 0;
    min = 10000;
    sum = 0;
    max = 0;
  }
  send_ping();
  return 0;
}

// Runs the receiver until the link is up (or ^C); says once that it waits.
void wait_for_link(const char *name) {
  bool said = false;
  while (!done && !c->connected()) {
    if (!said) {
      std::fprintf(stderr, "link_ping: waiting for the connection to %s\n", name);
      said = true;
    }
    r->mainloop();
    dulo_SleepMsecs(1);
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 2 || dulo_help_requested(argc, argv)) {
    std::fprintf(stderr, "Usage:  %s device_name\n", argv[0]);
    return argc < 2 ? 1 : 0;
  }
  // Statistics are watched live, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char *name = argv[1];

  r = new dulo_Text_Receiver(name);
  c = r->connection;
  if (c == nullptr) {
    std::fprintf(stderr, "link_ping: cannot open a connection for %s\n", name);
    delete r;
    return 1;
  }
  ping_message_id = c->register_message_type("Server, are you there?");
  pong_message_id = c->register_message_type("Server is here!");
  sender = c->register_sender(r->device_name());
  if (ping_message_id < 0 || pong_message_id < 0 || sender < 0 ||
      c->register_handler(pong_message_id, my_pong_handler, nullptr, sender) != 0) {
    std::fprintf(stderr, "link_ping: cannot register the ping messages\n");
    delete r;
    return 1;
  }
  std::signal(SIGINT, handle_cntl_c);

  timeval start = dulo_deadline_now();
  while (!done && msecs_since(start, dulo_deadline_now()) < kWarmUpMs) r->mainloop();
  wait_for_link(name);
  if (!done) send_ping();

  while (!done) {
    r->mainloop();
    if (msecs_since(last_ping_deadline, dulo_deadline_now()) >= kPingTimeoutMs) {
      if (c->connected()) {
        if (!said_no_answer) {
          std::fprintf(stderr, "link_ping: no answer within %.0f ms; pinging again\n", kPingTimeoutMs);
          said_no_answer = true;
        }
      } else {
        wait_for_link(name);
      }
      if (!done) send_ping();
    }
  }

  c->unregister_handler(pong_message_id, my_pong_handler, nullptr, sender);
  delete r;
  return 0;
}
