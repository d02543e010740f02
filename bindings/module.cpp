// The module `dulo`: the receiving types, the submodule dulo.sender, and
// dulo.error, the exception object raised for every error of the module.
#include <Python.h>

#include "bindings/analog.h"
#include "bindings/device.h"
#include "bindings/dial.h"
#include "bindings/sender.h"
#include "bindings/text_receiver.h"

namespace dulo_python {
namespace receiver {

bool init_types() {
  return definition<Analog>::init_type() && definition<Dial>::init_type() &&
         definition<Text_Receiver>::init_type();
}

bool add_types(PyObject *parent) {
  return definition<Analog>::add_type(parent) && definition<Dial>::add_type(parent) &&
         definition<Text_Receiver>::add_type(parent);
}

}  // namespace receiver
}  // namespace dulo_python

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "dulo",
    "Device clients for scripts: dulo.Analog, dulo.Dial and dulo.Text receive a\n"
    "device's reports, dulo.sender.Text and dulo.sender.Poser send to devices.\n"
    "Every error is raised as dulo.error.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_dulo() {
  using namespace dulo_python;
  if (!Device::prepare() || !receiver::init_types() || !sender::init_types()) return nullptr;
  PyObject *module = PyModule_Create(&module_definition);
  if (module == nullptr) return nullptr;
  // Each type added creates an exception class and makes it the one raised
  // from then on: the one of the type added last (the sending Text) stays.
  if (!receiver::add_types(module) || !sender::add_types(module) ||
      PyModule_AddObjectRef(module, "error", Device::s_error) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
