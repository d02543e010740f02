// Replay speed of a file connection: a log of 1 000 000 tracker-sized
// records (64-byte payloads) replayed as fast as it goes (unpaced, one
// handler counting every message), beside `cat` of the same file into
// /dev/null timed in the same run. Prints records per second and the ratio
// to cat for the replay read as needed (no preload, no accumulation) and
// preloaded, the latter also split into loading the file into fresh memory
// (which cat, reusing one small buffer, never pays) and the replay from
// memory.
//
// Usage: bench_replay [records]   (default 1 000 000)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "bench/bench_common.h"
#include "core/connection.h"
#include "core/file_connection.h"
#include "core/log_writer.h"
#include "core/name_table.h"

extern char **environ;

namespace {

bool write_log(const std::string &path, long records) {
  dulo_core::NameTable senders(4096), types(4096);
  const int32_t sender = senders.add("Tracker0");
  const int32_t type = types.add("Tracker Pos/Quat");
  dulo_core::LogWriter w(path, senders, types);
  char payload[64];
  std::memset(payload, 3, sizeof payload);
  for (long i = 0; i < records; ++i) {
    const timeval t{1000 + i / 1000, static_cast<suseconds_t>((i % 1000) * 1000)};
    if (w.write(type, sender, t, payload, sizeof payload) != 0) return false;
  }
  return w.close() == 0;
}

// Seconds that `cat path > /dev/null` takes.
double time_cat(const std::string &path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char *argv[] = {const_cast<char *>("cat"), const_cast<char *>(path.c_str()), nullptr};
  const double start = dulo_bench::seconds_now();
  pid_t pid;
  if (posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ) != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = dulo_bench::seconds_now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : 0;
}

int count(void *userdata, dulo_HANDLERPARAM) {
  ++*static_cast<long *>(userdata);
  return 0;
}

struct Timing {
  double open = 0;    // opening the file connection (reading the file when preloading)
  double replay = 0;  // from the first mainloop to the end of the file
  double total() const { return open + replay; }
};

// Times one replay; *seen gets the messages delivered.
Timing time_replay(const std::string &path, bool preload, long *seen) {
  dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = preload;
  dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = preload;
  *seen = 0;
  Timing t;
  const double start = dulo_bench::seconds_now();
  dulo_Connection *c = dulo_get_connection_by_name(("file:" + path).c_str(), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, true);
  dulo_File_Connection *f = dulo_File_Connection::of(c);
  if (f == nullptr) return t;
  c->register_handler(dulo_ANY_TYPE, count, seen);
  f->set_replay_rate(std::numeric_limits<double>::infinity());
  const double opened = dulo_bench::seconds_now();
  while (!f->eof()) c->mainloop();
  const double end = dulo_bench::seconds_now();
  c->removeReference();
  t.open = opened - start;
  t.replay = end - opened;
  return t;
}

void keep_best(const Timing &t, Timing *best) {
  if (best->total() == 0 || t.total() < best->total()) *best = t;
}

}  // namespace

int main(int argc, char *argv[]) {
  long records = 1000000;
  if (argc > 1) {
    const char *end = argv[1] + std::strlen(argv[1]);
    if (std::from_chars(argv[1], end, records).ptr != end || records <= 0) {
      std::fprintf(stderr, "Usage: %s [records]\n", argv[0]);
      return 1;
    }
  }
  char dir[] = "/tmp/bench_replay_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string path = std::string(dir) + "/replay.dulo";
  if (!write_log(path, records)) {
    std::fprintf(stderr, "bench_replay: cannot write %s\n", path.c_str());
    return 1;
  }
  struct stat st;
  const double bytes = stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
  time_cat(path);  // the file is in the page cache for everything from here on

  double cat = 0;
  Timing preloaded, streamed;
  long seen = 0, seen_streamed = 0;
  for (int round = 0; round < 5; ++round) {  // the best of five
    const double c = time_cat(path);
    if (cat == 0 || c < cat) cat = c;
    keep_best(time_replay(path, true, &seen), &preloaded);
    keep_best(time_replay(path, false, &seen_streamed), &streamed);
  }
  unlink(path.c_str());
  rmdir(dir);
  if (seen != records || seen_streamed != records || cat <= 0) {
    std::fprintf(stderr, "bench_replay: replayed %ld and %ld of %ld records\n", seen,
                 seen_streamed, records);
    return 1;
  }
  const double n = static_cast<double>(records);
  std::printf("replay of %ld records of 64 bytes, %.0f MB (best of 5):\n", records, bytes / 1e6);
  std::printf("  cat > /dev/null              %11.0f records/s  %.3f s\n", n / cat, cat);
  std::printf("  read as needed (no preload)  %11.0f records/s  %.3f s  %5.1f %% of cat\n",
              n / streamed.total(), streamed.total(), 100.0 * cat / streamed.total());
  std::printf("  preloaded, whole             %11.0f records/s  %.3f s  %5.1f %% of cat\n",
              n / preloaded.total(), preloaded.total(), 100.0 * cat / preloaded.total());
  std::printf("    of which loading the file                        %.3f s\n", preloaded.open);
  std::printf("    replay once loaded         %11.0f records/s  %.3f s  %5.1f %% of cat\n",
              n / preloaded.replay, preloaded.replay, 100.0 * cat / preloaded.replay);
  return 0;
}
