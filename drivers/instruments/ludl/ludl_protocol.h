// The LUDL MAC6000 stage controller's ASCII commands and replies, as pure
// functions over text.
//
// A command is "can <address> <command> <index> <value>" and a carriage
// return, for example the position query of axis 1: "can 1 84 5 0\r". A
// reply is two words and four integers (address, command, index, value);
// each integer may be decimal, hexadecimal with 0x or octal with a leading
// 0, and the words are kept to 31 characters (a longer word goes on as the
// next one).
#ifndef DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_PROTOCOL_H
#define DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_PROTOCOL_H

#include <cstddef>
#include <string>

namespace dulo_ludl {

const int kWordMax = 31;

// Commands (address, command, index, value).
const unsigned kQuery = 84;     // read: index 5 position, index 63 motion (address 32)
const unsigned kSet = 83;       // write a setting: index 5 the position
const unsigned kMotion = 65;    // start a motion: index 0 a move, index 7 centring
const unsigned kPositionIndex = 5;
const unsigned kMotionStatusIndex = 63;
const unsigned kMotionStatusAddress = 32;
const unsigned kCentreIndex = 7;
const int kCentreSpeed = 100000;
const unsigned kStartupIndex = 241;
// Where centring leaves the axes.
const int kCentre[2] = {694576, 1124201};

std::string command(unsigned address, unsigned command, unsigned index, int value);

struct Reply {
  char word[2][kWordMax + 1] = {};
  int field[4] = {};  // address, command, index, value; those missing are 0
  int fields_read = 0;
};

// Reads a NUL-terminated reply. False when not even the first word is
// there, or when an integer does not fit an int (no value of the
// controller's is that large); the fields read before a field that is not
// an integer are kept.
bool parse_reply(const char *text, Reply *reply);

// Bit `axis` of a motion status value: the axis moves.
inline bool axis_moving(int status, int axis) {
  return axis >= 0 && axis < 31 && ((status >> axis) & 1) != 0;
}

}  // namespace dulo_ludl

#endif
