// "Text" (receiving): a script's client of a device's text messages. Its
// callables get {"time", "message", "severity": "normal" | "warning" |
// "error", "level"} for every message.
#ifndef DULO_BINDINGS_TEXT_RECEIVER_H
#define DULO_BINDINGS_TEXT_RECEIVER_H

#include "bindings/definition.h"
#include "core/text.h"

namespace dulo_python {

class Text_Receiver : public Receiver<dulo_Text_Receiver> {
 public:
  Text_Receiver(PyObject *args, PyObject *keywords) : Receiver(getName(), args, keywords) {}

  static const std::string &getName();
  static const char *qualifiedName() { return "dulo.Text"; }
  static PyTypeObject &getType();
  static PyMethodDef *getMethods();

  static PyObject *work_on_change_handler(bool add, PyObject *self, PyObject *args);
  static int add_handler(Core &device, void *handle);
  static int remove_handler(Core &device, void *handle);
};

}  // namespace dulo_python

#endif
