// "Text" of dulo.sender: sends text messages of the script's choice as the
// device it names ("Text0@host"), to that device's server.
#ifndef DULO_BINDINGS_TEXT_SENDER_H
#define DULO_BINDINGS_TEXT_SENDER_H

#include "bindings/definition.h"
#include "core/text.h"

namespace dulo_python {

class Text_Sender : public Wrapper<dulo_Text_Sender> {
 public:
  Text_Sender(PyObject *args, PyObject *keywords) : Wrapper(getName(), args, keywords) {}

  static const std::string &getName();
  static const char *qualifiedName() { return "dulo.sender.Text"; }
  static PyTypeObject &getType();
  static PyMethodDef *getMethods();

  // Registers the sender on its connection.
  void started() override { device->init(); }

  // send_message(message, severity = "normal", level = 0, datetime = now):
  // True, or raises.
  static PyObject *send_message(PyObject *self, PyObject *args);
};

}  // namespace dulo_python

#endif
