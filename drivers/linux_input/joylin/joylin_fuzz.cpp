// The joystick fuzz entry: arbitrary bytes as js_event records of a
// joystick whose counts come from the entry's mode byte.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "drivers/linux_input/joylin/joylin.h"
#include "emulators/registry.h"

namespace {

// A joystick that is never there: the entry hands the driver its records.
class NoJoystick : public dulo_input::JoystickSystem {
 public:
  int open_joystick(const char *) override {
    errno = ENOENT;
    return -1;
  }
  void close_joystick(int fd) override { close(fd); }
  int query_version(int, int *) override { return -1; }
  int query_axes(int, unsigned char *) override { return -1; }
  int query_buttons(int, unsigned char *) override { return -1; }
  int query_name(int, char *, size_t) override { return -1; }
};

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static NoJoystick none;
  static dulo_Joylin *stick = nullptr;
  if (stick == nullptr) stick = new dulo_Joylin("FuzzJoystick", c, "/nonexistent/js", none);
  stick->channel_count = 1 + mode % 128;
  stick->button_count = 1 + mode;
  stick->device_fd = dup(fd);  // closed by the driver when the input ends
  dulo_emu::fuzz_pump(fd, 4096, [] {
    if (stick->device_fd < 0) return 0;
    stick->mainloop();
    return 1;
  });
  if (stick->device_fd >= 0) close(stick->device_fd);
  stick->device_fd = -1;
}

dulo_emu::FuzzRegistration registration("joylin", feed);

}  // namespace
