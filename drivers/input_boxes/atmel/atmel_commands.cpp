/*
 * Carries out the board's serial exchanges on a raw POSIX terminal descriptor. openPort and
 * closePort set and later restore the terminal settings. The wrappers wait with poll against a
 * shared time budget before a single write or a one-byte read, and getCmd and setCmd build the
 * read and write exchanges on top of them. Each exchange takes one budget from exchange_budget,
 * and every wait inside it draws that budget down, so a reply that trickles in still fails once
 * the budget is spent. The register helpers turn a register number into its address byte and map
 * the exchange results to values or negative codes.
 */
#include "drivers/input_boxes/atmel/atmel_commands.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/answer_wait.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"

namespace {

constexpr double kExchangeMs = 150;

timeval exchange_budget() {
  // The scaled milliseconds are split into seconds and microseconds. For example, 150 gives {0,
  // 150000} and 1500 gives {1, 500000}.
  const double ms = dulo_answer_real_msecs(kExchangeMs);
  timeval t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_usec = static_cast<suseconds_t>((ms - t.tv_sec * 1000.0) * 1000);
  return t;
}

// Waits for `events` within *remaining, consuming what it waited. 1 ready,
// 0 time-out, -1 error.
int wait_for(int fd, short events, timeval *remaining) {
  // Microseconds below a whole millisecond are dropped from the poll timeout, so a remainder under
  // 1 ms polls without waiting.
  const long ms = remaining->tv_sec * 1000L + remaining->tv_usec / 1000;
  timeval start;
  gettimeofday(&start, nullptr);
  pollfd p = {fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms > 0 ? static_cast<int>(ms) : 0);
  } while (r < 0 && errno == EINTR);
  timeval now;
  gettimeofday(&now, nullptr);
  // The time actually spent is subtracted, clamped at zero, so consecutive waits share one budget.
  // For example, 150000 us left minus 40 ms spent leaves 110000 us.
  long used = (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec);
  long left = remaining->tv_sec * 1000000L + remaining->tv_usec - used;
  if (left < 0) left = 0;
  remaining->tv_sec = left / 1000000;
  remaining->tv_usec = left % 1000000;
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

// Discards what the terminal holds in both directions. (On a descriptor
// that is not a terminal nothing is discarded.)
void discard_pending(int fd) { tcflush(fd, TCIOFLUSH); }

speed_t speed_for(int baud) { return baud == 38400 ? B38400 : B9600; }

}  // namespace

extern "C" {

int handle_invalid(int fd) { return fd == -1 ? 1 : 0; }

int openPort(const char *path, int baud, struct termios *saved) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  // A descriptor that is not a terminal has no settings to save or restore, so it is closed and
  // refused.
  if (!isatty(fd) || tcgetattr(fd, saved) != 0) {
    ::close(fd);
    return -1;
  }
  termios t;
  // Starting from zero clears echo, canonical input and output processing. VMIN 1 with VTIME 0
  // makes a read wait for one byte, but the callers poll first.
  std::memset(&t, 0, sizeof t);
  t.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed_for(baud));
  cfsetospeed(&t, speed_for(baud));
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int closePort(int fd, const struct termios *saved) {
  if (handle_invalid(fd)) return 6;
  tcsetattr(fd, TCSADRAIN, saved);
  ::close(fd);
  return 1;
}

int select_write_wrapper(int fd, struct timeval *remaining, const unsigned char *data, int length) {
  if (handle_invalid(fd)) return 6;
  const int w = wait_for(fd, POLLOUT, remaining);
  if (w == 0) {
    dulo_diagnostic("dulo_atmellib::select_write_wrapper: timed out in wrapper\n");
    return -6;
  }
  if (w < 0) {
    dulo_diagnostic(
        "dulo_atmellib::select_write_wrapper::error during waiting for writing permission: %s "
        "(%i)\n",
        std::strerror(errno), errno);
    return -6;
  }
  // A short write's count is returned as it is, and callers compare it with the length.
  return static_cast<int>(::write(fd, data, static_cast<size_t>(length)));
}

int select_read_wrapper(int fd, struct timeval *remaining) {
  if (handle_invalid(fd)) return 6;
  const int w = wait_for(fd, POLLIN, remaining);
  if (w == 0) {
    dulo_diagnostic("dulo_atmellib::select_read_wrapper: select timed out\n");
    return -6;
  }
  if (w < 0) {
    dulo_diagnostic("select_read_wrapper:: error during select: %s (%i)\n", std::strerror(errno),
                    errno);
    return -6;
  }
  unsigned char b = 0;
  const ssize_t r = ::read(fd, &b, 1);
  // A read result of 0 or below passes through unchanged; a byte that was read comes back as 0 ...
  // 255.
  if (r <= 0) return static_cast<int>(r);
  return b;
}

int getCmd(int fd, unsigned char cmd[2]) {
  if (handle_invalid(fd)) return 6;
  // Address bytes have bit 7 set; anything else is refused before the line is touched.
  if ((cmd[0] & 0x80) == 0) return -7;
  // Stale bytes would be taken for the answer, so both queues are emptied before the address goes
  // out.
  discard_pending(fd);
  timeval budget = exchange_budget();
  const int w = select_write_wrapper(fd, &budget, cmd, 1);
  if (w != 1) {
    dulo_diagnostic("\n dulo_atmellib::getCmd: Error while writing down. error=%i\n", w);
    return w;
  }
  for (;;) {
    const int b = select_read_wrapper(fd, &budget);
    if (b < 0) {
      dulo_diagnostic(
          "dulo_atmellib::getCmd:                       Error select_read_wrapper for first byte: "
          "%i\n",
          b);
      return -6;
    }
    // A 0 with no budget left ends the hunt. Other bytes that do not match are skipped while time
    // remains.
    if (b == 0 && budget.tv_sec == 0 && budget.tv_usec == 0) return -6;
    // The board echoes the address with bit 0 possibly flipped to carry bit 7 of the value. For
    // example, 0x84 may come back as 0x85, and that echo replaces cmd[0].
    if (b == cmd[0] || b == (cmd[0] ^ 1)) {
      cmd[0] = static_cast<unsigned char>(b);
      break;
    }
  }
  const int v = select_read_wrapper(fd, &budget);
  // The value byte must lie in 0 ... 128, because bit 7 of the value travels in the address byte.
  if (v < 0 || v > 128) {
    dulo_diagnostic("dulo_atmellib::getCmd: Error reading second byte: %i\n\n", v);
    return -6;
  }
  cmd[1] = static_cast<unsigned char>(v);
  return 1;
}

int setCmd(int fd, unsigned char cmd[2]) {
  if (handle_invalid(fd)) return 6;
  if ((cmd[0] & 0x80) == 0) return -7;
  // Before the write: discarding after it could throw away the echo.
  discard_pending(fd);
  timeval budget = exchange_budget();
  const int w = select_write_wrapper(fd, &budget, cmd, 2);
  if (w != 2) {
    dulo_diagnostic("\n dulo_atmellib::setCmd: Error while writing down. error=%i\n", w);
    return w < 0 ? w : -6;
  }
  for (;;) {
    const int b = select_read_wrapper(fd, &budget);
    if (b < 0) {
      dulo_diagnostic("dulo_atmellib::setCmd: Error select_read_wrapper for first byte: %i\n", b);
      return -6;
    }
    // Bytes before the echoed address are skipped until the budget runs out.
    if (b == cmd[0]) break;
    if (budget.tv_sec == 0 && budget.tv_usec == 0) return -6;
  }
  const int v = select_read_wrapper(fd, &budget);
  // The echoed value byte must match the byte that was sent exactly.
  if (v != cmd[1]) {
    std::printf("dulo_atmellib::setCmd: Error select_read_wrapper for second byte: %i\n", v);
    return -6;
  }
  return 1;
}

int setBitReg(int fd, int reg, int bit, int state) {
  if (handle_invalid(fd)) return 6;
  if (state >= 2) return -11;
  unsigned char cmd[2];
  // A reg that already has bit 7 set is used as the address byte. Otherwise the address is 0x80 +
  // 2 * reg; for example, reg 3 gives 0x86.
  cmd[0] = static_cast<unsigned char>((reg & 0x80) ? reg : 0x80 + 2 * reg);
  cmd[1] = 0;
  int tries = 0;
  do {
    // Bit 0 is cleared before each read because getCmd may have left the flipped address in
    // cmd[0].
    const unsigned char address = static_cast<unsigned char>(cmd[0] & 0xFE);
    cmd[0] = address;
    const int r = getCmd(fd, cmd);
    if (r != 1) return r;
  } while ((cmd[1] & 0x80) != 0 && ++tries < 10);
  if ((cmd[1] & 0x80) != 0) return -15;
  if (bit > 7) return -11;
  const int r = setBitCmd(cmd, bit, state);
  if (r != 1) return r;
  return setCmd(fd, cmd);
}

int getRegister(int fd, int reg) {
  if (handle_invalid(fd)) return 6;
  if (register_invalid(reg) != 1) return -1;
  unsigned char cmd[2] = {static_cast<unsigned char>(getAddress(reg) & 0xFF), 0};
  const int r = getCmd(fd, cmd);
  // A positive failure code from getCmd is negated, so callers see it as negative.
  if (r != 1) return r > 0 ? -r : r;
  // Bit 0 of the returned address supplies bit 7 of the value. For example, address 0x85 with
  // value 0x12 gives 0x92, which is 146.
  return ((cmd[0] & 1) << 7) | cmd[1];
}

int setRegister(int fd, int reg, int value) {
  if (handle_invalid(fd)) return 6;
  // The register number and the 0 ... 255 value are checked before anything is written to the
  // line.
  if (register_invalid(reg) != 1 || value < 0 || value > 255) return -1;
  unsigned char cmd[2] = {static_cast<unsigned char>(getAddress(reg) & 0xFF), 0};
  setValue(cmd, value);
  return setCmd(fd, cmd);
}

}  // extern "C"
