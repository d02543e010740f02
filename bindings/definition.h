// The Python type of a wrapper class T, made once per T from this template.
//
// T derives from Wrapper<Core> and provides:
//   T(PyObject *args, PyObject *keywords)   reads the constructor arguments
//   static const std::string &getName()     "Analog", "Text", ...
//   static const char *qualifiedName()      "dulo.Analog", "dulo.sender.Text"
//   static PyTypeObject &getType()          its type object
//   static PyMethodDef *getMethods()        its method table
// Receiving types also provide add_handler/remove_handler (see
// work_on_change_handler).
//
// Every Python-visible function returns a new reference (or 0), or null
// (or -1) with the Python error set; errors a script should see are raised
// as Device::s_error.
#ifndef DULO_BINDINGS_DEFINITION_H
#define DULO_BINDINGS_DEFINITION_H

#include <Python.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bindings/callback.h"
#include "bindings/device.h"
#include "bindings/errors.h"

namespace dulo_python {

// The C++ part of a wrapper of the core class `CoreType`: it owns `device`.
template <typename CoreType>
class Wrapper : public Device {
 public:
  using Core = CoreType;
  using Device::Device;
  ~Wrapper() override { delete device; }

  dulo_BaseClass *core() const override { return device; }
  // Runs once `device` is built.
  virtual void started() {}

  Core *device = nullptr;
};

// A wrapper that registers script callables with its core object. It keeps
// the handles it registered, so that destroying it releases what its
// registrations hold.
template <typename CoreType>
class Receiver : public Wrapper<CoreType> {
 public:
  using Wrapper<CoreType>::Wrapper;
  ~Receiver() override {
    delete this->device;  // first: the core calls nothing from here on
    this->device = nullptr;
    std::vector<void *> taken;
    taken.swap(taken_);
    for (void *handle : taken) Callback::release(handle);
  }

  void reserve_one() { taken_.reserve(taken_.size() + 1); }
  void took(void *handle) { taken_.push_back(handle); }
  void gave_back(void *handle) {
    auto it = std::find(taken_.begin(), taken_.end(), handle);
    if (it != taken_.end()) taken_.erase(it);
  }

 private:
  std::vector<void *> taken_;
};

template <typename T>
class definition {
 public:
  // Fills and readies T's type object; true on success (false with a Python
  // error set).
  static bool init_type() {
    PyTypeObject &type = T::getType();
    if (type.tp_flags & Py_TPFLAGS_READY) return true;
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&type), 1);  // a static type is never freed
    type.tp_name = T::qualifiedName();
    type.tp_basicsize = sizeof(Instance);
    type.tp_alloc = PyType_GenericAlloc;
    type.tp_new = PyType_GenericNew;
    type.tp_dealloc = dealloc;
    type.tp_init = init;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = documentation().c_str();
    type.tp_methods = T::getMethods();
    if (PyType_Ready(&type) < 0) return false;
    Device::add_wrapper_type(&type);
    return true;
  }

  // Adds the type to `module` under getName(), and a new exception class
  // "<name>.error", which becomes Device::s_error, under that name. True on
  // success (false with a Python error set).
  static bool add_type(PyObject *module) {
    PyObject *type = reinterpret_cast<PyObject *>(&T::getType());
    Py_INCREF(type);
    if (PyModule_AddObject(module, T::getName().c_str(), type) < 0) {
      Py_DECREF(type);
      return false;
    }
    const std::string error_name = T::getName() + ".error";
    PyObject *error = PyErr_NewException(error_name.c_str(), nullptr, nullptr);
    if (error == nullptr) return false;
    Device::set_error(error);
    if (PyModule_AddObject(module, error_name.c_str(), error) < 0) {
      Py_DECREF(error);
      return false;
    }
    return true;
  }

  // __init__(device_name[, connection]). Builds the C++ part and its core
  // object; a second call replaces the first part (destroyed after the new
  // one is in place); a failed call leaves the object as it was.
  static int init(PyObject *self, PyObject *args, PyObject *keywords) {
    return translated_status([&]() {
      std::unique_ptr<T> built(new T(args, keywords));
      built->device = new typename T::Core(built->name().c_str(), built->connection());
      built->started();
      Instance *instance = reinterpret_cast<Instance *>(self);
      std::unique_ptr<Device> old(instance->object);
      instance->object = built.release();
      return 0;
    });
  }

  // Destroys what __init__ built (if anything), then the object. Leaves the
  // current Python error as it found it.
  static void dealloc(PyObject *self) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Instance *instance = reinterpret_cast<Instance *>(self);
    Device *object = instance->object;
    instance->object = nullptr;
    delete object;
    if (PyErr_Occurred()) PyErr_WriteUnraisable(self);
    PyErr_Restore(type, value, traceback);
    Py_TYPE(self)->tp_free(self);
  }

  // The C++ part of `object`; throws DeviceException for null, for an object
  // of another type and for one whose __init__ never succeeded.
  static T &get(PyObject *object) {
    if (object == nullptr) {
      DeviceException::launch("Invalid object mapping from 'NULL' to '" + T::getName() + "' !");
    }
    if (!check(object)) {
      const char *name = Py_TYPE(object)->tp_name;
      const char *dot = std::strrchr(name, '.');
      DeviceException::launch("Invalid object mapping from '" +
                              std::string(dot != nullptr ? dot + 1 : name) + "' to '" +
                              T::getName() + "' !");
    }
    Device *part = reinterpret_cast<Instance *>(object)->object;
    if (part == nullptr) DeviceException::launch(T::getName() + " object is not initialised");
    return static_cast<T &>(*part);
  }

  // True when `object` is of T's type or of a subtype.
  static bool check(PyObject *object) {
    return object != nullptr && PyObject_TypeCheck(object, &T::getType());
  }

  // mainloop(): one pass of the core object; script callables run inside.
  // True; raises the error of the first callable that failed.
  static PyObject *mainloop(PyObject *self, PyObject *) {
    return translated([&]() -> PyObject * {
      dulo_BaseClass *core = get(self).core();
      // A callable may drop the last reference to this object, or build it
      // anew: keep the object, and touch nothing of the C++ part afterwards.
      Py_INCREF(self);
      struct Release {
        PyObject *object;
        ~Release() { Py_DECREF(object); }
      } release{self};
      LoopScope scope;
      core->mainloop();
      if (scope.failed()) {
        scope.restore_error();
        throw CallbackException();
      }
      Py_RETURN_TRUE;
    });
  }

  static PyObject *register_change_handler(PyObject *self, PyObject *args) {
    return T::work_on_change_handler(true, self, args);
  }
  static PyObject *unregister_change_handler(PyObject *self, PyObject *args) {
    return T::work_on_change_handler(false, self, args);
  }

 private:
  static const std::string &documentation() {
    static const std::string text = T::getName() + " DULO objects";
    return text;
  }
};

// register_change_handler(userdata, callback) and its undoing for a
// receiving type T, which provides
//   static int add_handler(Core &, void *handle)     the core's registration
//   static int remove_handler(Core &, void *handle)  and removal (0 or -1)
template <typename T>
PyObject *work_on_change_handler(bool add, PyObject *self, PyObject *args) {
  return translated([&]() -> PyObject * {
    static const char usage[] = "invalid call : register_change_handler(userdata, callback)";
    T &wrapper = definition<T>::get(self);
    PyObject *userdata = nullptr;
    PyObject *callable = nullptr;
    if (args == nullptr || !PyArg_ParseTuple(args, "OO", &userdata, &callable)) {
      PyErr_Clear();
      DeviceException::launch(usage);
    }
    if (add && !PyCallable_Check(callable)) DeviceException::launch(usage);
    Callback callback(userdata, callable);
    if (add) {
      wrapper.reserve_one();
      if (T::add_handler(*wrapper.device, callback.handle()) < 0) DeviceException::launch(usage);
      wrapper.took(callback.handle());
      callback.increment();
    } else {
      if (T::remove_handler(*wrapper.device, callback.handle()) < 0) DeviceException::launch(usage);
      wrapper.gave_back(callback.handle());
      callback.decrement();
    }
    Py_RETURN_TRUE;
  });
}

// A method table entry for any of the calling conventions.
template <typename F>
PyCFunction method(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

}  // namespace dulo_python

#endif
