/*
 * Holds the registries that device folders fill through static registration objects: emulators,
 * exemptions, end-to-end rows and fuzz entries. Each lives in a map keyed by name, so the listing
 * functions return entries sorted. Registrations check and insert, and lookups hand out pointers
 * into the maps; these stay valid because this file never erases an entry. bind_emulator_options
 * and emulator_option_help turn an emulator's option specs into bound arguments and help text.
 * classes_without_emulator checks configuration classes against both the emulators and the
 * exemptions.
 */
#include "emulators/registry.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace dulo_emu {

namespace {

// Options that dulo_emulate reads for every device (emulators/dulo_emulate.cpp).
const char *const kCommonOptions[] = {"garbage", "split",  "drop-byte", "bad-answer",
                                      "silence-after", "link", "name", "help", "list"};

// Each table is a function-local static built on first use, so a registration that runs during
// library load finds it constructed, whatever order static objects are initialised in.
std::map<std::string, EmulatorEntry> &emulator_table() {
  static std::map<std::string, EmulatorEntry> table;
  return table;
}
std::map<std::string, std::string> &exemption_table() {
  static std::map<std::string, std::string> table;
  return table;
}
std::map<std::string, EndToEndRow> &row_table() {
  static std::map<std::string, EndToEndRow> table;
  return table;
}
std::map<std::string, FuzzEntry> &fuzz_table() {
  static std::map<std::string, FuzzEntry> table;
  return table;
}

// The placeholder word after an option in help: N for integers, X for doubles, 0|1 for booleans
// and TEXT for every other kind.
const char *kind_word(dulo_ArgKind kind) {
  switch (kind) {
    case dulo_ArgKind::kInt:
    case dulo_ArgKind::kLong:
      return "N";
    case dulo_ArgKind::kDouble:
      return "X";
    case dulo_ArgKind::kBool:
      return "0|1";
    default:
      return "TEXT";
  }
}

}  // namespace

EmulatorRegistration::EmulatorRegistration(const char *name, const char *description,
                                           const char *plays,
                                           std::initializer_list<EmulatorOption> options,
                                           EmulatorFactory make, ConfigLineMaker config_line) {
  auto &table = emulator_table();
  // A duplicate name keeps the first registration; this one is refused and accepted() stays false.
  if (table.count(name) != 0) {
    std::fprintf(stderr, "dulo_emu: emulator %s registered twice\n", name);
    return;
  }
  for (const EmulatorOption &o : options) {
    for (const char *common : kCommonOptions) {
      // A device option may not reuse a name that dulo_emulate already reads for every device.
      if (std::string(o.arg.name) == common) {
        std::fprintf(stderr, "dulo_emu: %s: option --%s is a common option\n", name, common);
        return;
      }
    }
    // A default is required because bind_emulator_options starts every value from it.
    if (o.arg.fallback == nullptr) {
      std::fprintf(stderr, "dulo_emu: %s: option --%s has no default\n", name, o.arg.name);
      return;
    }
  }
  EmulatorEntry e;
  e.name = name;
  e.description = description;
  e.plays = plays;
  e.options = options;
  e.make = make;
  e.config_line = config_line;
  // Only an entry that passed every check is stored and marked accepted.
  table.emplace(name, std::move(e));
  accepted_ = true;
}

const EmulatorEntry *find_emulator(const std::string &name) {
  const auto &table = emulator_table();
  const auto it = table.find(name);
  // The pointer stays valid after later insertions, because map nodes do not move.
  return it == table.end() ? nullptr : &it->second;
}

std::vector<const EmulatorEntry *> emulators() {
  std::vector<const EmulatorEntry *> out;
  for (const auto &entry : emulator_table()) out.push_back(&entry.second);
  return out;
}

int bind_emulator_options(const EmulatorEntry &entry, const std::vector<std::string> &words,
                          dulo_ConfigArgs *out, std::string *error) {
  std::vector<std::string> values;
  std::vector<dulo_ArgSpec> specs;
  for (const EmulatorOption &o : entry.options) {
    // Every value starts at its default, so options not given still bind.
    values.emplace_back(o.arg.fallback);
    specs.push_back(o.arg);
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    // A linear search for the word among the option names with "--" in front; a value word is
    // never tested, because i is advanced past it below.
    size_t k = 0;
    while (k < entry.options.size() && w != std::string("--") + entry.options[k].arg.name) ++k;
    if (k == entry.options.size()) {
      *error = "unknown option " + w;
      return -1;
    }
    // An option as the last word has no value after it.
    if (i + 1 >= words.size()) {
      *error = w + ": a value is missing";
      return -1;
    }
    // An option given twice keeps its later value.
    values[k] = words[++i];
    // Each option alone first, for a message that names it.
    dulo_ConfigArgs one;
    std::string why;
    // The option is bound alone, so a value the reader refuses, such as text for an integer
    // option, yields an error that names the option.
    if (dulo_bind_config_arguments({specs[k]}, {values[k]}, 0, "dulo_emulate", &one, &why) != 0) {
      *error = w + ": " + why;
      return -1;
    }
  }
  // All options are bound together, so out holds the defaults and the given values alike.
  return dulo_bind_config_arguments(specs, values, 0, "dulo_emulate", out, error);
}

std::string emulator_option_help(const EmulatorEntry &entry) {
  std::string out;
  for (const EmulatorOption &o : entry.options) {
    std::string head = std::string("  --") + o.arg.name + " " + kind_word(o.arg.kind);
    // Pads the head to 24 characters so the help texts line up, and leaves a longer head as it is.
    // Example: "  --stations N" is 14 characters and gets 10 blanks.
    if (head.size() < 24) head.resize(24, ' ');
    out += head + " " + o.help;
    // A range is shown only for integer kinds whose min is below max, giving for example "tracker
    // stations, 1-4 (default 2)".
    if ((o.arg.kind == dulo_ArgKind::kInt || o.arg.kind == dulo_ArgKind::kLong) &&
        o.arg.min < o.arg.max) {
      out += ", " + std::to_string(o.arg.min) + "-" + std::to_string(o.arg.max);
    }
    out += std::string(" (default ") + o.arg.fallback + ")\n";
  }
  return out;
}

EmulatorExemption::EmulatorExemption(const char *config_class, const char *reason) {
  // A class registered again takes the later reason.
  exemption_table()[config_class] = reason;
}

const char *exemption_reason(const std::string &config_class) {
  const auto &table = exemption_table();
  const auto it = table.find(config_class);
  return it == table.end() ? nullptr : it->second.c_str();
}

std::vector<std::string> classes_without_emulator(const std::vector<std::string> &classes) {
  std::vector<std::string> out;
  for (const std::string &c : classes) {
    bool played = false;
    // Matched by exact string against each emulator's plays field.
    for (const auto &entry : emulator_table()) played |= entry.second.plays == c;
    if (!played && exemption_reason(c) == nullptr) out.push_back(c);
  }
  return out;
}

EndToEndRegistration::EndToEndRegistration(EndToEndRow row) {
  auto &table = row_table();
  if (table.count(row.name) != 0) {
    std::fprintf(stderr, "dulo_emu: end-to-end row %s registered twice\n", row.name.c_str());
    return;
  }
  const std::string name = row.name;
  // The key is copied out before the row is moved into the map.
  table.emplace(name, std::move(row));
}

std::vector<const EndToEndRow *> end_to_end_rows() {
  std::vector<const EndToEndRow *> out;
  for (const auto &entry : row_table()) out.push_back(&entry.second);
  return out;
}

FuzzRegistration::FuzzRegistration(const char *name, FuzzFeed feed) {
  // A repeated name replaces the earlier entry.
  fuzz_table()[name] = FuzzEntry{name, feed};
}

std::vector<const FuzzEntry *> fuzz_entries() {
  std::vector<const FuzzEntry *> out;
  for (const auto &entry : fuzz_table()) out.push_back(&entry.second);
  return out;
}

int bytes_waiting(int fd) {
  int n = 0;
  // A failing ioctl counts as zero bytes.
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace dulo_emu
