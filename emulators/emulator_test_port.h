// For emulator tests: the driver's end of an emulated device, opened as a
// driver opens its serial port.
#ifndef DULO_EMULATORS_EMULATOR_TEST_PORT_H
#define DULO_EMULATORS_EMULATOR_TEST_PORT_H

#include <sys/time.h>

#include <string>

#include "foundation/serial_port.h"

namespace dulo_emu {

class TestPort {
 public:
  explicit TestPort(const std::string &path) : fd_(dulo_open_commport(path.c_str(), 115200)) {}
  ~TestPort() {
    if (fd_ >= 0) dulo_close_commport(fd_);
  }
  TestPort(const TestPort &) = delete;
  TestPort &operator=(const TestPort &) = delete;

  bool ok() const { return fd_ >= 0; }
  bool write(const std::string &bytes) {
    return dulo_write_characters(fd_, reinterpret_cast<const unsigned char *>(bytes.data()),
                                 bytes.size()) == static_cast<int>(bytes.size());
  }
  // Up to `count` bytes, waiting at most `timeout_ms`.
  std::string read(size_t count, int timeout_ms = 1000) {
    std::string out(count, '\0');
    const timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const int n = dulo_read_available_characters(
        fd_, reinterpret_cast<unsigned char *>(&out[0]), count, &timeout);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  // Everything that arrives within `timeout_ms` (at most 64 KiB).
  std::string read_for(int timeout_ms) { return read(64 * 1024, timeout_ms); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace dulo_emu

#endif
