// dulo_emulate: plays a serial device on a pseudo-terminal until SIGINT or
// SIGTERM. The first line on standard output names the port a driver opens:
//   dulo_emulate: fastrak on /dev/pts/7
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "emulators/cerealbox_emulator.h"
#include "emulators/fastrak_emulator.h"
#include "foundation/help_option.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

void usage() {
  std::fprintf(stderr,
               "usage: dulo_emulate <device> [options]\n"
               "devices: fastrak, is900, cerealbox\n"
               "options:\n"
               "  --stations N        tracker stations, 1-4 (default 2)\n"
               "  --rate HZ           continuous records per second and station (default 60)\n"
               "  --buttons N         CerealBox buttons, 0-24 (default 8)\n"
               "  --channels N        CerealBox analog channels, 0-8 (default 4)\n"
               "  --encoders N        CerealBox encoders, 0-8 (default 2)\n"
               "  --garbage N         send N bytes of line noise before the first record\n"
               "  --split             write every record and answer in two pieces\n"
               "  --drop-byte         drop one byte of the first record\n"
               "  --bad-answer N      corrupt the first N answers (status, identification, ack)\n"
               "  --silence-after S   send nothing more S seconds after start\n");
}

bool parse_int(const char *text, int low, int high, int *out) {
  const char *end = text + std::strlen(text);
  int value = 0;
  const auto r = std::from_chars(text, end, value);
  if (r.ec != std::errc() || r.ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

bool parse_seconds(const char *text, double low, double high, double *out) {
  const char *end = text + std::strlen(text);
  double value = 0;
  const auto r = std::from_chars(text, end, value);
  if (r.ec != std::errc() || r.ptr != end || !(value >= low && value <= high)) return false;
  *out = value;
  return true;
}

struct Options {
  std::string device;
  int stations = 2;
  double rate = 60;
  int buttons = 8;
  int channels = 4;
  int encoders = 2;
  int garbage = 0;
  bool split = false;
  bool drop_byte = false;
  int bad_answers = 0;
  double silence_after = -1;
};

bool parse_options(int argc, char **argv, Options *o) {
  if (argc < 2) return false;
  o->device = argv[1];
  if (o->device != "fastrak" && o->device != "is900" && o->device != "cerealbox") {
    std::fprintf(stderr, "dulo_emulate: unknown device '%s'\n", argv[1]);
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    bool takes_value = true;
    if (opt == "--split") {
      o->split = true;
      takes_value = false;
    } else if (opt == "--drop-byte") {
      o->drop_byte = true;
      takes_value = false;
    } else if (value == nullptr) {
      ok = false;
    } else if (opt == "--stations") {
      ok = parse_int(value, 1, 4, &o->stations);
    } else if (opt == "--rate") {
      ok = parse_seconds(value, 0.1, 10000, &o->rate);
    } else if (opt == "--buttons") {
      ok = parse_int(value, 0, 24, &o->buttons);
    } else if (opt == "--channels") {
      ok = parse_int(value, 0, 8, &o->channels);
    } else if (opt == "--encoders") {
      ok = parse_int(value, 0, 8, &o->encoders);
    } else if (opt == "--garbage") {
      ok = parse_int(value, 0, 1 << 20, &o->garbage);
    } else if (opt == "--bad-answer") {
      ok = parse_int(value, 0, 1 << 20, &o->bad_answers);
    } else if (opt == "--silence-after") {
      ok = parse_seconds(value, 0, 1e9, &o->silence_after);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "dulo_emulate: bad option '%s'%s%s\n", opt.c_str(),
                   takes_value && value != nullptr ? " " : "",
                   takes_value && value != nullptr ? value : "");
      return false;
    }
    if (takes_value) ++i;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (dulo_help_requested(argc, argv)) {
    usage();
    return 0;
  }
  Options o;
  if (!parse_options(argc, argv, &o)) {
    usage();
    return 2;
  }

  std::unique_ptr<dulo_emu::Emulator> emulator;
  if (o.device == "cerealbox") {
    dulo_emu::CerealBoxConfig config;
    config.buttons = o.buttons;
    config.channels = o.channels;
    config.encoders = o.encoders;
    emulator = std::make_unique<dulo_emu::CerealBoxEmulator>(config);
  } else {
    dulo_emu::FastrakConfig config;
    config.is900 = o.device == "is900";
    config.stations = o.stations;
    config.rate_hz = o.rate;
    emulator = std::make_unique<dulo_emu::FastrakEmulator>(config);
  }
  if (!emulator->ok()) {
    std::fprintf(stderr, "dulo_emulate: cannot open a pseudo-terminal\n");
    return 1;
  }
  if (o.garbage > 0) emulator->inject_garbage(o.garbage);
  if (o.split) emulator->set_split(true);
  if (o.drop_byte) emulator->drop_bytes(1);
  if (o.bad_answers > 0) emulator->corrupt_answers(o.bad_answers);
  if (o.silence_after >= 0) emulator->silence_after(o.silence_after);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::printf("dulo_emulate: %s on %s\n", o.device.c_str(), emulator->device_path().c_str());
  std::fflush(stdout);

  while (!g_stop) emulator->step(50);
  return 0;
}
