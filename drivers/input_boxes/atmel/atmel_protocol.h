// The command bytes of the Atmel register board: every register access is
// an address byte (bit 7 set, 0x80 + 2·register for registers 0 ... 63,
// bit 0 carrying bit 7 of the value) and a value byte (bits 0 ... 6).
// These are the pure part of the board's C-callable command library;
// atmel_commands.h has the exchanges over a descriptor.
#ifndef DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_PROTOCOL_H

#ifdef __cplusplus
extern "C" {
#endif

#define ATMEL_REGISTERS 64

// 1 when the low byte of `reg` is below 64, else -1.
int register_invalid(int reg);
// `reg` with its low byte replaced by 0x80 + 2·reg (mod 256).
int getAddress(int reg);
// Puts bit 7 of `value` into bit 0 of cmd[0] and bits 0 ... 6 into cmd[1];
// returns cmd[0].
int setValue(unsigned char cmd[2], int value);
// Sets (state 1) or clears (state 0) one bit of the value in `cmd`: bit 7
// is bit 0 of cmd[0], bits 0 ... 6 are in cmd[1]. -11 for bit >= 8 or
// state >= 2, else 1.
int setBitCmd(unsigned char cmd[2], int bit, int state);
// 2 to the power n.
int PowToTwo(int n);
// Prints the 8 bits of `byte`, most significant first, and a line end.
int outBit(unsigned char byte);

#ifdef __cplusplus
}
#endif

#endif
