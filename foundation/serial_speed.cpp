/*
 * Sets and reads a port's line speed as an exact number of baud through the kernel's termios2
 * ioctls, TCGETS2 and TCSETS2. dulo_set_any_baud reads the current settings, replaces only the
 * speed fields and writes the whole structure back, so the other settings stay as they were;
 * dulo_get_baud reads the output speed.
 */
#include "foundation/serial_speed.h"

// The kernel's own termios2 and its ioctls; <termios.h> declares a
// different struct termios and must not meet these in one file.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "foundation/diagnostics.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

int dulo_set_any_baud(int comm, long baud) {
  // Only 1 to 0x7fffffff are accepted, so the rate fits the speed_t fields without changing its
  // value.
  if (baud <= 0 || baud > 0x7fffffffL) {
    dulo_diagnostic("dulo_set_any_baud: unsupported baud rate %ld\n", baud);
    return -1;
  }
  struct termios2 tio;
  if (ioctl(comm, TCGETS2, &tio) != 0) {
    dulo_perror("dulo_set_any_baud: cannot read the port's settings");
    return -1;
  }
  // The output speed bits and the input speed bits (the same field shifted by IBSHIFT) are
  // cleared; BOTHER then says the rate is the number in c_ispeed and c_ospeed.
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  if (ioctl(comm, TCSETS2, &tio) != 0) {
    dulo_perror("dulo_set_any_baud: cannot set the speed");
    return -1;
  }
  return 0;
}

long dulo_get_baud(int comm) {
  struct termios2 tio;
  if (ioctl(comm, TCGETS2, &tio) != 0) {
    dulo_perror("dulo_get_baud: cannot read the port's settings");
    return -1;
  }
  return static_cast<long>(tio.c_ospeed);
}
