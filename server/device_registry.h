// The registry of configurable device classes.
//
// Every driver registers itself beside its own code, with a static object:
//
//   static dulo_DeviceRegistration reg("dulo_Tracker_NULL",
//       {dulo_arg_int("sensors", 1, 128), dulo_arg_double("rate")},
//       [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
//         return new dulo_Tracker_NULL(a.name(), c, a.integer("sensors"), a.real("rate"));
//       });
//
// A configuration line names the class, then the device name, then the
// arguments listed here in order. A set-up call that a class takes after
// construction is registered the same way, for the class, under its own name:
//
//   static dulo_SetupRegistration reg2("dulo_Tracker_Fastrak", "add_is900_button",
//       {dulo_arg_device_name("button_name"), dulo_arg_int("station"), dulo_arg_int("buttons")},
//       [](dulo_BaseClass *d, dulo_Connection *c, const dulo_ConfigArgs &a) { ... return 0; });
//
// The reader checks the number and the form of the arguments before it calls
// a factory or a set-up function, so these read their values without checks.
// Registrations run while the library loads (dulo_devices is a shared library
// so that no driver's registration is dropped); lookups come later, from one
// thread.
#ifndef DULO_SERVER_DEVICE_REGISTRY_H
#define DULO_SERVER_DEVICE_REGISTRY_H

#include <initializer_list>
#include <string>
#include <vector>

class dulo_BaseClass;
class dulo_Connection;

enum class dulo_ArgKind {
  kText,        // any word
  kDeviceName,  // the name of a device this line creates: unique in the file
  kInt,         // decimal, fits in an int (or the range given)
  kLong,        // decimal, fits in a long (or the range given)
  kDouble,      // a finite decimal number
  kBool,        // 0 or 1
  kBaud,        // a rate a serial line takes: 300, 1200, ... 115200
  kRest,        // every remaining word (zero or more); last only
};

// One argument of a constructor or set-up call.
struct dulo_ArgSpec {
  const char *name = "";
  dulo_ArgKind kind = dulo_ArgKind::kText;
  long min = 0;             // integer range (kInt, kLong), inclusive
  long max = 0;
  bool optional = false;    // may be left off the end of the line
  const char *fallback = nullptr;  // value when left off, read as if written; null: none

  // The same argument, optional, taking `value` when left off (null: a text
  // reads as null, a number as 0, a flag as false).
  dulo_ArgSpec or_default(const char *value) const;
};

dulo_ArgSpec dulo_arg_text(const char *name);
dulo_ArgSpec dulo_arg_device_name(const char *name);
dulo_ArgSpec dulo_arg_int(const char *name);
dulo_ArgSpec dulo_arg_int(const char *name, long min, long max);
dulo_ArgSpec dulo_arg_long(const char *name);
dulo_ArgSpec dulo_arg_long(const char *name, long min, long max);
dulo_ArgSpec dulo_arg_double(const char *name);
dulo_ArgSpec dulo_arg_bool(const char *name);
dulo_ArgSpec dulo_arg_baud(const char *name);
dulo_ArgSpec dulo_arg_rest(const char *name);

// Longest device name accepted (bytes).
const size_t dulo_MAX_DEVICE_NAME = 127;

// One argument as read from a line (or from its default).
struct dulo_ConfigValue {
  bool given = false;      // written on the line
  bool null_text = false;  // left off with a null default
  std::string text;
  long number = 0;
  double real = 0;
};

// The checked arguments of one configuration line, read by argument name.
// Texts stay valid while the factory or set-up function runs; keep a copy to
// hold on to one. Reading a name that the registration did not list is a
// programming error: it is reported on stderr and reads as empty, 0 or false.
class dulo_ConfigArgs {
 public:
  // The first device-name argument: the device's own name on a device line,
  // the name of the device a set-up call creates on a set-up line; "" if none.
  const char *name() const { return name_.c_str(); }
  // A text or device-name argument; null when left off without a default.
  const char *text(const char *arg) const;
  int integer(const char *arg) const;
  long long_integer(const char *arg) const;
  double real(const char *arg) const;
  bool flag(const char *arg) const;
  // True when the line wrote the argument (false for one left off).
  bool given(const char *arg) const;
  // The words of a kRest argument.
  const std::vector<std::string> &rest() const { return rest_; }

  // Where the line is ("dulo.cfg:12"), for messages of a factory or set-up
  // function that checks more than the registration can say.
  const std::string &where() const { return where_; }

 private:
  friend int dulo_bind_config_arguments(const std::vector<dulo_ArgSpec> &specs,
                                        const std::vector<std::string> &words, size_t first,
                                        const std::string &where, dulo_ConfigArgs *out,
                                        std::string *error);
  const dulo_ConfigValue *find(const char *arg) const;

  std::vector<dulo_ArgSpec> specs_;
  std::vector<dulo_ConfigValue> values_;
  std::vector<std::string> rest_;
  std::string name_;
  std::string where_;
};

// Builds a device from its checked arguments on the server's connection.
// Returns the new device (owned by the caller) or null, having said why on
// stderr.
typedef dulo_BaseClass *(*dulo_DeviceFactory)(dulo_Connection *connection,
                                               const dulo_ConfigArgs &args);
// Applies a set-up call to a device of the class it was registered for.
// Returns 0, or -1 having said why.
typedef int (*dulo_SetupFunction)(dulo_BaseClass *device, dulo_Connection *connection,
                                  const dulo_ConfigArgs &args);

struct dulo_DeviceClassEntry {
  std::string class_name;
  std::vector<dulo_ArgSpec> args;  // after the device name
  dulo_DeviceFactory factory = nullptr;
};

struct dulo_SetupEntry {
  std::string class_name;
  std::string call_name;
  std::vector<dulo_ArgSpec> args;
  dulo_SetupFunction function = nullptr;
};

// Registers a class. A class registered twice, or an argument list that is
// not well formed (an optional argument before a required one, kRest not
// last, an empty range), is refused with a message on stderr.
class dulo_DeviceRegistration {
 public:
  dulo_DeviceRegistration(const char *class_name, std::initializer_list<dulo_ArgSpec> args,
                          dulo_DeviceFactory factory);
  bool accepted() const { return accepted_; }

 private:
  bool accepted_ = false;
};

class dulo_SetupRegistration {
 public:
  dulo_SetupRegistration(const char *class_name, const char *call_name,
                         std::initializer_list<dulo_ArgSpec> args, dulo_SetupFunction function);
  bool accepted() const { return accepted_; }

 private:
  bool accepted_ = false;
};

// Lookups: null when there is no such entry.
const dulo_DeviceClassEntry *dulo_find_device_class(const std::string &class_name);
const dulo_SetupEntry *dulo_find_setup_call(const std::string &class_name,
                                            const std::string &call_name);
// True when some class has a set-up call of this name.
bool dulo_is_setup_call_name(const std::string &call_name);
// Every registered class name, sorted.
std::vector<std::string> dulo_device_class_names();
// The set-up calls of a class, sorted by name.
std::vector<const dulo_SetupEntry *> dulo_setup_calls_of(const std::string &class_name);

// Checks `words[first...]` against `specs` and fills `out`; `where` is kept
// for where(). Counts and argument numbers in messages count the words of the
// line, its first word (the class or call name) being 1. Returns 0, or -1
// with the fault in `error`, e.g.
//   "expected 4 arguments, found 3"
//   "argument 3 (sensors): expected an integer, found \"x\""
int dulo_bind_config_arguments(const std::vector<dulo_ArgSpec> &specs,
                               const std::vector<std::string> &words, size_t first,
                               const std::string &where, dulo_ConfigArgs *out,
                               std::string *error);

// A usage line for an entry, e.g. "dulo_Tracker_NULL name sensors rate",
// with optional arguments in brackets and kRest as "rest...".
std::string dulo_usage_line(const std::string &head, const std::vector<dulo_ArgSpec> &args);

#endif
