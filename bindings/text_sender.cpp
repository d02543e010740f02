/*
 * Implements the methods of the sending Text type. send_message parses a message, an optional
 * severity name, a level and a date-time, maps the name to the core severity, and passes
 * everything to the wrapped sender. Any failure is thrown as a DeviceException, which translated()
 * turns into a Python error and a null result; success returns True.
 */
#include "bindings/text_sender.h"

#include <cstring>

namespace dulo_python {

namespace {

PyTypeObject type_object;

// The severity of a name; -1 for another name.
int severity_of(const char *name) {
  if (std::strcmp(name, "normal") == 0) return dulo_TEXT_NORMAL;
  if (std::strcmp(name, "warning") == 0) return dulo_TEXT_WARNING;
  if (std::strcmp(name, "error") == 0) return dulo_TEXT_ERROR;
  return -1;
}

}  // namespace

const std::string &Text_Sender::getName() {
  static const std::string name = "Text";
  return name;
}

PyTypeObject &Text_Sender::getType() { return type_object; }

PyMethodDef *Text_Sender::getMethods() {
  static PyMethodDef methods[] = {
      {"mainloop", method(definition<Text_Sender>::mainloop), METH_NOARGS, "Run the mainloop"},
      {"send_message", method(send_message), METH_VARARGS, "Send a text message"},
      {nullptr, nullptr, 0, nullptr}};
  return methods;
}

PyObject *Text_Sender::send_message(PyObject *self, PyObject *args) {
  return translated([&]() -> PyObject * {
    Text_Sender &sender = definition<Text_Sender>::get(self);
    const char *message = nullptr;
    const char *severity_name = "normal";
    int level = 0;
    PyObject *when = nullptr;
    // Levels are unsigned on the wire: a negative one is refused, not wrapped.
    if (args == nullptr ||
        !PyArg_ParseTuple(args, "s|siO", &message, &severity_name, &level, &when) || level < 0) {
      PyErr_Clear();
      DeviceException::launch(
          "invalid call : send_message(message, severity = normal, level = 0, datetime = NOW");
    }
    timeval time = dulo_zero_time();  // the sender stamps it with the current time
    if (when != nullptr && !Device::getTimevalFromDateTime(when, time)) {
      DeviceException::launch("Last argument must be a datetime object !");
    }
    // The severity is checked after the date-time, so a call that is wrong in both reports the
    // date-time.
    const int severity = severity_of(severity_name);
    if (severity < 0) DeviceException::launch("Severity must be normal, warning or error");
    // level is non-negative here, so the cast keeps its value, e.g. 7 stays 7.
    if (sender.device->send_message(message, severity, static_cast<dulo_uint32>(level), time) != 0) {
      DeviceException::launch("dulo.sender.Text : send_message failed");
    }
    Py_RETURN_TRUE;
  });
}

}  // namespace dulo_python
