/*
 * Opens and drives a POSIX serial device. dulo_open_commport opens the path non-blocking, reads
 * the current termios, rewrites it with dulo_commport_settings and applies it at once; if any step
 * fails it closes the descriptor and returns -1. The settings give raw I/O with VMIN and VTIME at
 * 0, so a read returns at once with whatever is waiting. The two read functions build on this: one
 * takes what is already buffered, and the other repeats that until the count is met or a deadline
 * passes. The rest wrap ioctl, tcflush, tcdrain and write on the returned descriptor.
 */
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Only these nine rates are accepted; any other rate leaves *out unset and returns false.
bool baud_constant(long baud, speed_t *out) {
  switch (baud) {
    case 300: *out = B300; return true;
    case 1200: *out = B1200; return true;
    case 2400: *out = B2400; return true;
    case 4800: *out = B4800; return true;
    case 9600: *out = B9600; return true;
    case 19200: *out = B19200; return true;
    case 38400: *out = B38400; return true;
    case 57600: *out = B57600; return true;
    case 115200: *out = B115200; return true;
    default: return false;
  }
}

// Reads the modem control bits, sets or clears RTS and writes them back.
int change_rts(int comm, bool raise, const char *get_failed, const char *set_failed) {
  // Read-modify-write keeps the other modem bits as they were; if either ioctl fails, its message
  // is printed and -1 is returned.
  int bits = 0;
  if (ioctl(comm, TIOCMGET, &bits) != 0) {
    dulo_perror(get_failed);
    return -1;
  }
  if (raise) {
    bits |= TIOCM_RTS;
  } else {
    bits &= ~TIOCM_RTS;
  }
  if (ioctl(comm, TIOCMSET, &bits) != 0) {
    dulo_perror(set_failed);
    return -1;
  }
  return 0;
}

}  // namespace

bool dulo_commport_settings(long baud, int charsize, dulo_SER_PARITY parity, bool hw_handshake,
                            termios *tio) {
  speed_t speed;
  if (!baud_constant(baud, &speed)) {
    dulo_diagnostic("dulo_open_commport: unknown baud rate %ld\n", baud);
    return false;
  }
  // Both directions get the same rate; if a later check fails, tio has already been partly
  // changed.
  cfsetispeed(tio, speed);
  cfsetospeed(tio, speed);

  // Assigning replaces all input, output and local flags: breaks and parity-error bytes are
  // dropped, with no CR/NL translation, no software flow control, no output processing, and no
  // canonical mode, echo or signal characters.
  tio->c_iflag = IGNBRK | IGNPAR;
  tio->c_oflag = 0;
  tio->c_lflag = 0;

  // The size bits must be cleared first, or OR-ing CS7 would combine with a previous size setting.
  tio->c_cflag &= ~CSIZE;
  if (charsize == 7) {
    tio->c_cflag |= CS7;
  } else if (charsize == 8) {
    tio->c_cflag |= CS8;
  } else {
    dulo_diagnostic("dulo_open_commport: unknown character size (charsize = %d)\n", charsize);
    return false;
  }
  // One stop bit.
  tio->c_cflag &= ~CSTOPB;

  // Switching on the int value lets a value outside the enum reach the default branch.
  switch (static_cast<int>(parity)) {
    case dulo_SER_PARITY_NONE:
      tio->c_cflag &= ~PARENB;
      break;
    case dulo_SER_PARITY_ODD:
      tio->c_cflag |= PARENB | PARODD;
      break;
    case dulo_SER_PARITY_EVEN:
      tio->c_cflag |= PARENB;
      tio->c_cflag &= ~PARODD;
      break;
    default:
      dulo_diagnostic("dulo_open_commport: unsupported parity setting (only none, odd and even)\n");
      return false;
  }

  // CREAD enables the receiver; CLOCAL ignores modem status lines such as carrier detect.
  tio->c_cflag |= CREAD | CLOCAL;
  // A handshake left on by an earlier user would stall a device that has
  // no CTS line, so it is cleared unless asked for.
  if (hw_handshake) {
    tio->c_cflag |= CRTSCTS;
  } else {
    tio->c_cflag &= ~CRTSCTS;
  }

  // With VMIN and VTIME both 0, read returns at once with whatever is buffered, or 0 if nothing
  // is.
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
  return true;
}

int dulo_open_commport(const char *path, long baud, int charsize, dulo_SER_PARITY parity,
                       bool hw_handshake) {
  // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK keeps open from
  // waiting for carrier and stays set, so reads and writes do not block.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    dulo_perror("dulo_open_commport: cannot open serial port");
    return -1;
  }
  termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    dulo_perror("dulo_open_commport: tcgetattr failed");
    close(fd);
    return -1;
  }
  if (!dulo_commport_settings(baud, charsize, parity, hw_handshake, &tio)) {
    close(fd);
    return -1;
  }
  // TCSANOW applies the settings at once, without waiting for pending output.
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    dulo_perror("dulo_open_commport: tcsetattr failed");
    close(fd);
    return -1;
  }
  return fd;
}

int dulo_close_commport(int comm) { return close(comm); }

int dulo_set_rts(int comm) {
  return change_rts(comm, true, "dulo_set_rts: Failed to get modem status bits",
                    "dulo_set_rts: Failed to set modem status bits");
}

int dulo_clear_rts(int comm) {
  return change_rts(comm, false, "dulo_clear_rts: Failed to get modem status bits",
                    "dulo_clear_rts: Failed to set modem status bits");
}

int dulo_flush_input_buffer(int comm) { return tcflush(comm, TCIFLUSH); }

int dulo_flush_output_buffer(int comm) { return tcflush(comm, TCOFLUSH); }

int dulo_drain_output_buffer(int comm) { return tcdrain(comm); }

// Reads until count bytes arrive, read returns 0, or the read would block; returns the number of
// bytes read, or -1 on any other error, discarding bytes already read.
int dulo_read_available_characters(int comm, unsigned char *buffer, size_t count) {
  // The count is reported as an int, so one call reads at most INT_MAX bytes.
  int remaining = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  unsigned char *where = buffer;
  while (remaining > 0) {
    const ssize_t got = read(comm, where, static_cast<size_t>(remaining));
    if (got < 0) {
      // A signal, or nothing waiting on a descriptor without terminal
      // settings (a pipe or socket): what was read so far is the answer.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) break;
      dulo_perror("dulo_read_available_characters: cannot read from serial port");
      dulo_diagnostic("buffer = %p, %d\n", static_cast<void *>(where), remaining);
      return -1;
    }
    // 0 means nothing is buffered under these settings, or end of file.
    if (got == 0) break;
    where += got;
    remaining -= static_cast<int>(got);
  }
  return static_cast<int>(where - buffer);
}

int dulo_read_available_characters(int comm, unsigned char *buffer, size_t count,
                                   const timeval *timeout) {
  // Capped at INT_MAX so that the total fits the int result.
  const size_t wanted = count > static_cast<size_t>(INT_MAX) ? INT_MAX : count;
  timeval deadline{};
  if (timeout != nullptr) {
    // The deadline is computed once, as an absolute time.
    deadline = dulo_TimevalSum(dulo_deadline_now(), dulo_TimevalNormalize(*timeout));
  }
  size_t total = 0;
  for (;;) {
    // With a null timeout this repeats, with no pause between calls, until all wanted bytes
    // arrive; the deadline is checked after each read, so even a zero timeout reads once.
    const int got = dulo_read_available_characters(comm, buffer + total, wanted - total);
    // A failed read discards the bytes already gathered.
    if (got < 0) return -1;
    total += static_cast<size_t>(got);
    if (total == wanted) return static_cast<int>(total);
    if (timeout != nullptr && dulo_TimevalGreater(dulo_deadline_now(), deadline)) {
      return static_cast<int>(total);
    }
  }
}

int dulo_write_characters(int comm, const unsigned char *buffer, size_t length) {
  // A single write call: on the non-blocking descriptor it may accept fewer bytes than asked, or
  // return -1, and its count is returned as it is.
  const size_t n = length > static_cast<size_t>(INT_MAX) ? INT_MAX : length;
  return static_cast<int>(write(comm, buffer, n));
}

int dulo_write_slowly(int comm, const unsigned char *buffer, size_t length, int delay_ms) {
  for (size_t i = 0; i < length; ++i) {
    // Sleeps before every byte, the first included, so n bytes take at least n·delay_ms; a failed
    // or short write returns -1 after the earlier bytes have gone out.
    dulo_SleepMsecs(delay_ms);
    if (write(comm, buffer + i, 1) != 1) return -1;
  }
  return static_cast<int>(length);
}
