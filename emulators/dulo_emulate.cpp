// dulo_emulate: plays a device until SIGINT or SIGTERM. The devices are the
// emulators that the device folders register (emulators/registry.h). The
// first line on standard output names what a driver opens, the second the
// configuration line that serves the device played:
//   dulo_emulate: fastrak on /dev/pts/7
//   dulo_emulate: configuration: dulo_Tracker_Fastrak Device0 /dev/pts/7 115200 0 2 "" 0
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulators/registry.h"

namespace {

// Set only by on_signal. main tests it between steps, so a stop takes effect within one step of
// about 50 ms.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// Shared by usage, on stderr, and device_help, on stdout.
const char kCommonHelp[] =
    "common options:\n"
    "  --name NAME             device name on the printed configuration line (default Device0)\n"
    "  --link PATH             a symbolic link PATH to the device side, removed at exit\n"
    "  --garbage N             send N bytes of line noise before the first record\n"
    "  --split                 write every record and answer in two pieces\n"
    "  --drop-byte             drop one byte of the first record\n"
    "  --bad-answer N          corrupt the first N answers (status, identification, ack)\n"
    "  --silence-after S       send nothing more S seconds after start\n";

// Goes to stderr, so a usage error leaves stdout empty.
void usage() {
  std::fprintf(stderr,
               "usage: dulo_emulate <device> [options]\n"
               "       dulo_emulate --list\n"
               "       dulo_emulate <device> --help\n"
               "devices:");
  for (const dulo_emu::EmulatorEntry *e : dulo_emu::emulators()) {
    std::fprintf(stderr, " %s", e->name.c_str());
  }
  std::fprintf(stderr, "\n%s", kCommonHelp);
}

// Goes to stdout, and main then exits with 0.
void device_help(const dulo_emu::EmulatorEntry &e) {
  std::printf("usage: dulo_emulate %s [options]\n%s (plays %s)\n%s options:\n%s%s",
              e.name.c_str(), e.description.c_str(), e.plays.c_str(), e.name.c_str(),
              dulo_emu::emulator_option_help(e).c_str(), kCommonHelp);
}

// The whole text must be one decimal integer: "12x" fails because ptr is not at end, and "" fails
// with an error code. "-1" parses but falls below a low of 0, so "--garbage -1" is refused.
bool parse_int(const std::string &text, int low, int high, int *out) {
  const char *end = text.data() + text.size();
  int value = 0;
  const auto r = std::from_chars(text.data(), end, value);
  if (r.ec != std::errc() || r.ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

bool parse_seconds(const std::string &text, double *out) {
  const char *end = text.data() + text.size();
  double value = 0;
  const auto r = std::from_chars(text.data(), end, value);
  // Written as a negated range test so that NaN also fails. "inf" parses but is above 1e9.
  if (r.ec != std::errc() || r.ptr != end || !(value >= 0 && value <= 1e9)) return false;
  *out = value;
  return true;
}

struct Common {
  std::string name = "Device0";
  std::string link;
  int garbage = 0;
  bool split = false;
  bool drop_byte = false;
  int bad_answers = 0;
  // -1 means the option was not given, and main applies it only when it is >= 0.
  double silence_after = -1;
};

// Takes the common options out of `args`, leaving the device's. False, with
// a line on stderr, for a bad value.
bool take_common(std::vector<std::string> *args, Common *c) {
  // rest keeps the remaining arguments in their order for the device's own binder.
  std::vector<std::string> rest;
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string &opt = (*args)[i];
    if (opt == "--split") {
      c->split = true;
      continue;
    }
    if (opt == "--drop-byte") {
      c->drop_byte = true;
      continue;
    }
    // A valued option takes the next argument even when that starts with "--".
    const bool valued = opt == "--name" || opt == "--link" || opt == "--garbage" ||
                        opt == "--bad-answer" || opt == "--silence-after";
    if (!valued) {
      rest.push_back(opt);
      continue;
    }
    if (i + 1 >= args->size()) {
      std::fprintf(stderr, "dulo_emulate: %s: a value is missing\n", opt.c_str());
      return false;
    }
    const std::string &value = (*args)[++i];
    bool ok = true;
    if (opt == "--name") {
      // The name is printed as one word of the configuration line. So it must be non-empty and
      // hold no space, tab, newline, double quote or '#', and "a b" is refused.
      ok = !value.empty() && value.find_first_of(" \t\n\"#") == std::string::npos;
      c->name = value;
    } else if (opt == "--link") {
      ok = !value.empty();
      c->link = value;
    } else if (opt == "--garbage") {
      // The range is 0 to 1048576.
      ok = parse_int(value, 0, 1 << 20, &c->garbage);
    } else if (opt == "--bad-answer") {
      ok = parse_int(value, 0, 1 << 20, &c->bad_answers);
    } else {
      // The remaining valued option is --silence-after.
      ok = parse_seconds(value, &c->silence_after);
    }
    if (!ok) {
      std::fprintf(stderr, "dulo_emulate: bad option '%s %s'\n", opt.c_str(), value.c_str());
      return false;
    }
  }
  *args = rest;
  return true;
}

}  // namespace

// Exit codes: 2 for bad arguments, 1 when the emulator or the link cannot be made, 0 after a
// signal.
int main(int argc, char **argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string first = argv[1];
  if (first == "-h" || first == "--help") {
    usage();
    return 0;
  }
  if (first == "--list") {
    for (const dulo_emu::EmulatorEntry *e : dulo_emu::emulators()) {
      std::printf("%-12s %s (plays %s)\n", e->name.c_str(), e->description.c_str(),
                  e->plays.c_str());
    }
    return 0;
  }
  const dulo_emu::EmulatorEntry *entry = dulo_emu::find_emulator(first);
  if (entry == nullptr) {
    std::fprintf(stderr, "dulo_emulate: unknown device '%s'\n", argv[1]);
    usage();
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // --help anywhere after the device wins before any option is checked, so even bad options with
  // --help print help.
  for (const std::string &a : args) {
    if (a == "-h" || a == "--help") {
      device_help(*entry);
      return 0;
    }
  }
  Common common;
  dulo_ConfigArgs options;
  std::string error;
  // The common options come out first, so the device's binder sees only its own and refuses any
  // unknown word such as "--nope".
  if (!take_common(&args, &common)) {
    usage();
    return 2;
  }
  if (dulo_emu::bind_emulator_options(*entry, args, &options, &error) != 0) {
    std::fprintf(stderr, "dulo_emulate: %s: %s\n", entry->name.c_str(), error.c_str());
    usage();
    return 2;
  }

  std::unique_ptr<dulo_emu::Emulator> emulator = entry->make(options);
  if (emulator == nullptr || !emulator->ok()) {
    std::fprintf(stderr, "dulo_emulate: cannot start the %s emulator\n", entry->name.c_str());
    return 1;
  }
  // The fault options are set before the first step, so they reach the first record and the first
  // answers.
  if (common.garbage > 0) emulator->inject_garbage(common.garbage);
  if (common.split) emulator->set_split(true);
  if (common.drop_byte) emulator->drop_bytes(1);
  if (common.bad_answers > 0) emulator->corrupt_answers(common.bad_answers);
  if (common.silence_after >= 0) emulator->silence_after(common.silence_after);

  std::string port = emulator->device_path();
  if (!common.link.empty()) {
    // An existing file is never replaced.
    if (symlink(port.c_str(), common.link.c_str()) != 0) {
      std::fprintf(stderr, "dulo_emulate: cannot make the link %s: %s\n", common.link.c_str(),
                   std::strerror(errno));
      return 1;
    }
    // The configuration line names the link, while the first output line still names the real
    // device path.
    port = common.link;
  }

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignoring SIGPIPE turns a write to a vanished peer into an error return instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::printf("dulo_emulate: %s on %s\n", entry->name.c_str(), emulator->device_path().c_str());
  // config_line may hold several lines, and each is printed with the prefix.
  const std::string config = entry->config_line(options, common.name, port);
  size_t start = 0;
  while (start < config.size()) {
    size_t end = config.find('\n', start);
    if (end == std::string::npos) end = config.size();
    std::printf("dulo_emulate: configuration: %s\n", config.substr(start, end - start).c_str());
    start = end + 1;
  }
  // The flush lets a parent reading a pipe see both lines before the loop starts, because stdout
  // is fully buffered when it is not a terminal.
  std::fflush(stdout);

  while (!g_stop) emulator->step(50);

  if (!common.link.empty()) {
    // Only the link made here: it must still point at this device.
    char target[PATH_MAX];
    // readlink does not add a terminator, hence the room left for one and the explicit '\0' at n.
    const ssize_t n = readlink(common.link.c_str(), target, sizeof target - 1);
    if (n >= 0) {
      target[n] = '\0';
      if (emulator->device_path() == target) unlink(common.link.c_str());
    }
  }
  return 0;
}
