// Helpers shared by the command-line client tools: strict number arguments
// and the bound on per-sensor tables that are indexed by numbers from the
// network.
#ifndef DULO_CLIENTS_CLIENT_OPTIONS_H
#define DULO_CLIENTS_CLIENT_OPTIONS_H

#include <sys/time.h>

#include <cstddef>
#include <string>
#include <vector>

// Reads a whole argument as a decimal int (an optional sign, digits, nothing
// after). Returns 0 with the value in *out, or -1 when the text is empty, not
// a number, or out of range.
int dulo_parse_int_argument(const char *text, int *out);

// Largest sensor number for which a tool keeps per-sensor state. Sensor
// numbers come from the device, so a table indexed by them is bounded.
const int dulo_CLIENT_MAX_SENSOR = 1023;

// Guards one per-device set of per-sensor tables. accept() is true for a
// sensor number that may index a table: 0 ... dulo_CLIENT_MAX_SENSOR. A
// negative number is refused silently; one above the bound is refused and
// reported once per guard on stderr as "<program>: device <device> sent
// sensor <n>, above <bound>; reports of such sensors are ignored".
class dulo_SensorGuard {
 public:
  // Both strings must outlive the guard.
  dulo_SensorGuard(const char *program, const char *device) : program_(program), device_(device) {}
  bool accept(int sensor);

 private:
  const char *program_;
  const char *device_;
  bool warned_ = false;
};

// A report printer that has no connection to a device's server two seconds
// after it started says so, once, on stderr, so that a user does not stare at
// a silent terminal: "<program>: still waiting for <devices> (no connection
// to the server yet)". The two seconds run on the deadline clock.
class dulo_WaitNotice {
 public:
  // `program` must outlive the notice.
  explicit dulo_WaitNotice(const char *program);
  // True once, at the first call two seconds after construction; the caller
  // then names what it still waits for in say() (or says nothing if all is
  // connected).
  bool due();
  // Prints the notice for `devices` ("Tracker0@localhost, Dial0@host"), unless
  // it is empty.
  void say(const std::string &devices);

 private:
  const char *program_;
  timeval start_;
  bool checked_ = false;
};

// Makes `list` long enough to be indexed by `index` (>= 0), filling new
// entries with `fill`.
template <typename T>
void dulo_grow_to_hold(std::vector<T> *list, int index, const T &fill) {
  if (list->size() <= static_cast<size_t>(index)) list->resize(static_cast<size_t>(index) + 1, fill);
}

#endif
