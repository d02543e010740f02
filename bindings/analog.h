// "Analog": a script's client of an analog device. Its callables get
// {"time": datetime, "channel": (value, ...)} for every report.
#ifndef DULO_BINDINGS_ANALOG_H
#define DULO_BINDINGS_ANALOG_H

#include "bindings/definition.h"
#include "core/analog.h"

namespace dulo_python {

class Analog : public Receiver<dulo_Analog_Remote> {
 public:
  Analog(PyObject *args, PyObject *keywords) : Receiver(getName(), args, keywords) {}

  static const std::string &getName();
  static const char *qualifiedName() { return "dulo.Analog"; }
  static PyTypeObject &getType();
  static PyMethodDef *getMethods();

  static PyObject *work_on_change_handler(bool add, PyObject *self, PyObject *args);
  static int add_handler(Core &device, void *handle);
  static int remove_handler(Core &device, void *handle);
};

}  // namespace dulo_python

#endif
