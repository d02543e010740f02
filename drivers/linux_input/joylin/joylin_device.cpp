/*
 * Implements JoystickSystem with the kernel's calls: a read-only, non-blocking open and one ioctl
 * for each query, with any negative ioctl result turned into -1.
 */
#include "drivers/linux_input/joylin/joylin_device.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace dulo_input {

namespace {

class KernelJoysticks : public JoystickSystem {
 public:
  int open_joystick(const char *path) override {
    return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  void close_joystick(int fd) override { close(fd); }
  int query_version(int fd, int *version) override {
    return ioctl(fd, JSIOCGVERSION, version) < 0 ? -1 : 0;
  }
  int query_axes(int fd, unsigned char *axes) override {
    return ioctl(fd, JSIOCGAXES, axes) < 0 ? -1 : 0;
  }
  int query_buttons(int fd, unsigned char *buttons) override {
    return ioctl(fd, JSIOCGBUTTONS, buttons) < 0 ? -1 : 0;
  }
  int query_name(int fd, char *name, size_t length) override {
    // JSIOCGNAME carries the buffer length in its request code, so the kernel writes at most
    // `length` bytes.
    return ioctl(fd, JSIOCGNAME(length), name) < 0 ? -1 : 0;
  }
};

}  // namespace

// A single static instance, holding no state, serves every driver built on the kernel interface.
JoystickSystem &kernel_joysticks() {
  static KernelJoysticks joysticks;
  return joysticks;
}

}  // namespace dulo_input
