/*
 * Turns parsed configuration text into a dulo_ConfigPlan: devices with their set-up calls, plus
 * faults and notes. dulo_plan_config merges the parser's lines and problems by line number and
 * feeds them in order to one Planner. The Planner's LastDevice remembers the latest device line,
 * so each following set-up line attaches to it. Device and set-up lines bind their words against
 * argument specs, then claim device names in a map kept across the whole file. Faults carry their
 * file:line place and are sorted by line only in finish, which must run last. Notes record set-up
 * calls skipped along with their device.
 */
#include "server/config_plan.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/config_parser.h"

namespace {

// The line is kept apart from the message so that finish can sort by it.
struct Fault {
  int line;
  std::string message;
};

// The device line most recently seen, good or not.
struct LastDevice {
  bool seen = false;
  bool planned = false;    // it passed its checks
  int line = 0;
  std::string class_name;  // empty when the class is unknown
};

class Planner {
 public:
  Planner(const std::string &file, dulo_ConfigPlan *plan) : file_(file), plan_(plan) {}

  // A line that could not be read: whatever follows it cannot be a set-up
  // call of an earlier device.
  void unreadable(const dulo_ConfigProblem &p) {
    add_fault(p.line_number, p.message);
    // An empty class_name makes any recognised set-up call after this line a note rather than a
    // fault.
    last_ = LastDevice{true, false, p.line_number, ""};
  }

  void add_fault(int line, const std::string &what) {
    faults_.push_back({line, where_of(line) + ": " + what});
  }

  void line(const dulo_ConfigLine &line);

  void finish() {
    // The stable sort keeps faults on the same line in the order they were added.
    std::stable_sort(faults_.begin(), faults_.end(),
                     [](const Fault &a, const Fault &b) { return a.line < b.line; });
    for (Fault &f : faults_) plan_->faults.push_back(std::move(f.message));
  }

 private:
  std::string where_of(int line) const { return file_ + ":" + std::to_string(line); }
  void device_line(const dulo_ConfigLine &line, const dulo_DeviceClassEntry *entry);
  void setup_line(const dulo_ConfigLine &line);
  bool claim_names(const std::vector<dulo_ArgSpec> &specs, const dulo_ConfigArgs &args,
                   const std::string &head, int line);

  std::string file_;
  dulo_ConfigPlan *plan_;
  std::vector<Fault> faults_;
  LastDevice last_;
  std::map<std::string, int> names_;  // "class name" -> line that created it
};

// Records every device-name argument of a checked line; false (and a fault)
// when one is already taken by the same class or set-up call. One name may
// serve devices of different kinds (a tracker and its buttons, as clients
// open "Spaceball0" for both), so only a second device of the same class
// under a name is a fault.
bool Planner::claim_names(const std::vector<dulo_ArgSpec> &specs, const dulo_ConfigArgs &args,
                          const std::string &head, int line) {
  // mine holds this line's own claims, so two name arguments on one line can clash with each
  // other. Nothing enters names_ unless the whole line passes.
  std::map<std::string, int> mine;
  for (const dulo_ArgSpec &s : specs) {
    if (s.kind != dulo_ArgKind::kDeviceName || !args.given(s.name)) continue;
    const std::string name = args.text(s.name);
    const std::string key = head + ' ' + name;
    const auto it = names_.find(key);
    if (it != names_.end() || mine.count(key) != 0) {
      // A clash within the line names the line itself as the other use.
      const int other = it != names_.end() ? it->second : line;
      add_fault(line, head + ": device name " + name + " is already used on line " +
                          std::to_string(other));
      return false;
    }
    mine.emplace(key, line);
  }
  names_.insert(mine.begin(), mine.end());
  return true;
}

void Planner::device_line(const dulo_ConfigLine &line, const dulo_DeviceClassEntry *entry) {
  const std::string &head = line.words[0];
  // Set before binding, so a device line that fails still becomes the target of the set-up lines
  // after it; those are then noted as skipped instead of faulted.
  last_ = LastDevice{true, false, line.line_number, head};
  std::vector<dulo_ArgSpec> specs;
  // Every device takes a leading name argument, bound from words[1] ahead of the class's own
  // arguments.
  specs.push_back(dulo_arg_device_name("name"));
  specs.insert(specs.end(), entry->args.begin(), entry->args.end());
  dulo_PlannedDevice device;
  device.entry = entry;
  device.where = where_of(line.line_number);
  std::string error;
  if (dulo_bind_config_arguments(specs, line.words, 1, device.where, &device.args, &error) != 0) {
    add_fault(line.line_number, head + ": " + error);
    return;
  }
  if (!claim_names(specs, device.args, head, line.line_number)) return;
  plan_->devices.push_back(std::move(device));
  last_.planned = true;
}

void Planner::setup_line(const dulo_ConfigLine &line) {
  const std::string &head = line.words[0];
  const int n = line.line_number;
  // A set-up call is looked up only on the class of the most recent device line.
  const dulo_SetupEntry *setup = last_.seen && !last_.class_name.empty()
                                     ? dulo_find_setup_call(last_.class_name, head)
                                     : nullptr;
  // Built up front because two separate branches below record it.
  const std::string skipped = where_of(n) + ": " + head + ": skipped with its device (line " +
                              std::to_string(last_.line) + ")";
  if (setup == nullptr) {
    if (!dulo_is_setup_call_name(head)) {
      add_fault(n, "unknown device class or set-up call " + dulo_show_config_word(head));
    } else if (!last_.seen) {
      add_fault(n, head + ": missing set-up target (no device line comes before it)");
    } else if (last_.class_name.empty()) {
      plan_->notes.push_back(skipped);
    } else {
      add_fault(n, head + ": missing set-up target (" + last_.class_name + " on line " +
                       std::to_string(last_.line) + " has no set-up call " + head + ")");
    }
    return;
  }
  dulo_PlannedSetup planned;
  planned.entry = setup;
  planned.where = where_of(n);
  std::string error;
  if (dulo_bind_config_arguments(setup->args, line.words, 1, planned.where, &planned.args,
                                 &error) != 0) {
    add_fault(n, head + ": " + error);
    return;
  }
  // Arguments are bound before this check, so a badly written set-up line still faults even when
  // its device was skipped.
  if (!last_.planned) {
    plan_->notes.push_back(skipped);
    return;
  }
  if (!claim_names(setup->args, planned.args, head, n)) return;
  // devices.back() is the device of last_, because planned is set only right after that device is
  // pushed.
  plan_->devices.back().setups.push_back(std::move(planned));
}

void Planner::line(const dulo_ConfigLine &line) {
  const std::string &head = line.words[0];
  if (const dulo_DeviceClassEntry *entry = dulo_find_device_class(head)) {
    device_line(line, entry);
  } else if (head.rfind("dulo_", 0) == 0) {
    add_fault(line.line_number, "unknown device class " + dulo_show_config_word(head));
    last_ = LastDevice{true, false, line.line_number, ""};
  } else {
    setup_line(line);
  }
}

}  // namespace

void dulo_plan_config(const std::string &text, const std::string &file_name, dulo_ConfigPlan *plan) {
  std::vector<dulo_ConfigLine> lines;
  std::vector<dulo_ConfigProblem> problems;
  dulo_parse_config_text(text, &lines, &problems);
  Planner planner(file_name, plan);
  size_t next_problem = 0;
  for (const dulo_ConfigLine &line : lines) {
    // Problems on earlier lines go first, so faults and last_ follow file order. A problem on the
    // same line as a parsed line is handled after that line.
    while (next_problem < problems.size() && problems[next_problem].line_number < line.line_number) {
      planner.unreadable(problems[next_problem++]);
    }
    planner.line(line);
  }
  while (next_problem < problems.size()) planner.unreadable(problems[next_problem++]);
  planner.finish();
}
