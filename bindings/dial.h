// "Dial": a script's client of a dial device. Its callables get
// {"time": datetime, "dial": index, "change": turns} for every report.
#ifndef DULO_BINDINGS_DIAL_H
#define DULO_BINDINGS_DIAL_H

#include "bindings/definition.h"
#include "core/dial.h"

namespace dulo_python {

class Dial : public Receiver<dulo_Dial_Remote> {
 public:
  Dial(PyObject *args, PyObject *keywords) : Receiver(getName(), args, keywords) {}

  static const std::string &getName();
  static const char *qualifiedName() { return "dulo.Dial"; }
  static PyTypeObject &getType();
  static PyMethodDef *getMethods();

  static PyObject *work_on_change_handler(bool add, PyObject *self, PyObject *args);
  static int add_handler(Core &device, void *handle);
  static int remove_handler(Core &device, void *handle);
};

}  // namespace dulo_python

#endif
