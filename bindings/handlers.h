// The change handlers the core calls with each client record: they turn the
// record into a dictionary and call the registered script callable with
// (userdata, dictionary).
//
// A handler never lets a C++ exception or a Python error out into the
// core's dispatch: a failure (the callable raising, a dictionary that cannot
// be built) is kept by the running mainloop() (see LoopScope), which then
// skips the callables still to come and raises the error when the core's
// mainloop has returned.
#ifndef DULO_BINDINGS_HANDLERS_H
#define DULO_BINDINGS_HANDLERS_H

#include <Python.h>

#include "bindings/callback.h"
#include "bindings/errors.h"
#include "core/analog.h"
#include "core/dial.h"
#include "core/text.h"

namespace dulo_python {
namespace handlers {

// The record as a new dictionary, or null with a Python error set:
//   analog: {"time": datetime, "channel": (float, ...)}
//   dial:   {"time", "dial": int, "change": float}
//   text:   {"time", "message": str, "severity": "normal" | "warning" |
//            "error", "level": int}
// A text that is not valid UTF-8 gets replacement characters. A text of
// another severity throws DeviceException "Invalid severity : should be
// normal, warning or error".
template <typename Record>
PyObject *createPyObjectFromDULO_Type(const Record &record);

template <>
PyObject *createPyObjectFromDULO_Type<_dulo_ANALOGCB>(const _dulo_ANALOGCB &record);
template <>
PyObject *createPyObjectFromDULO_Type<_dulo_DIALCB>(const _dulo_DIALCB &record);
template <>
PyObject *createPyObjectFromDULO_Type<_dulo_TEXTCB>(const _dulo_TEXTCB &record);

// Calls the callable of `handle` with (userdata, record as a dictionary).
template <typename Record>
void change_handler(void *handle, const Record record) {
  LoopScope *scope = LoopScope::current();
  if (scope != nullptr && scope->failed()) return;  // this mainloop() already failed
  PyObject *userdata = nullptr;
  PyObject *callable = nullptr;
  Callback::get(handle, userdata, callable);
  // The pair may be unregistered (and released) by the callable itself.
  Py_INCREF(userdata);
  Py_INCREF(callable);
  try {
    PyObject *dictionary = createPyObjectFromDULO_Type<Record>(record);
    PyObject *result = nullptr;
    if (dictionary != nullptr) {
      result = PyObject_CallFunctionObjArgs(callable, userdata, dictionary, nullptr);
      Py_DECREF(dictionary);
    }
    if (result == nullptr) {
      keep_callback_error(callable);
    } else {
      Py_DECREF(result);
    }
  } catch (...) {
    set_python_error();
    keep_callback_error(callable);
  }
  Py_DECREF(userdata);
  Py_DECREF(callable);
}

}  // namespace handlers
}  // namespace dulo_python

#endif
