// The driver test harness for the Linux input drivers, whose devices are
// not serial lines: the loopback connection, the recording clients,
// run_until and the diagnostics of the serial harness, with a driver built
// from any constructor arguments.
#ifndef DULO_DRIVERS_LINUX_INPUT_INPUT_DRIVER_TEST_H
#define DULO_DRIVERS_LINUX_INPUT_INPUT_DRIVER_TEST_H

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "emulators/serial_driver_test.h"

namespace dulo_test {

template <class Driver>
class InputDriverTest : public DriverHarness {
 protected:
  // Makes the driver on the loopback connection (replacing one made before).
  template <class... Args>
  Driver *make_driver(const char *name, Args &&...args) {
    driver_.reset();
    driver_.reset(new Driver(name, connection(), std::forward<Args>(args)...));
    delete_driver_ = [this] { driver_.reset(); };
    return driver_.get();
  }
  Driver *driver() { return driver_.get(); }
  void driver_pass() override {
    if (driver_ != nullptr) driver_->mainloop();
  }

 private:
  std::unique_ptr<Driver> driver_;
};

// A pipe standing in for a device file: the driver reads `read_end`, the
// test writes records to the other end (kept open, so no end of file until
// close_writer()).
class RecordPipe {
 public:
  RecordPipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end_ = fds[0];
      write_end_ = fds[1];
    }
  }
  ~RecordPipe() {
    if (read_end_ >= 0) close(read_end_);
    close_writer();
  }
  RecordPipe(const RecordPipe &) = delete;
  RecordPipe &operator=(const RecordPipe &) = delete;

  bool ok() const { return read_end_ >= 0; }
  int read_end() const { return read_end_; }
  // A descriptor of its own for a driver that closes what it is given.
  int dup_read_end() const { return fcntl(read_end_, F_DUPFD_CLOEXEC, 0); }
  bool write(const void *bytes, size_t n) {
    return write_end_ >= 0 && ::write(write_end_, bytes, n) == static_cast<ssize_t>(n);
  }
  bool write(const std::string &bytes) { return write(bytes.data(), bytes.size()); }
  void close_writer() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

inline input_event input_record(unsigned type, unsigned code, int value) {
  input_event e{};
  e.type = static_cast<__u16>(type);
  e.code = static_cast<__u16>(code);
  e.value = value;
  return e;
}

}  // namespace dulo_test

#endif
