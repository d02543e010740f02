// The exceptions of the bindings and the one place where they become Python
// errors. C++ exceptions live only between a Python-visible function and the
// wrapper code it calls; none ever crosses the core's message dispatch.
#ifndef DULO_BINDINGS_ERRORS_H
#define DULO_BINDINGS_ERRORS_H

#include <Python.h>

#include <new>
#include <string>

namespace dulo_python {

class BaseException {
 public:
  virtual ~BaseException() = default;
};

// An error a script should see: raised as Device::s_error with this message.
class DeviceException : public BaseException {
 public:
  explicit DeviceException(std::string message) : message_(std::move(message)) {}
  const std::string &message() const { return message_; }

  // Throws a DeviceException carrying `message`.
  [[noreturn]] static void launch(const std::string &message);

 private:
  std::string message_;
};

// A script callable failed inside a mainloop; its Python error is already
// set again when this is thrown, so it only has to propagate.
class CallbackException : public BaseException {};

// Sets the Python error for the exception being handled (call from a catch
// block): s_error with the message of a DeviceException, MemoryError for
// bad_alloc, nothing for a CallbackException (its error is set), SystemError
// for anything else.
void set_python_error();

// Runs `body` (returning a new reference or null with an error set) and turns
// any exception it throws into a Python error and a null result.
template <typename Body>
PyObject *translated(Body &&body) {
  try {
    return body();
  } catch (...) {
    set_python_error();
    return nullptr;
  }
}

// The same for bodies returning 0 / -1 (tp_init).
template <typename Body>
int translated_status(Body &&body) {
  try {
    return body();
  } catch (...) {
    set_python_error();
    return -1;
  }
}

}  // namespace dulo_python

#endif
