// script_fixture_server: a test server for the Python module's scripts, for
// what the configured software devices do not do:
//   - the text device "Text0" sends, ten times a second, one message of each
//     severity at several levels and one whose text is not valid UTF-8;
//   - the poser "Poser0" prints every request it receives on standard output:
//       pose <sec>.<usec> <x> <y> <z> <qx> <qy> <qz> <qw>
//       relative_pose ..., velocity ... <interval>, relative_velocity ...
//   - the texts that clients send as "Script0" are printed as
//       text <severity> <level> <sec>.<usec> <message>
// It prints "ready" once it listens, and runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/connection.h"
#include "core/poser.h"
#include "core/text.h"
#include "foundation/time_value.h"

namespace {

volatile sig_atomic_t done = 0;
void stop(int) { done = 1; }

struct Message {
  const char *text;
  int severity;
  dulo_uint32 level;
};

const Message kMessages[] = {
    {"plain words", dulo_TEXT_NORMAL, 0},
    {"mind the step", dulo_TEXT_WARNING, 3},
    {"it broke", dulo_TEXT_ERROR, 7},
    {"caf\xe9 \xff\xfe end", dulo_TEXT_NORMAL, 1},  // Latin-1, not UTF-8
    {"high level", dulo_TEXT_NORMAL, 4000000000u},
};
const int kSendEveryMs = 100;

void print_pose(const char *what, const _dulo_POSERCB &p) {
  std::printf("%s %ld.%06ld %g %g %g %g %g %g %g\n", what, static_cast<long>(p.report_time.tv_sec),
              static_cast<long>(p.report_time.tv_usec), p.position[0], p.position[1],
              p.position[2], p.orientation[0], p.orientation[1], p.orientation[2],
              p.orientation[3]);
  std::fflush(stdout);
}

void print_velocity(const char *what, const _dulo_POSERVELCB &v) {
  std::printf("%s %ld.%06ld %g %g %g %g %g %g %g %g\n", what,
              static_cast<long>(v.report_time.tv_sec), static_cast<long>(v.report_time.tv_usec),
              v.velocity[0], v.velocity[1], v.velocity[2], v.velocity_orientation[0],
              v.velocity_orientation[1], v.velocity_orientation[2], v.velocity_orientation[3],
              v.velocity_dt);
  std::fflush(stdout);
}

void on_pose(void *, const _dulo_POSERCB p) { print_pose("pose", p); }
void on_relative_pose(void *, const _dulo_POSERCB p) { print_pose("relative_pose", p); }
void on_velocity(void *, const _dulo_POSERVELCB v) { print_velocity("velocity", v); }
void on_relative_velocity(void *, const _dulo_POSERVELCB v) {
  print_velocity("relative_velocity", v);
}

void on_text(void *, const _dulo_TEXTCB t) {
  std::printf("text %d %u %ld.%06ld %s\n", t.severity, t.level,
              static_cast<long>(t.report_time.tv_sec), static_cast<long>(t.report_time.tv_usec),
              t.text);
  std::fflush(stdout);
}

long now_ms() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t.tv_sec * 1000L + t.tv_usec / 1000;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(stderr, "Usage: %s port\n", argv[0]);
    return argc == 2 ? 0 : 1;
  }
  const std::string where = std::string("127.0.0.1:") + argv[1];
  dulo_Connection *connection = dulo_create_server_connection(where.c_str());
  if (!connection->doing_okay()) {
    std::fprintf(stderr, "script_fixture_server: cannot listen on %s\n", where.c_str());
    connection->removeReference();
    return 1;
  }
  signal(SIGINT, stop);
  signal(SIGTERM, stop);

  auto *texts = new dulo_Text_Sender("Text0", connection);
  texts->init();
  auto *poser = new dulo_Poser_Server("Poser0", connection);
  poser->register_change_handler(nullptr, on_pose);
  poser->register_relative_change_handler(nullptr, on_relative_pose);
  poser->register_velocity_change_handler(nullptr, on_velocity);
  poser->register_relative_velocity_change_handler(nullptr, on_relative_velocity);
  auto *heard = new dulo_Text_Receiver("Script0", connection);
  heard->init();
  heard->register_message_handler(nullptr, on_text);

  std::printf("ready\n");
  std::fflush(stdout);
  long next = now_ms();
  while (!done) {
    if (now_ms() >= next && connection->connected()) {
      for (const Message &m : kMessages) texts->send_message(m.text, m.severity, m.level);
      next = now_ms() + kSendEveryMs;
    }
    texts->mainloop();
    poser->mainloop();
    connection->mainloop(nullptr);
    dulo_SleepMsecs(1);
  }
  delete heard;
  delete poser;
  delete texts;
  connection->removeReference();
  return 0;
}
