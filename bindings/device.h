// What every wrapper type shares: the Python object layout, the C++ part
// common to all wrappers (device name and connection), the one exception
// object scripts see, and the conversions between time values and Python
// date-times.
#ifndef DULO_BINDINGS_DEVICE_H
#define DULO_BINDINGS_DEVICE_H

#include <Python.h>
#include <sys/time.h>

#include <string>

#include "core/base.h"
#include "core/connection.h"

namespace dulo_python {

class Device;

// The Python object of every wrapper type: the object header, then the
// wrapper's C++ part, which __init__ builds (null before __init__ and after
// a failed one).
struct Instance {
  PyObject_HEAD
  Device *object;
};

// A reference to a connection, released when the holder is destroyed.
class ConnectionHolder {
 public:
  ConnectionHolder() = default;
  ~ConnectionHolder();
  ConnectionHolder(const ConnectionHolder &) = delete;
  ConnectionHolder &operator=(const ConnectionHolder &) = delete;
  dulo_Connection *get() const { return connection_; }
  // Takes a reference to `c` (may be null), releasing the one held before.
  void hold(dulo_Connection *c);

 private:
  dulo_Connection *connection_ = nullptr;
};

// The C++ part of a wrapper. Wrappers are built from the arguments
// (device_name[, connection]): the name as the core takes it
// ("Analog0@host:port", "Analog0@file:///path/log"), and optionally another
// wrapper object (or None) whose connection the new one shares, so that a
// name without a host may be used on it. A wrapper given to share its
// connection must already have one.
class Device {
 public:
  // Reads the arguments of `type_name`'s constructor; throws DeviceException
  // "invalid call : <type_name>(device_name, connection = None)" for others.
  Device(const std::string &type_name, PyObject *args, PyObject *keywords);
  virtual ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  const std::string &name() const { return name_; }
  // The connection given at construction (null: the core opens one by name).
  dulo_Connection *connection() const { return holder_.get(); }
  // The core object (null until built).
  virtual dulo_BaseClass *core() const = 0;

  // The exception object scripts see for every error of the bindings: the
  // one created for the wrapper type added last. Holds a reference.
  static PyObject *s_error;
  static void set_error(PyObject *error);

  // Loads the date-time support; false with a Python error set.
  static bool prepare();
  // A new local date-time for `t`, or null with a Python error set.
  static PyObject *getDateTimeFromTimeval(const timeval &t);
  // Converts a date-time (naive ones read as local time); false, with no
  // Python error set, for anything else or a date-time without a time value.
  static bool getTimevalFromDateTime(PyObject *object, timeval &out);

  // Every wrapper type registers its type object here, so that a wrapper of
  // any type can lend its connection.
  static void add_wrapper_type(PyTypeObject *type);
  // The C++ part of `object` when it is an initialised wrapper, else null.
  static Device *from_python(PyObject *object);

 private:
  std::string name_;
  ConnectionHolder holder_;
};

}  // namespace dulo_python

#endif
