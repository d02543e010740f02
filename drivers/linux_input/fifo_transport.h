// A FIFO standing in for a device file of the Linux input layer (an event
// node or a joystick node): the emulator writes whole records into it and
// the driver opens its path and reads them. The emulator keeps the FIFO open
// for reading and writing, so the driver never sees an end of file while the
// emulator lives, and a full FIFO (a driver that does not read) drops
// records whole instead of blocking. Nothing comes back from the driver.
#ifndef DULO_DRIVERS_LINUX_INPUT_FIFO_TRANSPORT_H
#define DULO_DRIVERS_LINUX_INPUT_FIFO_TRANSPORT_H

#include <string>

#include "emulators/transport.h"

namespace dulo_input {

class FifoTransport : public dulo_emu::Transport {
 public:
  // Makes the FIFO `file_name` in a fresh private directory under $TMPDIR
  // (or /tmp); both go when the transport does.
  explicit FifoTransport(const std::string &file_name);
  ~FifoTransport() override;

  bool ok() const override { return fd_ >= 0; }
  const std::string &device_path() const override { return path_; }
  // Writes of up to PIPE_BUF bytes go in whole or not at all.
  bool write(const std::string &bytes) override;
  // The driver writes nothing: waits `timeout_ms` and returns false.
  bool wait_for_bytes(int timeout_ms) override;
  std::string read_available() override { return std::string(); }
  size_t pending_for_driver() const override;
  // Records dropped because the FIFO was full.
  long dropped_writes() const { return dropped_; }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  long dropped_ = 0;
};

}  // namespace dulo_input

#endif
