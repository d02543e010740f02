/*
 * Makes a FIFO in a private temporary directory, writes the emulator's frames into it without
 * blocking, and removes the FIFO and the directory in the destructor. Each constructor step that
 * fails prints one line and stops. fd_ then stays -1, so ok() is false and write() refuses
 * everything.
 */
#include "drivers/linux_input/fifo_transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace dulo_input {

FifoTransport::FifoTransport(const std::string &file_name) {
  const char *tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  std::string pattern = base + "/dulo-input-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::fprintf(stderr, "dulo_emulate: cannot make a directory under %s: %s\n", base.c_str(),
                 std::strerror(errno));
    return;
  }
  dir_ = buf.data();
  path_ = dir_ + "/" + file_name;
  if (mkfifo(path_.c_str(), 0600) != 0) {
    std::fprintf(stderr, "dulo_emulate: cannot make the FIFO %s: %s\n", path_.c_str(),
                 std::strerror(errno));
    return;
  }
  // Opening for reading and writing keeps a writer on the FIFO, so the driver never reads end of
  // file. It also avoids the failure a non-blocking write-only open meets when no reader is
  // present.
  fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    std::fprintf(stderr, "dulo_emulate: cannot open the FIFO %s: %s\n", path_.c_str(),
                 std::strerror(errno));
  }
}

FifoTransport::~FifoTransport() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
}

bool FifoTransport::write(const std::string &bytes) {
  if (fd_ < 0) return false;
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  // A short or failed write, including EAGAIN on a full FIFO, counts as one dropped write.
  if (n == static_cast<ssize_t>(bytes.size())) return true;
  ++dropped_;
  return false;
}

bool FifoTransport::wait_for_bytes(int timeout_ms) {
  // Nothing ever comes from the driver, so this only sleeps.
  if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
  return false;
}

size_t FifoTransport::pending_for_driver() const {
  int n = 0;
  // FIONREAD gives the bytes written but not yet read by the driver; any failure counts as 0.
  if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

}  // namespace dulo_input
