/*
 * Builds the submodule dulo.sender and places the Poser and sending Text types in it. The module's
 * init function calls init_types before add_types.
 */
#include "bindings/sender.h"

#include "bindings/poser.h"
#include "bindings/text_sender.h"

namespace dulo_python {
namespace sender {

namespace {
const int kModuleApiVersion = 1013;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "dulo.sender", "DULO sender classes.", -1, nullptr,
    nullptr,               nullptr,       nullptr,                nullptr};
}  // namespace

bool init_types() {
  return definition<Poser>::init_type() && definition<Text_Sender>::init_type();
}

bool add_types(PyObject *parent) {
  PyObject *module = PyModule_Create2(&module_definition, kModuleApiVersion);
  if (module == nullptr) return false;
  PyObject *modules = PyImport_GetModuleDict();  // borrowed
  if (PyDict_SetItemString(modules, "dulo.sender", module) < 0 ||
      PyModule_AddObject(parent, "sender", module) < 0) {
    // PyModule_AddObject takes the reference only on success, so the module is still owned here
    // after either failure and must be released.
    Py_DECREF(module);
    return false;
  }
  // The parent holds the module from here on.
  return definition<Poser>::add_type(module) && definition<Text_Sender>::add_type(module);
}

}  // namespace sender
}  // namespace dulo_python
