/*
 * Keeps a process-wide table of device classes and set-up calls, filled by the constructors of
 * static registration objects and read through the lookup functions. It also turns the words of a
 * configuration line into typed, named arguments. Each registration first vets its argument list
 * with check_specs, which includes reading every default through read_word. That lets
 * dulo_bind_config_arguments trust defaults later without checking them again. Binding counts the
 * words, reads each given word, fills left-off ones from defaults, and stores one value per spec
 * in spec order, so that dulo_ConfigArgs can read them back by name.
 */
#include "foundation/diagnostics.h"
#include "server/device_registry.h"

#include <algorithm>
#include <iterator>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "server/config_parser.h"

namespace {

// std::map keeps classes sorted by name and set-up calls sorted by class, then call name, which is
// what makes the results of dulo_device_class_names and dulo_setup_calls_of come out sorted.
// Keying set-ups by the pair lets one call name serve several classes.
struct Registry {
  std::map<std::string, dulo_DeviceClassEntry> classes;
  std::map<std::pair<std::string, std::string>, dulo_SetupEntry> setups;
};

// Built on first use, so registrations from any file may run in any order;
// never destroyed, so lookups stay valid while static objects go away.
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

dulo_ArgSpec make(const char *name, dulo_ArgKind kind, long min = 0, long max = 0) {
  dulo_ArgSpec s;
  s.name = name;
  s.kind = kind;
  s.min = min;
  s.max = max;
  return s;
}

bool is_device_name(const std::string &w) {
  // Example: "*T0" is refused for its first character, and a 128-byte name for its length.
  if (w.empty() || w.size() > dulo_MAX_DEVICE_NAME || w[0] == '*') return false;
  for (char c : w) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes, DEL, blanks and "@" are refused. The space needs its own test because 0x20 is
    // not below 0x20; bytes of 0x80 and up pass.
    if (c == '@' || c == ' ' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Reads `w` as `arg` says into `v`. Returns an empty string, or what was
// expected instead.
std::string read_word(const dulo_ArgSpec &arg, const std::string &w, dulo_ConfigValue *v) {
  // The raw word is kept for every kind, so text() also returns the written form of a number or a
  // default.
  v->text = w;
  const char *begin = w.data();
  const char *end = w.data() + w.size();
  switch (arg.kind) {
    case dulo_ArgKind::kText:
    case dulo_ArgKind::kRest:
      return {};
    case dulo_ArgKind::kDeviceName:
      if (is_device_name(w)) return {};
      return "expected a device name (at most " + std::to_string(dulo_MAX_DEVICE_NAME) +
             " characters, no blanks or \"@\", not beginning with \"*\")";
    case dulo_ArgKind::kInt:
    case dulo_ArgKind::kLong: {
      long value = 0;
      const auto r = std::from_chars(begin, end, value);
      // from_chars takes no leading blank or "+", and trailing text such as "12x" fails the end
      // check. An overflowing word like "99999999999999999999" passes this test and reports the
      // range below instead.
      if (w.empty() || r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
        return "expected an integer";
      }
      // Example: station runs from 0 to 3, so "4" reads fine but fails here with "expected an
      // integer from 0 to 3". real is also filled, so real() gives an integer's value.
      if (r.ec == std::errc::result_out_of_range || value < arg.min || value > arg.max) {
        return "expected an integer from " + std::to_string(arg.min) + " to " +
               std::to_string(arg.max);
      }
      v->number = value;
      v->real = static_cast<double>(value);
      return {};
    }
    case dulo_ArgKind::kDouble: {
      double value = 0;
      const auto r = std::from_chars(begin, end, value);
      // isfinite refuses the "inf" and "nan" that from_chars accepts, and an out-of-range exponent
      // fails through ec. number stays 0 for a double argument.
      if (w.empty() || r.ptr != end || r.ec != std::errc() || !std::isfinite(value)) {
        return "expected a number";
      }
      v->real = value;
      return {};
    }
    case dulo_ArgKind::kBaud: {
      // The rates dulo_open_commport sets; any other would pass here and then
      // fail at every reset of the device.
      static const long kRates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
      long value = 0;
      const auto r = std::from_chars(begin, end, value);
      if (w.empty() || r.ptr != end || r.ec != std::errc() ||
          std::find(std::begin(kRates), std::end(kRates), value) == std::end(kRates)) {
        return "expected a baud rate (300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or "
               "115200)";
      }
      v->number = value;
      v->real = static_cast<double>(value);
      return {};
    }
    case dulo_ArgKind::kBool:
      if (w == "0" || w == "1") {
        v->number = w == "1";
        v->real = static_cast<double>(v->number);
        return {};
      }
      return "expected 0 or 1";
  }
  // Each listed kind returns inside the switch, so only a kind value outside the enumerators
  // reaches this line.
  return "expected nothing";
}

// Checks that an argument list is well formed; returns an empty string or
// the fault.
std::string check_specs(const std::vector<dulo_ArgSpec> &specs) {
  // Set once an optional argument is seen. Every later argument other than kRest must then be
  // optional too, so the optional ones form a tail that binding can leave off.
  bool seen_optional = false;
  for (size_t i = 0; i < specs.size(); ++i) {
    const dulo_ArgSpec &s = specs[i];
    // A null name is treated as empty and refused, so the earlier names compared in the loop below
    // are never null.
    const std::string name = s.name != nullptr ? s.name : "";
    if (name.empty()) return "an argument has no name";
    for (size_t j = 0; j < i; ++j) {
      if (name == specs[j].name) return "argument " + name + " is listed twice";
    }
    if (s.kind == dulo_ArgKind::kRest) {
      if (i + 1 != specs.size()) return "argument " + name + " takes the rest but is not last";
      continue;
    }
    if ((s.kind == dulo_ArgKind::kInt || s.kind == dulo_ArgKind::kLong) && s.min > s.max) {
      return "argument " + name + " has an empty range";
    }
    if (s.optional) {
      seen_optional = true;
      dulo_ConfigValue v;
      // Defaults are read at registration, so a bad default fails here and binding can ignore the
      // result of reading it.
      if (s.fallback != nullptr && !read_word(s, s.fallback, &v).empty()) {
        return "argument " + name + " has a default that it would not accept";
      }
    } else if (seen_optional) {
      return "required argument " + name + " follows an optional one";
    }
  }
  return {};
}

}  // namespace

dulo_ArgSpec dulo_ArgSpec::or_default(const char *value) const {
  dulo_ArgSpec s = *this;
  s.optional = true;
  s.fallback = value;
  return s;
}

dulo_ArgSpec dulo_arg_text(const char *name) { return make(name, dulo_ArgKind::kText); }
dulo_ArgSpec dulo_arg_device_name(const char *name) {
  return make(name, dulo_ArgKind::kDeviceName);
}
dulo_ArgSpec dulo_arg_int(const char *name) {
  return make(name, dulo_ArgKind::kInt, INT_MIN, INT_MAX);
}
dulo_ArgSpec dulo_arg_int(const char *name, long min, long max) {
  // The range is clamped to the int limits, e.g. a max of LONG_MAX becomes INT_MAX, so a value
  // that passes binding fits in an int.
  return make(name, dulo_ArgKind::kInt, std::max<long>(min, INT_MIN), std::min<long>(max, INT_MAX));
}
dulo_ArgSpec dulo_arg_long(const char *name) {
  return make(name, dulo_ArgKind::kLong, LONG_MIN, LONG_MAX);
}
dulo_ArgSpec dulo_arg_long(const char *name, long min, long max) {
  return make(name, dulo_ArgKind::kLong, min, max);
}
dulo_ArgSpec dulo_arg_double(const char *name) { return make(name, dulo_ArgKind::kDouble); }
dulo_ArgSpec dulo_arg_bool(const char *name) { return make(name, dulo_ArgKind::kBool); }
dulo_ArgSpec dulo_arg_baud(const char *name) { return make(name, dulo_ArgKind::kBaud); }
dulo_ArgSpec dulo_arg_rest(const char *name) { return make(name, dulo_ArgKind::kRest); }

// ---- arguments ----

const dulo_ConfigValue *dulo_ConfigArgs::find(const char *arg) const {
  // Binding stores one value per spec, the kRest slot included, so index i of each vector belongs
  // to the same argument.
  for (size_t i = 0; i < specs_.size() && i < values_.size(); ++i) {
    if (std::string(specs_[i].name) == arg) return &values_[i];
  }
  dulo_diagnostic("dulo_ConfigArgs: %s: no argument named %s was registered\n",
               where_.c_str(), arg);
  return nullptr;
}

const char *dulo_ConfigArgs::text(const char *arg) const {
  const dulo_ConfigValue *v = find(arg);
  // An unregistered name reads "", while a left-off argument with no default reads null.
  if (v == nullptr) return "";
  return v->null_text ? nullptr : v->text.c_str();
}

int dulo_ConfigArgs::integer(const char *arg) const {
  const dulo_ConfigValue *v = find(arg);
  // The clamp covers kLong values read through integer(), e.g. 3000000000 gives INT_MAX.
  return v != nullptr ? static_cast<int>(std::clamp<long>(v->number, INT_MIN, INT_MAX)) : 0;
}

long dulo_ConfigArgs::long_integer(const char *arg) const {
  const dulo_ConfigValue *v = find(arg);
  return v != nullptr ? v->number : 0;
}

double dulo_ConfigArgs::real(const char *arg) const {
  const dulo_ConfigValue *v = find(arg);
  return v != nullptr ? v->real : 0.0;
}

bool dulo_ConfigArgs::flag(const char *arg) const {
  const dulo_ConfigValue *v = find(arg);
  return v != nullptr && v->number != 0;
}

bool dulo_ConfigArgs::given(const char *arg) const {
  const dulo_ConfigValue *v = find(arg);
  return v != nullptr && v->given;
}

// first is the number of leading words that are not arguments: 2 on a device line (class and name)
// and 1 on a set-up line, as the argument numbers in the messages show. On failure, out may keep
// the values read before the fault.
int dulo_bind_config_arguments(const std::vector<dulo_ArgSpec> &specs,
                               const std::vector<std::string> &words, size_t first,
                               const std::string &where, dulo_ConfigArgs *out,
                               std::string *error) {
  *out = dulo_ConfigArgs{};
  out->where_ = where;
  out->specs_ = specs;
  const bool has_rest = !specs.empty() && specs.back().kind == dulo_ArgKind::kRest;
  const size_t fixed = specs.size() - (has_rest ? 1 : 0);
  size_t required = 0;
  while (required < fixed && !specs[required].optional) ++required;
  const size_t found = words.size() > first ? words.size() - first : 0;
  // Example: "dulo_Test_Serial T0 /dev/ttyS0 115200 0" has 5 words, first is 2 and 6 arguments are
  // required. So found is 3 and the message reads "expected 8 arguments, found 5". With optional
  // arguments it reads "expected N to M", and with kRest "expected at least N".
  if (found < required || (!has_rest && found > fixed)) {
    // Counted as words of the line: the leading `first` words included.
    *error = "expected " + std::string(has_rest ? "at least " : "") +
             std::to_string(first + required) +
             (!has_rest && fixed != required ? " to " + std::to_string(first + fixed) : "") +
             " arguments, found " + std::to_string(words.size());
    return -1;
  }
  for (size_t i = 0; i < fixed; ++i) {
    const dulo_ArgSpec &arg = specs[i];
    dulo_ConfigValue v;
    if (i < found) {
      v.given = true;
      const std::string &w = words[first + i];
      // Binding stops at the first bad word. Its number counts the line's words from 1, so
      // specs[0] on a device line is argument 3.
      std::string fault = read_word(arg, w, &v);
      if (!fault.empty()) {
        *error = "argument " + std::to_string(first + i + 1) + " (" + arg.name + "): " + fault +
                 ", found " + dulo_quote_config_word(w);
        return -1;
      }
    } else if (arg.fallback != nullptr) {
      // The result goes unchecked because check_specs read this default at registration and would
      // have refused the list had it failed.
      read_word(arg, arg.fallback, &v);
    } else {
      // With no word and no default, text() reads null, numbers read 0 and flags read false.
      v.null_text = true;
    }
    // Only a written device-name argument sets name(), and a later one never replaces the first.
    if (arg.kind == dulo_ArgKind::kDeviceName && out->name_.empty() && v.given) {
      out->name_ = v.text;
    }
    out->values_.push_back(std::move(v));
  }
  if (has_rest) {
    dulo_ConfigValue v;
    // The kRest slot keeps values_ aligned with specs_ for find(), and given tells whether any
    // word was left for it.
    v.given = found > fixed;
    out->values_.push_back(v);
    for (size_t i = first + fixed; i < words.size(); ++i) out->rest_.push_back(words[i]);
  }
  return 0;
}

// Example: the head "dulo_Tracker_NULL name" with sensors and rate gives "dulo_Tracker_NULL name
// sensors rate". An optional rate would show as "[rate]", and a kRest named words as "[words...]".
std::string dulo_usage_line(const std::string &head, const std::vector<dulo_ArgSpec> &args) {
  std::string line = head;
  for (const dulo_ArgSpec &a : args) {
    line += ' ';
    if (a.kind == dulo_ArgKind::kRest) {
      line += std::string("[") + a.name + "...]";
    } else if (a.optional) {
      line += std::string("[") + a.name + "]";
    } else {
      line += a.name;
    }
  }
  return line;
}

// ---- registration and lookup ----

dulo_DeviceRegistration::dulo_DeviceRegistration(const char *class_name,
                                                 std::initializer_list<dulo_ArgSpec> args,
                                                 dulo_DeviceFactory factory) {
  std::vector<dulo_ArgSpec> list(args);
  // The checks run in order and the first fault wins. A refused class is reported and left out,
  // and accepted_ stays false.
  std::string fault = check_specs(list);
  if (fault.empty() && factory == nullptr) fault = "no factory";
  if (fault.empty() && std::string(class_name).rfind("dulo_", 0) != 0) {
    fault = "a class name must begin with dulo_";
  }
  // A second registration of a name is refused, so the first one's entry and factory stay in
  // place.
  if (fault.empty() && registry().classes.count(class_name) != 0) fault = "registered twice";
  if (!fault.empty()) {
    dulo_diagnostic("dulo_DeviceRegistration: %s: %s; not registered\n", class_name,
                 fault.c_str());
    return;
  }
  dulo_DeviceClassEntry entry;
  entry.class_name = class_name;
  entry.args = std::move(list);
  entry.factory = factory;
  registry().classes.emplace(class_name, std::move(entry));
  accepted_ = true;
}

dulo_SetupRegistration::dulo_SetupRegistration(const char *class_name, const char *call_name,
                                               std::initializer_list<dulo_ArgSpec> args,
                                               dulo_SetupFunction function) {
  std::vector<dulo_ArgSpec> list(args);
  std::string fault = check_specs(list);
  const auto key = std::make_pair(std::string(class_name), std::string(call_name));
  if (fault.empty() && function == nullptr) fault = "no function";
  // Class names must begin with dulo_ and call names must not, so no first word of a line can be
  // both a class and a set-up call.
  if (fault.empty() && std::string(call_name).rfind("dulo_", 0) == 0) {
    fault = "a set-up call name may not begin with dulo_";
  }
  if (fault.empty() && registry().setups.count(key) != 0) fault = "registered twice";
  if (!fault.empty()) {
    dulo_diagnostic("dulo_SetupRegistration: %s %s: %s; not registered\n", class_name,
                 call_name, fault.c_str());
    return;
  }
  dulo_SetupEntry entry;
  entry.class_name = class_name;
  entry.call_name = call_name;
  entry.args = std::move(list);
  entry.function = function;
  registry().setups.emplace(key, std::move(entry));
  accepted_ = true;
}

const dulo_DeviceClassEntry *dulo_find_device_class(const std::string &class_name) {
  const auto it = registry().classes.find(class_name);
  // The pointer stays valid, because map entries do not move when others are added and the
  // registry is never destroyed.
  return it == registry().classes.end() ? nullptr : &it->second;
}

const dulo_SetupEntry *dulo_find_setup_call(const std::string &class_name,
                                            const std::string &call_name) {
  const auto it = registry().setups.find(std::make_pair(class_name, call_name));
  return it == registry().setups.end() ? nullptr : &it->second;
}

bool dulo_is_setup_call_name(const std::string &call_name) {
  for (const auto &kv : registry().setups) {
    if (kv.first.second == call_name) return true;
  }
  return false;
}

std::vector<std::string> dulo_device_class_names() {
  std::vector<std::string> names;
  for (const auto &kv : registry().classes) names.push_back(kv.first);
  return names;
}

std::vector<const dulo_SetupEntry *> dulo_setup_calls_of(const std::string &class_name) {
  std::vector<const dulo_SetupEntry *> calls;
  for (const auto &kv : registry().setups) {
    // The entries of one class sit together in key order, so the result comes out sorted by call
    // name.
    if (kv.first.first == class_name) calls.push_back(&kv.second);
  }
  return calls;
}
