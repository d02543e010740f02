// The exchanges of the Atmel register board's command library over an open
// descriptor (C-callable). Every function that takes a descriptor refuses
// -1 with 6.
//
// A read (getCmd) writes the address byte and hunts the answer: the address
// byte back (bit 0 then carries bit 7 of the value) and the value byte. A
// write (setCmd) discards what is pending, writes both bytes and waits for
// their echo. One exchange has 150 ms (under the test time scale, never
// less than 20 ms of real time).
#ifndef DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_COMMANDS_H
#define DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_COMMANDS_H

#include <sys/time.h>
#include <termios.h>

#include "drivers/input_boxes/atmel/atmel_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens `path` read-write, raw, 8 data bits, at 38400 Bd when asked for
// 38400 and 9600 otherwise; the previous settings go to *saved. The
// descriptor, or -1 (a non-terminal is closed and refused).
int openPort(const char *path, int baud, struct termios *saved);
// Restores *saved once output has drained, closes; 1.
int closePort(int fd, const struct termios *saved);
// 1 when fd is -1, else 0.
int handle_invalid(int fd);

// Waits until writable within *remaining (which the wait consumes), then
// one write: its result, or -6 on time-out or a failed wait.
int select_write_wrapper(int fd, struct timeval *remaining, const unsigned char *data, int length);
// Waits until readable within *remaining, reads one byte: the byte
// (0 ... 255), the read's result when 0 or negative, or -6.
int select_read_wrapper(int fd, struct timeval *remaining);

// The read exchange: 1 (cmd[0] is the board's address byte, cmd[1] the
// value byte), -7 for a cmd[0] without bit 7, -6 on a failed or late answer.
int getCmd(int fd, unsigned char cmd[2]);
// The write exchange: 1 once both bytes are echoed, -7, -6, or a failed
// write's result.
int setCmd(int fd, unsigned char cmd[2]);
// Reads a register, changes one bit, writes it back: setCmd's result, -11
// for a bad bit or state, -15 when the register stays busy (bit 7 of the
// value byte set) for 10 reads, or getCmd's failure.
int setBitReg(int fd, int reg, int bit, int state);

// A register's value (0 ... 255), or a negative code.
int getRegister(int fd, int reg);
// 1 when the board took and echoed the value, else a negative code (or 6).
int setRegister(int fd, int reg, int value);

#ifdef __cplusplus
}
#endif

#endif
