/*
 * Binds the core's dial client to Python as the Dial type. The shared definition template supplies
 * mainloop and the register and unregister entry points. This class gives the type its name, its
 * type object and its method table, and hands each registration to the core. Both registration and
 * removal pass the pair's handle with handlers::change_handler<_dulo_DIALCB>.
 */
#include "bindings/dial.h"

#include "bindings/handlers.h"

namespace dulo_python {

namespace {
// Zero-initialised static storage that definition<Dial>::init_type fills on first use, and skips
// once Py_TPFLAGS_READY is set.
PyTypeObject type_object;
}  // namespace

const std::string &Dial::getName() {
  static const std::string name = "Dial";
  return name;
}

PyTypeObject &Dial::getType() { return type_object; }

PyMethodDef *Dial::getMethods() {
  // Static so the table outlives the type object pointing at it; the all-null entry ends it.
  static PyMethodDef methods[] = {
      {"mainloop", method(definition<Dial>::mainloop), METH_NOARGS, "Run the mainloop"},
      {"register_change_handler", method(definition<Dial>::register_change_handler), METH_VARARGS,
       "Register a callback handler to handle a position change"},
      {"unregister_change_handler", method(definition<Dial>::unregister_change_handler),
       METH_VARARGS, "Unregister a callback handler to handle a position change"},
      {nullptr, nullptr, 0, nullptr}};
  return methods;
}

PyObject *Dial::work_on_change_handler(bool add, PyObject *self, PyObject *args) {
  return dulo_python::work_on_change_handler<Dial>(add, self, args);
}

int Dial::add_handler(Core &device, void *handle) {
  return device.register_change_handler(handle, handlers::change_handler<_dulo_DIALCB>);
}

int Dial::remove_handler(Core &device, void *handle) {
  return device.unregister_change_handler(handle, handlers::change_handler<_dulo_DIALCB>);
}

}  // namespace dulo_python
