/*
 * Binds the core's analog client to Python as the Analog type. The shared definition template
 * supplies mainloop and the register and unregister entry points. This class gives the type its
 * name, its type object and its method table, and hands each registration to the core. Both
 * registration and removal pass the pair's handle together with
 * handlers::change_handler<_dulo_ANALOGCB>.
 */
#include "bindings/analog.h"

#include "bindings/handlers.h"

namespace dulo_python {

namespace {
// Zero-initialised static storage that definition<Analog>::init_type fills on first use, and skips
// once Py_TPFLAGS_READY is set.
PyTypeObject type_object;
}  // namespace

const std::string &Analog::getName() {
  static const std::string name = "Analog";
  return name;
}

PyTypeObject &Analog::getType() { return type_object; }

PyMethodDef *Analog::getMethods() {
  // Static so the table outlives the type object pointing at it; the all-null entry ends it.
  static PyMethodDef methods[] = {
      {"mainloop", method(definition<Analog>::mainloop), METH_NOARGS, "Run the mainloop"},
      {"register_change_handler", method(definition<Analog>::register_change_handler), METH_VARARGS,
       "Register a callback handler to handle a position change"},
      {"unregister_change_handler", method(definition<Analog>::unregister_change_handler),
       METH_VARARGS, "Unregister a callback handler to handle a position change"},
      {nullptr, nullptr, 0, nullptr}};
  return methods;
}

PyObject *Analog::work_on_change_handler(bool add, PyObject *self, PyObject *args) {
  return dulo_python::work_on_change_handler<Analog>(add, self, args);
}

int Analog::add_handler(Core &device, void *handle) {
  return device.register_change_handler(handle, handlers::change_handler<_dulo_ANALOGCB>);
}

int Analog::remove_handler(Core &device, void *handle) {
  return device.unregister_change_handler(handle, handlers::change_handler<_dulo_ANALOGCB>);
}

}  // namespace dulo_python
