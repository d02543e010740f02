/*
 * Pure bit arithmetic for the board's two-byte register commands, plus two small helpers; none of
 * it touches a descriptor.
 */
#include "drivers/input_boxes/atmel/atmel_protocol.h"

#include <cstdio>

extern "C" {

int register_invalid(int reg) { return (reg & 0xFF) < ATMEL_REGISTERS ? 1 : -1; }

// Register 5 gives 0x80 + 10 = 0x8A; 0x105 keeps its 0x100 and gives 0x18A.
int getAddress(int reg) { return (reg & ~0xFF) | ((0x80 + 2 * reg) & 0xFF); }

int setValue(unsigned char cmd[2], int value) {
  cmd[0] = static_cast<unsigned char>((cmd[0] & 0xFE) | ((value >> 7) & 1));
  cmd[1] = static_cast<unsigned char>(value & 0x7F);
  return cmd[0];
}

int setBitCmd(unsigned char cmd[2], int bit, int state) {
  if (bit >= 8 || bit < 0 || state >= 2 || state < 0) return -11;
  if (bit == 7) {
    cmd[0] = static_cast<unsigned char>(state ? (cmd[0] | 1) : (cmd[0] & 0xFE));
  } else {
    cmd[1] = static_cast<unsigned char>(state ? (cmd[1] | (1 << bit)) : (cmd[1] & ~(1 << bit)));
  }
  return 1;
}

// Shifts outside 0 ... 30 would overflow an int or be negative, so they give 0 instead.
int PowToTwo(int n) { return n >= 0 && n < 31 ? 1 << n : 0; }

int outBit(unsigned char byte) {
  for (int i = 7; i >= 0; --i) std::putchar((byte >> i) & 1 ? '1' : '0');
  std::putchar('\n');
  return 0;
}

}  // extern "C"
