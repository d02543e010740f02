// Serial ports as plain file descriptors: opened raw, non-blocking and free of
// modem control; reads return what is there now (or poll until a deadline);
// writes go out at once or one byte at a time with a pause.
//
// The functions keep no state and are reentrant; a descriptor is used by one
// thread at a time and is owned by the caller, who closes it with
// dulo_close_commport. Every failure is reported on standard error, beginning
// with the function's name, and returned as -1; nothing retries.
#ifndef DULO_FOUNDATION_SERIAL_PORT_H
#define DULO_FOUNDATION_SERIAL_PORT_H

#include <sys/time.h>
#include <termios.h>

#include <cstddef>

// Parity settings, passed as an integer: 0 none, 1 odd, 2 even.
enum dulo_SER_PARITY : int {
  dulo_SER_PARITY_NONE = 0,
  dulo_SER_PARITY_ODD = 1,
  dulo_SER_PARITY_EVEN = 2,
};

// Opens `path` read-write, without becoming its controlling terminal, in
// non-blocking mode, and configures it: `baud` one of 300, 1200, 2400, 4800,
// 9600, 19200, 38400, 57600, 115200 (input and output); `charsize` 7 or 8
// data bits; one stop bit; the given parity; receiver on, modem status lines
// ignored; RTS/CTS handshake when `hw_handshake`; no input or output
// processing, no echo or signals; a read with nothing waiting returns 0 at
// once. Returns the descriptor, or -1 with nothing left open.
int dulo_open_commport(const char *path, long baud, int charsize = 8,
                       dulo_SER_PARITY parity = dulo_SER_PARITY_NONE, bool hw_handshake = false);

// The settings dulo_open_commport applies, made from the port's current
// ones in `tio` (speed, flags and control characters as described there; the
// RTS/CTS handshake is cleared unless asked for). False, after the same
// message as dulo_open_commport, when an argument is not supported.
bool dulo_commport_settings(long baud, int charsize, dulo_SER_PARITY parity, bool hw_handshake,
                            termios *tio);

// The result of close().
int dulo_close_commport(int comm);

// Raise or lower the RTS line. 0 on success, -1 (with a message) when the
// device has no modem control lines or refuses.
int dulo_set_rts(int comm);
int dulo_clear_rts(int comm);

// Discard bytes received and not yet read / written and not yet sent, and
// wait until everything written has been sent. Each returns the result of
// tcflush or tcdrain.
int dulo_flush_input_buffer(int comm);
int dulo_flush_output_buffer(int comm);
int dulo_drain_output_buffer(int comm);

// Reads what is waiting now, up to `count` bytes, without blocking. Returns
// the number read (0 when nothing waits, or when a signal interrupted the
// read before any byte came), or -1 on a read error. At most INT_MAX bytes
// are read in one call.
int dulo_read_available_characters(int comm, unsigned char *buffer, size_t count);

// Polls the port (busily, without sleeping) until `count` bytes are in or the
// time-out has passed on the deadline clock (dulo_deadline_now). Returns the
// number read: `count` as soon as the last byte comes, else what had come by
// the deadline. At least one read is always made, so a zero time-out still
// returns whatever waits. A null time-out waits for all `count` bytes without
// limit. -1 on a read error (bytes already read stay in the buffer).
int dulo_read_available_characters(int comm, unsigned char *buffer, size_t count,
                                   const timeval *timeout);

// One write() of `length` bytes; its result (a short count is not retried).
int dulo_write_characters(int comm, const unsigned char *buffer, size_t length);

// Writes one byte at a time, sleeping `delay_ms` (dulo_SleepMsecs) before
// each. Returns `length`, or -1 as soon as one byte is not written. A length
// of 0 returns 0 at once.
int dulo_write_slowly(int comm, const unsigned char *buffer, size_t length, int delay_ms);

#endif
