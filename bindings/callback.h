// Script callables registered with the core's clients, and what happens when
// one of them fails.
//
// The core keeps a plain pointer (a handle) per registration. Each pair
// (userdata, callable) has one handle for as long as it is registered
// anywhere, so an unregistration finds the registration it undoes: the same
// pair gives the same handle. The registry holds one reference to each
// object of a registered pair, taken with the first registration and
// released with the last. All of it runs with the interpreter lock held.
#ifndef DULO_BINDINGS_CALLBACK_H
#define DULO_BINDINGS_CALLBACK_H

#include <Python.h>

#include <utility>

namespace dulo_python {

class Callback {
 public:
  // Finds the pair's registration record, or makes an empty one (kept only
  // if increment() is called before this object is destroyed).
  Callback(PyObject *userdata, PyObject *callable);
  ~Callback();
  Callback(const Callback &) = delete;
  Callback &operator=(const Callback &) = delete;

  // The pair's handle: what the core gets as user data.
  void *handle() const;
  // One more registration of the pair (the first one keeps both alive).
  void increment();
  // One registration fewer (the last one releases both; this may run
  // Python code).
  void decrement();

  // The pair of a live handle (borrowed references).
  static void get(void *handle, PyObject *&userdata, PyObject *&callable);
  // decrement() by handle, for a client that is destroyed while registered.
  static void release(void *handle);
  // Registered pairs (tests and leak checks).
  static size_t registered_pairs();

 private:
  std::pair<PyObject *, PyObject *> key_;
};

// The callables run during one wrapper's mainloop() call. The first one that
// fails keeps its Python error here; callables the core would call later in
// the same mainloop() are then skipped, and the wrapper raises the error once
// the core's mainloop has returned. Scopes nest (a callable may run another
// wrapper's mainloop) and are per thread.
class LoopScope {
 public:
  LoopScope();
  ~LoopScope();
  LoopScope(const LoopScope &) = delete;
  LoopScope &operator=(const LoopScope &) = delete;

  // The innermost scope of this thread, or null outside every mainloop().
  static LoopScope *current();

  bool failed() const { return failed_; }
  // Takes the current Python error as this loop's failure (the first one
  // is kept; later ones are reported as unraisable).
  void keep_error();
  // Sets the kept error as the current Python error again.
  void restore_error();

 private:
  LoopScope *outer_;
  bool failed_ = false;
  PyObject *type_ = nullptr;
  PyObject *value_ = nullptr;
  PyObject *traceback_ = nullptr;
};

// Takes the current Python error as the failure of the running mainloop();
// outside any mainloop() it is reported as unraisable for `culprit`.
void keep_callback_error(PyObject *culprit);

}  // namespace dulo_python

#endif
