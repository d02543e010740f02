// "Poser" of dulo.sender: asks a poser device to take a pose or move at a
// velocity. Positions and velocities are 3 numbers (metres, metres a
// second), orientations 4 (a quaternion x, y, z, w); the date-time, when
// given, stamps the request (otherwise the current time).
//
//   request_pose(position, orientation, datetime = NOW)
//   request_pose_relative(position_delta, orientation_delta, datetime = NOW)
//   request_pose_velocity(velocity, orientation_change, interval, datetime = NOW)
//   request_pose_velocity_relative(velocity_delta, orientation_change, interval,
//                                  datetime = NOW)
// Each returns True or raises.
#ifndef DULO_BINDINGS_POSER_H
#define DULO_BINDINGS_POSER_H

#include "bindings/definition.h"
#include "core/poser.h"

namespace dulo_python {

class Poser : public Wrapper<dulo_Poser_Remote> {
 public:
  Poser(PyObject *args, PyObject *keywords) : Wrapper(getName(), args, keywords) {}

  static const std::string &getName();
  static const char *qualifiedName() { return "dulo.sender.Poser"; }
  static PyTypeObject &getType();
  static PyMethodDef *getMethods();
};

}  // namespace dulo_python

#endif
