/*
 * Hooks the receiving Text type into the shared Receiver definition by giving its type object,
 * method table and handler hooks. add_handler and remove_handler attach and detach
 * handlers::change_handler for text records on the core device under the given handle. The core
 * then hands each text record to that function, which builds the dictionary and calls the script's
 * callable.
 */
#include "bindings/text_receiver.h"

#include "bindings/handlers.h"

namespace dulo_python {

namespace {
PyTypeObject type_object;
}  // namespace

const std::string &Text_Receiver::getName() {
  static const std::string name = "Text";
  return name;
}

PyTypeObject &Text_Receiver::getType() { return type_object; }

PyMethodDef *Text_Receiver::getMethods() {
  static PyMethodDef methods[] = {
      {"mainloop", method(definition<Text_Receiver>::mainloop), METH_NOARGS, "Run the mainloop"},
      {"register_change_handler", method(definition<Text_Receiver>::register_change_handler), METH_VARARGS,
       "Register a callback handler to handle a position change"},
      {"unregister_change_handler", method(definition<Text_Receiver>::unregister_change_handler),
       METH_VARARGS, "Unregister a callback handler to handle a position change"},
      {nullptr, nullptr, 0, nullptr}};
  return methods;
}

PyObject *Text_Receiver::work_on_change_handler(bool add, PyObject *self, PyObject *args) {
  return dulo_python::work_on_change_handler<Text_Receiver>(add, self, args);
}

int Text_Receiver::add_handler(Core &device, void *handle) {
  return device.register_message_handler(handle, handlers::change_handler<_dulo_TEXTCB>);
}

// Removal passes the same function as registration, so the pair registered under this handle is
// the one matched.
int Text_Receiver::remove_handler(Core &device, void *handle) {
  return device.unregister_message_handler(handle, handlers::change_handler<_dulo_TEXTCB>);
}

}  // namespace dulo_python
