// stream_print: replays a log file at 200 times real time and prints one line
// for every message in it, with the playback time and the message's own time
// stamp; with -head n only the first n messages.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/connection.h"
#include "core/file_connection.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

// The main loop runs until this is set. It is set by ^C, by the handler once the -head limit is
// reached, and by main at end of file.
volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

// The core's replay of a log file behind a connection.
using FileReplay = dulo_File_Connection;
// main treats a null result as a connection that is not a file replay.
FileReplay *file_connection_of(dulo_Connection *c) { return dulo_File_Connection::of(c); }
void set_replay_rate(FileReplay *f, double rate) { f->set_replay_rate(rate); }
bool at_end(FileReplay *f) { return f->eof(); }
timeval playback_time(FileReplay *f) { return f->playback_time(); }

// Shared between main and handle_any_print through the handler's userdata pointer. It lives on
// main's stack and is unregistered before main returns.
struct Printer {
  dulo_Connection *connection;
  FileReplay *replay;
  uint64_t head;  // 0: no limit
  // Numbers printed messages from 0 and doubles as the count compared against head.
  uint64_t msg_number;
};

int handle_any_print(void *userdata, dulo_HANDLERPARAM p) {
  Printer *s = static_cast<Printer *>(userdata);
  // With head 5, messages 0 to 4 are printed, and anything that arrives later in the same pass is
  // skipped.
  if (s->head != 0 && s->msg_number >= s->head) return 0;
  const timeval now = playback_time(s->replay);
  // Unknown types or senders come back null and are printed as empty names.
  const char *type = s->connection->message_type_name(p.type);
  const char *sender = s->connection->sender_name(p.sender);
  std::printf("Msg %lu \"%s\" from \"%s\" time %ld.%ld timestamp %ld.%ld\n",
              static_cast<unsigned long>(s->msg_number), type != nullptr ? type : "",
              sender != nullptr ? sender : "", static_cast<long>(now.tv_sec),
              static_cast<long>(now.tv_usec), static_cast<long>(p.msg_time.tv_sec),
              static_cast<long>(p.msg_time.tv_usec));
  // The flush makes each line visible at once when stdout is a pipe.
  std::fflush(stdout);
  s->msg_number++;
  // The pass that printed the last wanted message ends the replay.
  if (s->head != 0 && s->msg_number >= s->head) done = 1;
  return 0;
}

void usage(const char *program) {
  std::fprintf(stderr, "usage: %s -i in-streamfile [-head num-msgs-to-print]\n", program);
}

[[noreturn]] void bad_arguments(const char *program) {
  std::fprintf(stderr, "Error: bad or incomlete arguments.\n");
  usage(program);
  std::exit(-1);
}

// A whole argument as a decimal count, 0 or more.
bool parse_count(const char *text, uint64_t *out) {
  // Succeeds only for a non-empty text that is entirely decimal digits and fits in 64 bits. For
  // "-1", from_chars on an unsigned type rejects the sign; "two" and values that overflow also
  // fail.
  const char *end = text + std::strlen(text);
  const auto [rest, error] = std::from_chars(text, end, *out);
  return text != end && error == std::errc() && rest == end;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  if (argc < 3) bad_arguments(argv[0]);
  std::string device_name;
  bool have_input = false;
  uint64_t head = 0;
  // Options come in pairs; a trailing option without a value is rejected. A repeated -i replaces
  // the earlier name.
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) bad_arguments(argv[0]);
    if (std::strcmp(argv[i], "-i") == 0) {
      device_name = std::string("file://") + argv[i + 1];
      have_input = true;
    } else if (std::strcmp(argv[i], "-head") == 0) {
      if (!parse_count(argv[i + 1], &head)) bad_arguments(argv[0]);
    } else {
      bad_arguments(argv[0]);
    }
  }
  // A valid command line without -i exits with -1 and prints nothing.
  if (!have_input) return -1;
  std::printf("Device_name is %s\n", device_name.c_str());

  std::printf("device to open:  %s\n", device_name.c_str());
  std::fflush(stdout);
  dulo_Connection *c = dulo_get_connection_by_name(device_name.c_str());
  if (c == nullptr) return -1;
  FileReplay *replay = file_connection_of(c);
  if (replay == nullptr) {
    std::fprintf(stderr, "Error: expected but didn't get file connection\n");
    // Drops the reference taken by dulo_get_connection_by_name before leaving.
    c->removeReference();
    return -1;
  }
  set_replay_rate(replay, 200.0);  // 200 times real time

  Printer printer{c, replay, head, 0};
  std::signal(SIGINT, handle_cntl_c);
  c->register_handler(dulo_ANY_TYPE, handle_any_print, &printer, dulo_ANY_SENDER);
  bool registered = true;
  while (!done) {
    c->mainloop(nullptr);
    if (at_end(replay)) {
      done = 1;
      // The handler is unregistered as soon as the file ends, and `registered` keeps it from being
      // removed a second time below.
      c->unregister_handler(dulo_ANY_TYPE, handle_any_print, &printer, dulo_ANY_SENDER);
      registered = false;
    }
    dulo_SleepMsecs(10);
  }
  // Only reached with the handler still registered when ^C or the -head limit ended the loop.
  if (registered) c->unregister_handler(dulo_ANY_TYPE, handle_any_print, &printer, dulo_ANY_SENDER);
  c->removeReference();
  return 0;
}
