// Line speeds outside the standard rates of dulo_open_commport: some
// devices switch to a rate of their own (1 228 739 Bd, say) once told to.
// Linux sets any rate through the termios2 interface; the other settings of
// the port stay as they are. Every failure is reported on standard error,
// beginning with the function's name, and returned as -1.
#ifndef DULO_FOUNDATION_SERIAL_SPEED_H
#define DULO_FOUNDATION_SERIAL_SPEED_H

// Sets the input and output speed of the open port `comm` to `baud` (any
// positive rate the driver accepts). 0, or -1.
int dulo_set_any_baud(int comm, long baud);

// The output speed of the open port `comm` in baud, or -1.
long dulo_get_baud(int comm);

#endif
