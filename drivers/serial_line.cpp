/*
 * Opens and closes the line through the foundation's port functions. last_try_ is zero when a
 * reopen may happen at once; a failed open() and fail() both set it to now, which gates reopen()
 * to once per kReopenPause on the deadline clock. Reads are non-blocking record pieces or a timed
 * answer with a real-time floor, and every write goes through the one path that feeds the tap.
 */
#include "drivers/serial_line.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// One second in microseconds, compared with dulo_TimevalDuration of now and the last try.
constexpr uint64_t kReopenPause = 1000000;  // us on the deadline clock
constexpr double kAnswerFloorMs = 20;       // real time an answer is always given

bool is_zero(const timeval &t) { return t.tv_sec == 0 && t.tv_usec == 0; }

}  // namespace

dulo_Serial_Line::dulo_Serial_Line(const char *path, const Settings &settings)
    : path_(path != nullptr ? path : ""), settings_(settings) {}

dulo_Serial_Line::~dulo_Serial_Line() { close(); }

bool dulo_Serial_Line::open() {
  close();
  fd = dulo_open_commport(path_.c_str(), settings_.baud, settings_.bits, settings_.parity,
                          settings_.rtscts);
  owned_ = true;
  // Only a failed open records the time; a successful one keeps the zero that close() left.
  if (fd < 0) last_try_ = dulo_deadline_now();
  return fd >= 0;
}

void dulo_Serial_Line::close() {
  if (fd >= 0 && owned_) dulo_close_commport(fd);
  fd = -1;
  owned_ = true;
  last_try_ = timeval{0, 0};
}

void dulo_Serial_Line::fail() {
  close();
  last_try_ = dulo_deadline_now();
}

bool dulo_Serial_Line::reopen() {
  if (fd >= 0) return true;
  if (!is_zero(last_try_) &&
      dulo_TimevalDuration(dulo_deadline_now(), last_try_) < kReopenPause) {
    return false;
  }
  return open();
}

dulo_Serial_Line::Rest dulo_Serial_Line::read_rest(unsigned char *buffer, int *count,
                                                   int wanted) {
  if (fd < 0) return Rest::kError;
  if (*count >= wanted) return Rest::kComplete;
  const int got = dulo_read_available_characters(fd, buffer + *count,
                                                 static_cast<size_t>(wanted - *count));
  if (got < 0) return Rest::kError;
  *count += got;
  return *count >= wanted ? Rest::kComplete : Rest::kShort;
}

int dulo_Serial_Line::read_answer(unsigned char *buffer, size_t count, double timeout_ms) {
  if (fd < 0) return -1;
  const timeval deadline =
      dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(timeout_ms > 0 ? timeout_ms : 0));
  const auto floor_end = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(static_cast<long>(kAnswerFloorMs * 1000));
  size_t got = 0;
  for (;;) {
    const int n = dulo_read_available_characters(fd, buffer + got, count - got);
    if (n < 0) return -1;
    got += static_cast<size_t>(n);
    if (got >= count) break;
    // Stops only when the scaled deadline has passed and 20 ms of steady-clock time have gone, so
    // a 1 ms time-out still waits about 20 ms.
    if (dulo_TimevalGreater(dulo_deadline_now(), deadline) &&
        std::chrono::steady_clock::now() >= floor_end) {
      break;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  return static_cast<int>(got);
}

void dulo_Serial_Line::flush_input() {
  if (fd < 0) return;
  if (isatty(fd)) {
    dulo_flush_input_buffer(fd);
    return;
  }
  unsigned char sink[256];
  // Reads at most 4096 blocks of 256 bytes, stopping at the first empty read or error.
  for (int i = 0; i < 4096; ++i) {
    const ssize_t n = ::read(fd, sink, sizeof sink);
    if (n <= 0) break;
  }
}

int dulo_Serial_Line::write(const unsigned char *bytes, size_t length) {
  if (fd < 0) return -1;
  const int n = dulo_write_characters(fd, bytes, length);
  if (n > 0 && tap_ != nullptr) tap_->wrote(bytes, static_cast<size_t>(n));
  return n;
}

int dulo_Serial_Line::write(const char *text) {
  return write(reinterpret_cast<const unsigned char *>(text), std::strlen(text));
}

void dulo_Serial_Line::attach(int descriptor, bool owned) {
  close();
  fd = descriptor;
  owned_ = owned;
}

void dulo_Serial_Line::detach() {
  fd = -1;
  owned_ = true;
  last_try_ = timeval{0, 0};
}
