/*
 * Implements the Python methods of the Poser sender. All four entry points share request(), which
 * parses a 3-number vector, a 4-number quaternion and an optional date-time, then calls the
 * matching request on the wrapped device. Every failure inside request() is thrown as a
 * DeviceException, and translated() turns it into a Python error. Each method therefore returns
 * True, or null with the error set. The type object and method table are handed out through static
 * members.
 */
#include "bindings/poser.h"

namespace dulo_python {

namespace {

PyTypeObject type_object;

// Reads `count` numbers from a sequence into `out`; false for anything else.
bool numbers(PyObject *sequence, double *out, Py_ssize_t count) {
  PyObject *fast = PySequence_Fast(sequence, "");
  if (fast == nullptr) {
    PyErr_Clear();
    return false;
  }
  bool ok = PySequence_Fast_GET_SIZE(fast) == count;
  for (Py_ssize_t i = 0; ok && i < count; ++i) {
    out[i] = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(fast, i));
    // -1.0 is also a valid number, so only a set error marks a failed conversion.
    if (out[i] == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      ok = false;
    }
  }
  Py_DECREF(fast);
  return ok;
}

enum class Request { kPose, kPoseRelative, kVelocity, kVelocityRelative };

PyObject *request(PyObject *self, PyObject *args, Request kind) {
  return translated([&]() -> PyObject * {
    Poser &poser = definition<Poser>::get(self);
    const bool velocity = kind == Request::kVelocity || kind == Request::kVelocityRelative;
    // The array is indexed by the Request value, so the order of the names must match the enum.
    static const char *const names[] = {"request_pose", "request_pose_relative",
                                        "request_pose_velocity", "request_pose_velocity_relative"};
    const std::string name = names[static_cast<int>(kind)];
    const std::string usage =
        "invalid call : " + name +
        (velocity ? "(velocity, orientation, interval, datetime = NOW)"
                  : "(position, orientation, datetime = NOW)");
    PyObject *vector = nullptr;
    PyObject *quaternion = nullptr;
    PyObject *when = nullptr;
    double interval = 0;
    const int parsed =
        velocity ? PyArg_ParseTuple(args, "OOd|O", &vector, &quaternion, &interval, &when)
                 : PyArg_ParseTuple(args, "OO|O", &vector, &quaternion, &when);
    double v[3];
    double q[4];
    if (!parsed || !numbers(vector, v, 3) || !numbers(quaternion, q, 4)) {
      // This clears whatever PyArg_ParseTuple left set, so only the usage message is raised.
      PyErr_Clear();
      DeviceException::launch(usage);
    }
    timeval time = dulo_zero_time();  // the client stamps it with the current time
    // None counts as omitted, the same as an absent argument, and keeps the zero time.
    if (when != nullptr && when != Py_None && !Device::getTimevalFromDateTime(when, time)) {
      DeviceException::launch("Last argument must be a datetime object !");
    }
    // rc stays -1 only if kind matches no case, and that is then reported as a failure.
    int rc = -1;
    switch (kind) {
      case Request::kPose:
        rc = poser.device->request_pose(time, v, q);
        break;
      case Request::kPoseRelative:
        rc = poser.device->request_pose_relative(time, v, q);
        break;
      case Request::kVelocity:
        rc = poser.device->request_pose_velocity(time, v, q, interval);
        break;
      case Request::kVelocityRelative:
        rc = poser.device->request_pose_velocity_relative(time, v, q, interval);
        break;
    }
    // A nonzero return from any device call becomes an error naming the method, e.g.
    // "dulo.sender.Poser : request_pose failed".
    if (rc != 0) DeviceException::launch("dulo.sender.Poser : " + name + " failed");
    Py_RETURN_TRUE;
  });
}

PyObject *request_pose(PyObject *self, PyObject *args) {
  return request(self, args, Request::kPose);
}
PyObject *request_pose_relative(PyObject *self, PyObject *args) {
  return request(self, args, Request::kPoseRelative);
}
PyObject *request_pose_velocity(PyObject *self, PyObject *args) {
  return request(self, args, Request::kVelocity);
}
PyObject *request_pose_velocity_relative(PyObject *self, PyObject *args) {
  return request(self, args, Request::kVelocityRelative);
}

}  // namespace

const std::string &Poser::getName() {
  static const std::string name = "Poser";
  return name;
}

PyTypeObject &Poser::getType() { return type_object; }

PyMethodDef *Poser::getMethods() {
  static PyMethodDef methods[] = {
      {"mainloop", method(definition<Poser>::mainloop), METH_NOARGS, "Run the mainloop"},
      {"request_pose", method(request_pose), METH_VARARGS, "Request a pose"},
      {"request_pose_relative", method(request_pose_relative), METH_VARARGS,
       "Request a pose relative to the current one"},
      {"request_pose_velocity", method(request_pose_velocity), METH_VARARGS,
       "Request a velocity"},
      {"request_pose_velocity_relative", method(request_pose_velocity_relative), METH_VARARGS,
       "Request a velocity relative to the current one"},
      {nullptr, nullptr, 0, nullptr}};
  return methods;
}

}  // namespace dulo_python
