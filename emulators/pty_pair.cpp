/*
 * Runs a Linux pseudo-terminal as the device end of a serial link. The constructor opens the
 * master, unlocks and opens the slave, makes the slave raw and the master non-blocking. Writes and
 * reads on the master loop over non-blocking system calls. When the kernel has no room or nothing
 * to give, they wait in poll until an absolute deadline on the monotonic clock, and retry after
 * signals. pending_for_driver looks from the slave's side instead and counts what the driver could
 * read.
 */
#include "emulators/pty_pair.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/time_value.h"

namespace dulo_test {

namespace {

// One deadline covers a whole write() call, because it is set once on entry, so 5000 ms bounds the
// call and not each wait.
constexpr int kWriteTimeout = 5000;  // ms of real time for a full input queue

void report(const char *what) {
  // perror appends ": " and the text for the current errno, so each failure comes out as one line
  // that starts with "PtyPair: " and the step's name.
  std::fprintf(stderr, "PtyPair: ");
  std::perror(what);
}

// Milliseconds on the monotonic clock, for real-time limits.
long long monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 12 s and 345678901 ns give 12345 ms; the nanoseconds are truncated.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` on `fd` until `deadline` (monotonic ms); true when ready.
bool wait_ready(int fd, short events, long long deadline) {
  for (;;) {
    // The remaining time is recomputed on each pass, so a retry after EINTR keeps the original
    // deadline; once the deadline has passed, poll is still asked once with a zero timeout.
    const long long left = deadline - monotonic_ms();
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    // The fd is ready only if one of the asked-for events is set; a wake-up that reports only an
    // error or hang-up counts as not ready.
    if (n > 0) return (p.revents & events) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

PtyPair::PtyPair() {
  // O_NOCTTY keeps the terminal from becoming the process's controlling terminal.
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    report("posix_openpt");
    return;
  }
  const char *name = nullptr;
  // grantpt and unlockpt must succeed before the slave can be opened; ptsname gives its path,
  // which is copied at once.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || (name = ptsname(master_)) == nullptr) {
    report("grantpt/unlockpt/ptsname");
    close(master_);
    master_ = -1;
    return;
  }
  slave_path_ = name;
  // This descriptor stays open until destruction, and it is what keeps master reads from failing
  // with EIO while a driver has its port closed.
  slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave_ < 0) {
    report("open slave");
    close(master_);
    master_ = -1;
    return;
  }
  termios tio;
  if (tcgetattr(slave_, &tio) == 0) {
    cfmakeraw(&tio);
    // VMIN and VTIME of 0 make a read on the slave return at once with whatever is there, even
    // nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // A failure here or in tcgetattr is only reported; ok() stays true.
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) report("tcsetattr");
  } else {
    report("tcgetattr");
  }
  const int flags = fcntl(master_, F_GETFL);
  // The loops below depend on a non-blocking master, so that an empty or full queue shows as
  // EAGAIN and they can poll against a deadline.
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) report("fcntl");
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool PtyPair::write(const void *data, size_t length) {
  if (master_ < 0) return false;
  const auto *p = static_cast<const unsigned char *>(data);
  const long long deadline = monotonic_ms() + kWriteTimeout;
  size_t done = 0;
  while (done < length) {
    // A partial write advances done by what went out, and the rest is retried.
    const ssize_t n = ::write(master_, p + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      report("write");
      return false;
    }
    // A zero return or EAGAIN means there is no room, so this waits for the driver to read, up to
    // the call's deadline.
    if (!wait_ready(master_, POLLOUT, deadline)) {
      std::fprintf(stderr, "PtyPair: write timed out with %zu of %zu bytes sent\n", done, length);
      return false;
    }
  }
  return true;
}

bool PtyPair::write(const std::string &bytes) { return write(bytes.data(), bytes.size()); }

bool PtyPair::write_chunked(const std::string &bytes, size_t chunk_size, double pause_ms) {
  if (chunk_size == 0) return write(bytes);
  for (size_t at = 0; at < bytes.size(); at += chunk_size) {
    // A pause comes before every piece but the first: "abcdefg" in pieces of 3 writes abc, def and
    // g with two pauses, and each piece gets its own 5 s write limit.
    if (at > 0) dulo_SleepMsecs(pause_ms);
    const size_t n = bytes.size() - at < chunk_size ? bytes.size() - at : chunk_size;
    if (!write(bytes.data() + at, n)) return false;
  }
  return true;
}

std::string PtyPair::read_available() {
  std::string out;
  if (master_ < 0) return out;
  char buf[4096];
  for (;;) {
    // Reads until the master reports EAGAIN, so one call gathers everything buffered, in pieces of
    // up to 4096 bytes.
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Other errors are reported, and what was read before them is still returned.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) report("read");
    return out;
  }
}

std::string PtyPair::read_until(size_t count, int timeout_ms) {
  std::string out;
  if (master_ < 0) return out;
  const long long deadline = monotonic_ms() + timeout_ms;
  char buf[4096];
  while (out.size() < count) {
    // Never asks for more than is still wanted, so bytes beyond count stay in the kernel for the
    // next read.
    const size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
    const ssize_t n = ::read(master_, buf, want);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      report("read");
      break;
    }
    // Nothing has arrived yet, so this waits until the deadline set at entry, then gives up with
    // what came.
    if (!wait_ready(master_, POLLIN, deadline)) break;
  }
  return out;
}

bool PtyPair::wait_for_bytes(int timeout_ms) {
  return master_ >= 0 && wait_ready(master_, POLLIN, monotonic_ms() + timeout_ms);
}

size_t PtyPair::drain() { return read_available().size(); }

size_t PtyPair::pending_for_driver() const {
  if (slave_ < 0) return 0;
  // A poll of the slave finishes the kernel's hand-over of bytes in flight,
  // but only while nothing is there to read yet: bytes written after others
  // may still be on their way. The count must hold still for three checks a
  // millisecond apart (a busy machine runs the hand-over late), within 100 ms.
  auto count_now = [this] {
    pollfd p{slave_, POLLIN, 0};
    poll(&p, 1, 0);
    int n = 0;
    // A failing ioctl counts as nothing waiting.
    return ioctl(slave_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : size_t{0};
  };
  size_t count = count_now();
  int still = 0;
  // At most 100 waits of about 1 ms each, stopping after three equal readings in a row. Example:
  // readings 0, 5, 5, 5, 5 start the run at the first 5 and return 5 after the next three.
  for (int i = 0; i < 100 && still < 3; ++i) {
    poll(nullptr, 0, 1);
    const size_t again = count_now();
    still = again == count ? still + 1 : 0;
    count = again;
  }
  return count;
}

}  // namespace dulo_test
