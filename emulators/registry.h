// What the device folders register beside their drivers, so that nothing
// central lists devices: emulators (for dulo_emulate and the tests),
// exemptions from having one, end-to-end rows and fuzz entries.
//
// Each is a static object in the device's folder, e.g. in
// fastrak_emulator.cpp:
//
//   dulo_emu::EmulatorRegistration fastrak(
//       "fastrak", "Polhemus Fastrak on a pseudo-terminal", "dulo_Tracker_Fastrak",
//       {{dulo_arg_int("stations", 1, 4).or_default("2"), "tracker stations"}},
//       [](const dulo_ConfigArgs &o) -> std::unique_ptr<dulo_emu::Emulator> { ... },
//       [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
//         return "dulo_Tracker_Fastrak " + name + " " + port + " 115200 0 " + ...;
//       });
//
// Registrations run while the emulator library loads (it is a shared
// library so that none is dropped); lookups come later, from one thread.
#ifndef DULO_EMULATORS_REGISTRY_H
#define DULO_EMULATORS_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "emulators/client_recorder.h"
#include "emulators/emulator.h"
#include "core/device_registry.h"

namespace dulo_emu {

// ---- Emulators

// One device option of dulo_emulate ("--stations 2"): the configuration
// reader's argument description (its name without the dashes, kind, range; every
// option needs a default through or_default) and a help text.
struct EmulatorOption {
  dulo_ArgSpec arg;
  const char *help;
};

// Makes the emulator from its checked options; null (having said why) when
// it cannot.
using EmulatorFactory = std::unique_ptr<Emulator> (*)(const dulo_ConfigArgs &options);
// The configuration line(s) that serve the device played, named `name`,
// whose driver opens `port`. For a device with further ports
// (Emulator::further_device_paths) `port` is the main port followed by
// the further ones, each after a blank.
using ConfigLineMaker = std::string (*)(const dulo_ConfigArgs &options, const std::string &name,
                                        const std::string &port);

struct EmulatorEntry {
  std::string name;         // "fastrak"
  std::string description;  // one line
  std::string plays;        // the configuration class, "dulo_Tracker_Fastrak"
  std::vector<EmulatorOption> options;
  EmulatorFactory make = nullptr;
  ConfigLineMaker config_line = nullptr;
};

class EmulatorRegistration {
 public:
  // A name registered twice, an option without a default or one named like
  // a common option is refused with a line on stderr.
  EmulatorRegistration(const char *name, const char *description, const char *plays,
                       std::initializer_list<EmulatorOption> options, EmulatorFactory make,
                       ConfigLineMaker config_line);
  bool accepted() const { return accepted_; }

 private:
  bool accepted_ = false;
};

// Null when there is no such emulator.
const EmulatorEntry *find_emulator(const std::string &name);
// Every emulator, sorted by name.
std::vector<const EmulatorEntry *> emulators();

// Reads "--<option> <value>" words (device options only) into `out`,
// options not given taking their defaults. 0, or -1 with the fault in
// `error` ("unknown option --x", "--stations: expected an integer ...").
int bind_emulator_options(const EmulatorEntry &entry, const std::vector<std::string> &words,
                          dulo_ConfigArgs *out, std::string *error);
// The option lines of `dulo_emulate <device> --help`.
std::string emulator_option_help(const EmulatorEntry &entry);

// ---- Exemptions

// A configuration class whose driver has no emulator, and why (it opens no
// device; it needs hardware no emulator can stand in for yet; ...).
class EmulatorExemption {
 public:
  EmulatorExemption(const char *config_class, const char *reason);
};

// The reason, or null when the class is not exempt.
const char *exemption_reason(const std::string &config_class);
// Those of `classes` that neither an emulator plays nor an exemption covers.
std::vector<std::string> classes_without_emulator(const std::vector<std::string> &classes);

// ---- End-to-end rows

// A device's run through the real programs: dulo_emulate <emulator> <args>,
// dulo serving the emulator's configuration line for `device` (and
// `extra_config` after it; "{port}" in it stands for the port; an emulator
// argument "{udp_port}" stands for a free UDP port), clients
// watching each expected device until every count is reached.
struct Expectation {
  std::string device;  // as configured ("Tracker0Wand")
  RecordKind kind;
  int at_least;
};

// A further check of what arrived: "" when fine, else what is wrong.
using RecordCheck = std::string (*)(ClientRecorder &records);

struct EndToEndRow {
  std::string name;  // unique, a test name: letters, digits, '_'
  std::string emulator;
  std::vector<std::string> emulator_args;
  std::string device;  // the device name on the configuration line
  std::string extra_config;
  std::vector<Expectation> expect;
  RecordCheck check = nullptr;
  std::string server_says;  // text the server prints on its standard output; "" none
};

class EndToEndRegistration {
 public:
  explicit EndToEndRegistration(EndToEndRow row);
};

std::vector<const EndToEndRow *> end_to_end_rows();

// ---- Fuzz entries

// Feeds a driver what is waiting on `fd` (one end of a socket pair holding
// the fuzz input, closed for writing by the other side). The entry makes or
// reuses a driver chosen by `mode` on `connection`, puts it into its
// streaming state attached to `fd` (not owned), reads until the bytes are
// used up and detaches it again.
using FuzzFeed = void (*)(dulo_Connection *connection, uint8_t mode, int fd);

struct FuzzEntry {
  std::string name;
  FuzzFeed feed = nullptr;
};

class FuzzRegistration {
 public:
  FuzzRegistration(const char *name, FuzzFeed feed);
};

// Every fuzz entry, sorted by name.
std::vector<const FuzzEntry *> fuzz_entries();

// Bytes waiting on `fd`.
int bytes_waiting(int fd);

// Calls `read_one` (1: a record, 0: none) while bytes wait or it reports
// records; the bound of 2 * `size` + 8 calls keeps a reader that neither
// consumes nor reports from looping for ever.
template <class ReadOne>
void fuzz_pump(int fd, size_t size, ReadOne read_one) {
  for (size_t i = 0; i < 2 * size + 8; ++i) {
    if (read_one() == 0 && bytes_waiting(fd) == 0) return;
  }
}

}  // namespace dulo_emu

#endif
