/*
 * Implements what all wrapper types share: parsing of every constructor's arguments, the optional
 * shared connection, the exception object scripts see, and the list of wrapper types used to
 * recognise a connection lender. It also converts between timeval and Python datetime, which needs
 * prepare() to have loaded the date-time C interface first. set_python_error rethrows the
 * exception being handled, so it may only run inside a catch handler.
 */
#include "bindings/device.h"

// The date-time C interface lives in a per-file table: every use of it stays
// in this file.
#include <datetime.h>
#include <time.h>

#include <cmath>
#include <vector>

#include "bindings/errors.h"

namespace dulo_python {

namespace {

std::vector<PyTypeObject *> &wrapper_types() {
  static std::vector<PyTypeObject *> types;
  return types;
}

}  // namespace

PyObject *Device::s_error = nullptr;

[[noreturn]] void DeviceException::launch(const std::string &message) {
  throw DeviceException(message);
}

void set_python_error() {
  try {
    // Rethrowing lets each catch clause below pick the Python error by the exception's type.
    throw;
  } catch (const DeviceException &e) {
    PyErr_SetString(Device::s_error != nullptr ? Device::s_error : PyExc_RuntimeError,
                    e.message().c_str());
  } catch (const CallbackException &) {
    // mainloop restores the failing callable's error before throwing, so a generic error is made
    // only when none is set.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a callback failed");
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "dulo: unexpected internal error");
  }
}

void ConnectionHolder::hold(dulo_Connection *c) {
  // Taking the new reference before releasing the old keeps the connection alive when c is the one
  // already held.
  if (c != nullptr) c->addReference();
  if (connection_ != nullptr) connection_->removeReference();
  connection_ = c;
}

ConnectionHolder::~ConnectionHolder() {
  if (connection_ != nullptr) connection_->removeReference();
}

Device::Device(const std::string &type_name, PyObject *args, PyObject *keywords) {
  const std::string usage = "invalid call : " + type_name + "(device_name, connection = None)";
  const char *name = nullptr;
  PyObject *lender = Py_None;
  // Keywords are refused and the name must be a str; the parser's own error is cleared and
  // replaced by the usage message.
  if (args == nullptr || (keywords != nullptr && PyDict_Size(keywords) != 0) ||
      !PyArg_ParseTuple(args, "s|O", &name, &lender)) {
    PyErr_Clear();
    DeviceException::launch(usage);
  }
  name_ = name;
  if (lender != Py_None) {
    Device *other = from_python(lender);
    dulo_BaseClass *core = other != nullptr ? other->core() : nullptr;
    // A lender that is not an initialised wrapper, or whose core has no connection, is refused.
    if (core == nullptr || core->connection == nullptr) DeviceException::launch(usage);
    holder_.hold(core->connection);
  }
}

Device::~Device() = default;

void Device::set_error(PyObject *error) {
  Py_XINCREF(error);
  PyObject *old = s_error;
  s_error = error;
  Py_XDECREF(old);
}

bool Device::prepare() {
  // Imports once; later calls find the table loaded.
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

PyObject *Device::getDateTimeFromTimeval(const timeval &t) {
  time_t seconds = t.tv_sec;
  long micros = t.tv_usec;
  // Example: tv_sec 10, tv_usec -250000: the carry is 0 and micros stays -250000, then becomes
  // 750000 with seconds 9.
  if (micros < 0 || micros >= 1000000) {  // not normalised: carry into seconds
    seconds += micros / 1000000;
    micros %= 1000000;
    if (micros < 0) {
      micros += 1000000;
      --seconds;
    }
  }
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) {
    PyErr_SetString(PyExc_OverflowError, "time stamp out of range");
    return nullptr;
  }
  return PyDateTime_FromDateAndTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                    local.tm_hour, local.tm_min, local.tm_sec,
                                    static_cast<int>(micros));
}

bool Device::getTimevalFromDateTime(PyObject *object, timeval &out) {
  if (object == nullptr || !PyDateTime_Check(object)) return false;
  // The whole seconds through timestamp() (which knows time zones), the
  // microseconds from the field: a float of the whole stamp would lose them.
  PyObject *whole = PyObject_CallMethod(object, "replace", "(iiiiiii)",
                                        PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object),
                                        PyDateTime_GET_DAY(object), PyDateTime_DATE_GET_HOUR(object),
                                        PyDateTime_DATE_GET_MINUTE(object),
                                        PyDateTime_DATE_GET_SECOND(object), 0);
  // A failure in either call leaves a Python error, which the check below clears.
  PyObject *stamp = whole != nullptr ? PyObject_CallMethod(whole, "timestamp", nullptr) : nullptr;
  Py_XDECREF(whole);
  const double seconds = stamp != nullptr ? PyFloat_AsDouble(stamp) : -1.0;
  Py_XDECREF(stamp);
  if (PyErr_Occurred() || !std::isfinite(seconds)) {
    PyErr_Clear();
    return false;
  }
  // Rounding rather than truncating absorbs float error in a whole-second stamp.
  out.tv_sec = static_cast<time_t>(std::llround(seconds));
  out.tv_usec = PyDateTime_DATE_GET_MICROSECOND(object);
  return true;
}

void Device::add_wrapper_type(PyTypeObject *type) { wrapper_types().push_back(type); }

Device *Device::from_python(PyObject *object) {
  if (object == nullptr) return nullptr;
  for (PyTypeObject *type : wrapper_types()) {
    // The first registered type that matches wins; an uninitialised wrapper yields its null C++
    // part.
    if (PyObject_TypeCheck(object, type)) return reinterpret_cast<Instance *>(object)->object;
  }
  return nullptr;
}

}  // namespace dulo_python
