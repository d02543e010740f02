// The IDEA stepper-motor drive's command language, as pure functions over
// text: the commands the driver sends and the replies it reads. No
// descriptor, clock or device object is touched here.
//
// Commands are ASCII ending in one carriage return; the drive refuses
// commands longer than kMaxCommandLength characters (the CR not counted).
// A reply is a backquote, the command's letter, a value and a CR, then a
// backquote, the same letter, "#" and a CR:
//     "`l640\r`l#\r"      position 640 counts (10.0 position units)
// A reply is complete when it ends with a CR and holds at least two CRs.
// The value is read as a decimal integer (optionally signed) right after the
// letter; what follows it is not examined.
//
// The drive counts position in integers; clients see position units of 64
// counts (kCountsPerUnit).
#ifndef DULO_DRIVERS_INSTRUMENTS_IDEA_IDEA_PROTOCOL_H
#define DULO_DRIVERS_INSTRUMENTS_IDEA_IDEA_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_idea {

const size_t kMaxCommandLength = 126;
const size_t kCommandBufferSize = 192;  // holds any command formatted here
const double kCountsPerUnit = 64.0;
const char kReplyStart = '`';
const int kInputs = 4;     // digital inputs 1-4, reported as buttons 0-3
const int kMoveParams = 11;  // move_param_1 .. move_param_11

// A command and its length, or length -1 when it could not be made.
struct Command {
  char text[kCommandBufferSize] = {};
  int length = -1;
  bool made() const { return length >= 0; }
  // Made and short enough for the drive.
  bool sendable() const { return made() && static_cast<size_t>(length) <= kMaxCommandLength; }
};

// ---- Replies.

// True when `text` (len characters) ends with a CR and holds at least two.
bool reply_complete(const char *text, size_t len);

// True when `text` begins with the backquote, `letter` and a decimal
// integer (optionally signed, within int64) stored in *value. Reads at most
// `len` characters.
bool parse_reply(const char *text, size_t len, char letter, int64_t *value);

// The driver's two polled replies: 1 parsed (stored), 0 not complete yet, -1
// complete but not a reply of this kind.
int parse_position(const char *text, size_t len, double *position);  // "`l<n>": n / 64
int parse_inputs(const char *text, size_t len, int *bits);           // "`:<n>": n & 15

// The answers to the reset's questions must be at least 8 characters and
// end in a CR before they are parsed.
bool answer_shaped(const char *text, size_t len);

// The movement status ("o"): moving while the value begins with 'Y'.
enum class MoveStatus { kMoving, kStopped, kBad };
// kBad for fewer than 8 characters, a last character other than CR, or a
// text not beginning "`o"; else by the third character.
MoveStatus parse_move_status(const char *text, size_t len);

// ---- Commands (the CR is added when sending).

// "O<n>": for output k (1-4) with setting s: nothing when s < 0, else bit
// k+3, and bit k-1 when s != 0.
int output_value(const int settings[kInputs]);
Command output_command(const int settings[kInputs]);

// A limit input number that addresses an input of the drive (1-4); any
// other number (0 or below: none) arms and guards nothing.
inline bool is_limit_input(int input) { return input >= 1 && input <= kInputs; }

// The 12 fields of the interrupt command "i..." before a move from
// `position` to `location`: fields 9-12 are 1; moving up with a high limit
// input h, field h is 2 and field 4+h is 1024; moving down with a low limit
// input l, field l is 2 and field 4+l is 2048. Fields are numbered from 1.
struct InterruptFields {
  int field[12] = {};
};
InterruptFields interrupt_fields(double location, double position, int high_limit_input,
                                 int low_limit_input);
Command interrupt_command(const InterruptFields &f);

// True when a move from `position` to `location` runs into an active limit
// switch: up while the high limit input's button is set, or down while the
// low one's is. `buttons` holds inputs 1-4 as buttons 0-3.
bool move_into_limit(double location, double position, int high_limit_input, int low_limit_input,
                     const int buttons[kInputs]);

// The move "M<counts>,p1,p2*s,...,p9*s,p10,p11": counts is location × 64
// toward zero; only params 2-9 are scaled (each toward zero into an int).
// Not made (length -1) when location × 64 does not fit an int64, or a
// scaled parameter does not fit an int, or either is not finite.
Command move_command(double location, const int params[kMoveParams], double scale);

// "Z<n>" with n = position × 64 toward zero; not made when it does not fit.
Command set_position_command(double position);

// ---- For the emulator and tests: the other side.

// Parses the comma-separated integers after `letter` of a command line
// (CR already stripped): true when exactly `count` fields fit int64.
bool parse_command_fields(const char *text, size_t len, char letter, int64_t *fields, int count);

// The drive's reply to `letter` with `value`: "`<letter><value>\r`<letter>#\r".
std::string reply(char letter, const std::string &value);

}  // namespace dulo_idea

#endif
