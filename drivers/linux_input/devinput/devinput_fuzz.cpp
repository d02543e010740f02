// The DevInput fuzz entry: arbitrary bytes as the records of an event node,
// in the mode chosen by the entry's mode byte (0 keyboard of 256 keys, 1
// relative, 2 absolute with a divisor of 1000).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "drivers/linux_input/devinput/devinput.h"
#include "emulators/registry.h"

namespace {

// One node, "fuzz", whose descriptor is set for each input.
class FuzzNodes : public dulo_input::EventNodeSystem {
 public:
  int open_node(const std::string &path) override {
    if (path != dulo_input::event_node_path(0)) {
      errno = ENOENT;
      return -1;
    }
    return dup(STDIN_FILENO);
  }
  int node_name(int, char *name, size_t size) override {
    std::snprintf(name, size, "fuzz");
    return 0;
  }
  void close_node(int fd) override { close(fd); }
};

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static FuzzNodes nodes;
  static dulo_DevInput *made[3] = {};
  const int key = mode % 3;
  static const char *const kTypes[3] = {"keyboard", "relative", "absolute"};
  static const int kNumbers[3] = {256, 0, 1000};
  if (made[key] == nullptr) {
    const std::string name = "Input" + std::to_string(key);
    made[key] = new dulo_DevInput(name.c_str(), c, "fuzz", kTypes[key], kNumbers[key], nodes);
  }
  dulo_DevInput *d = made[key];
  if (d->device_fd >= 0) nodes.close_node(d->device_fd);
  d->device_fd = dup(fd);  // the driver closes its own when the input ends
  dulo_emu::fuzz_pump(fd, 4096, [d] {
    d->get_report();
    d->report_changes();
    return d->pending_events() > 0 ? 1 : 0;
  });
  if (d->device_fd >= 0) nodes.close_node(d->device_fd);
  d->device_fd = -1;
}

dulo_emu::FuzzRegistration registration("devinput", feed);

}  // namespace
