/*
 * Builds the dictionaries that change_handler passes to script callables, one specialization per
 * record type. Each starts from stamped(), which holds only the record's time, then adds fields
 * through put(). On the first failure the dictionary is cleared and null is returned with the
 * Python error left set. The text specialization throws a DeviceException for an unknown severity
 * before anything is built.
 */
#include "bindings/handlers.h"

#include <cstring>

#include "bindings/device.h"

namespace dulo_python {
namespace handlers {

namespace {

// Sets dictionary[key] = value and releases value; false (error set) when
// value is null or the dictionary refuses it.
bool put(PyObject *dictionary, const char *key, PyObject *value) {
  if (value == nullptr) return false;
  const int rc = PyDict_SetItemString(dictionary, key, value);
  // put owns value: it is released whether or not the insertion worked, so callers can pass a new
  // reference from a constructor call inline.
  Py_DECREF(value);
  return rc == 0;
}

// A new dictionary holding only "time", or null.
PyObject *stamped(const timeval &time) {
  PyObject *dictionary = PyDict_New();
  if (dictionary != nullptr && !put(dictionary, "time", Device::getDateTimeFromTimeval(time))) {
    Py_CLEAR(dictionary);
  }
  return dictionary;
}

PyObject *channels(const _dulo_ANALOGCB &record) {
  // The count is clamped to the fixed values array: a negative count gives an empty tuple, and a
  // count above dulo_MAX_ANALOG_CHANNELS reads only that many values.
  int count = record.channel_count;
  if (count < 0) count = 0;
  if (count > dulo_MAX_ANALOG_CHANNELS) count = dulo_MAX_ANALOG_CHANNELS;
  PyObject *tuple = PyTuple_New(count);
  if (tuple == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    PyObject *value = PyFloat_FromDouble(record.values[i]);
    if (value == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    // PyTuple_SET_ITEM takes over the reference, so releasing the tuple on a later failure also
    // releases the items already set.
    PyTuple_SET_ITEM(tuple, i, value);
  }
  return tuple;
}

const char *severity_name(int severity) {
  switch (severity) {
    case dulo_TEXT_NORMAL:
      return "normal";
    case dulo_TEXT_WARNING:
      return "warning";
    case dulo_TEXT_ERROR:
      return "error";
    default:
      return nullptr;
  }
}

}  // namespace

template <>
PyObject *createPyObjectFromDULO_Type<_dulo_ANALOGCB>(const _dulo_ANALOGCB &record) {
  PyObject *dictionary = stamped(record.report_time);
  if (dictionary != nullptr && !put(dictionary, "channel", channels(record))) Py_CLEAR(dictionary);
  return dictionary;
}

template <>
PyObject *createPyObjectFromDULO_Type<_dulo_DIALCB>(const _dulo_DIALCB &record) {
  PyObject *dictionary = stamped(record.report_time);
  // The || chain stops at the first failed put, so values after it are never created and nothing
  // leaks.
  if (dictionary != nullptr && (!put(dictionary, "dial", PyLong_FromLong(record.dial_index)) ||
                                !put(dictionary, "change", PyFloat_FromDouble(record.change)))) {
    Py_CLEAR(dictionary);
  }
  return dictionary;
}

template <>
PyObject *createPyObjectFromDULO_Type<_dulo_TEXTCB>(const _dulo_TEXTCB &record) {
  const char *severity = severity_name(record.severity);
  // The check comes before the dictionary exists, so the throw leaves nothing to release.
  if (severity == nullptr) DeviceException::launch("Invalid severity : should be normal, warning or error");
  // strnlen is bounded by the array size, so a text with no terminator is decoded up to the end of
  // the buffer instead of being read past it.
  const size_t length = strnlen(record.text, sizeof record.text);
  PyObject *dictionary = stamped(record.report_time);
  if (dictionary != nullptr &&
      (!put(dictionary, "message",
            PyUnicode_DecodeUTF8(record.text, static_cast<Py_ssize_t>(length), "replace")) ||
       !put(dictionary, "severity", PyUnicode_FromString(severity)) ||
       !put(dictionary, "level", PyLong_FromUnsignedLong(record.level)))) {
    Py_CLEAR(dictionary);
  }
  return dictionary;
}

}  // namespace handlers
}  // namespace dulo_python
