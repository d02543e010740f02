/*
 * Keeps one heap record per (userdata, callable) pair in a map keyed by the two pointers, so the
 * record's address is a stable handle for the core to store. Callback objects find or create a
 * record and count registrations up and down; the last decrement erases the record before dropping
 * the pair's references. LoopScope objects form a per-thread stack through innermost, and
 * keep_callback_error files a failing callable's error with the innermost scope.
 */
#include "bindings/callback.h"

#include <map>
#include <memory>

namespace dulo_python {

namespace {

// One registered pair. The handle is the address of the record, which stays
// put while the pair is registered.
struct Registration {
  PyObject *userdata;
  PyObject *callable;
  long count;  // registrations held with the core
};

using Key = std::pair<PyObject *, PyObject *>;

std::map<Key, std::unique_ptr<Registration>> &registry() {
  // Allocated and never freed, so static destruction never tears the map down.
  static auto *pairs = new std::map<Key, std::unique_ptr<Registration>>();
  return *pairs;
}

Registration *find(const Key &key) {
  auto it = registry().find(key);
  return it != registry().end() ? it->second.get() : nullptr;
}

// One registration fewer; the last one forgets the pair first and then
// releases it, since releasing may run Python code that registers again.
void drop_one(const Key &key) {
  auto it = registry().find(key);
  // A count of zero means the pair is not registered, so an extra unregistration does nothing.
  if (it == registry().end() || it->second->count <= 0) return;
  if (--it->second->count > 0) return;
  PyObject *userdata = it->second->userdata;
  PyObject *callable = it->second->callable;
  registry().erase(it);
  Py_DECREF(userdata);
  Py_DECREF(callable);
}

thread_local LoopScope *innermost = nullptr;

}  // namespace

Callback::Callback(PyObject *userdata, PyObject *callable) : key_(userdata, callable) {
  std::unique_ptr<Registration> fresh(new Registration{userdata, callable, 0});
  registry().emplace(key_, std::move(fresh));  // keeps the record already there
}

Callback::~Callback() {
  auto it = registry().find(key_);
  // Only a record still at zero, one this constructor made and nobody incremented, is removed.
  if (it != registry().end() && it->second->count == 0) registry().erase(it);
}

void *Callback::handle() const { return find(key_); }

void Callback::increment() {
  Registration *r = find(key_);
  if (r == nullptr) return;
  // Only the step from 0 to 1 takes references: one pair registered on three clients holds one
  // reference each, dropped on the third decrement.
  if (r->count++ == 0) {
    Py_INCREF(r->userdata);
    Py_INCREF(r->callable);
  }
}

void Callback::decrement() { drop_one(key_); }

void Callback::get(void *handle, PyObject *&userdata, PyObject *&callable) {
  const Registration *r = static_cast<const Registration *>(handle);
  userdata = r->userdata;
  callable = r->callable;
}

void Callback::release(void *handle) {
  const Registration *r = static_cast<const Registration *>(handle);
  drop_one(Key(r->userdata, r->callable));
}

size_t Callback::registered_pairs() { return registry().size(); }

LoopScope::LoopScope() : outer_(innermost) { innermost = this; }

LoopScope::~LoopScope() {
  innermost = outer_;
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

LoopScope *LoopScope::current() { return innermost; }

void LoopScope::keep_error() {
  if (failed_) {
    PyErr_WriteUnraisable(nullptr);
    return;
  }
  failed_ = true;
  PyErr_Fetch(&type_, &value_, &traceback_);
  // Normalising makes value_ an exception instance, so the traceback can be attached before the
  // error is raised again.
  PyErr_NormalizeException(&type_, &value_, &traceback_);
  if (traceback_ != nullptr && value_ != nullptr) PyException_SetTraceback(value_, traceback_);
}

void LoopScope::restore_error() {
  if (!failed_) return;
  PyErr_Restore(type_, value_, traceback_);
  type_ = value_ = traceback_ = nullptr;
}

void keep_callback_error(PyObject *culprit) {
  LoopScope *scope = LoopScope::current();
  if (scope != nullptr) {
    scope->keep_error();
  } else {
    PyErr_WriteUnraisable(culprit);
  }
}

}  // namespace dulo_python
