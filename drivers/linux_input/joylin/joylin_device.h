// What dulo_Joylin needs from a joystick node (/dev/input/jsN): opening it
// without blocking and the joystick interface's queries, behind an
// interface so that tests can stand in for the device.
#ifndef DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_DEVICE_H
#define DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_DEVICE_H

#include <cstddef>

namespace dulo_input {

class JoystickSystem {
 public:
  virtual ~JoystickSystem() = default;
  // Read-only and non-blocking: a descriptor, or -1 with errno.
  virtual int open_joystick(const char *path) = 0;
  virtual void close_joystick(int fd) = 0;
  // The queries: 0, or -1 leaving the result alone (a FIFO answers none).
  virtual int query_version(int fd, int *version) = 0;
  virtual int query_axes(int fd, unsigned char *axes) = 0;
  virtual int query_buttons(int fd, unsigned char *buttons) = 0;
  // At most `length` bytes of the name; not always terminated.
  virtual int query_name(int fd, char *name, size_t length) = 0;
};

// The kernel's joystick interface: open(2), JSIOCGVERSION, JSIOCGAXES,
// JSIOCGBUTTONS, JSIOCGNAME.
JoystickSystem &kernel_joysticks();

}  // namespace dulo_input

#endif
