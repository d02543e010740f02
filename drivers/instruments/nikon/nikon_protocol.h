// The Nikon microscope focus drive's ASCII protocol, as pure functions over
// text.
//
// Commands end in a carriage return: "rSPR" asks for the focus position,
// "fSMV<n>" moves the focus to n. Replies end in a carriage return and a
// line feed and begin with a letter that says what they are:
//     "aSPR1234\r\n"   the focus is at 1234
//     "nSPR3\r\n"      the position request failed with error 3
//     "qSMVA\r\n"      the move was accepted
//     "oSMV\r\n"       the move is over
//     "nSMV5\r\n"      the move failed with error 5
#ifndef DULO_DRIVERS_INSTRUMENTS_NIKON_NIKON_PROTOCOL_H
#define DULO_DRIVERS_INSTRUMENTS_NIKON_NIKON_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_nikon {

// The characters a reply can begin with: a, n, q, o.
inline bool is_reply_start(char c) {
  return c == 'a' || c == 'n' || c == 'q' || c == 'o';
}

// What a reply is; the numbers are the driver's results for each.
enum class Reply {
  kUnparsed = 0,   // see Problem
  kFocus = 1,      // value: the focus position
  kMoveDone = 2,   // the move is over
  kAccepted = 3,   // the move was accepted
  kError = -1,     // value: the drive's error code
};

// Why a reply was not parsed.
enum class Problem { kNone, kTooShort, kNoCrLf, kUnknown };

struct Parsed {
  Reply reply = Reply::kUnparsed;
  Problem problem = Problem::kNone;
  int64_t value = 0;  // focus position or error code (0 when there is none)
};

// Reads one reply of `len` characters. Shorter than 2 characters: kTooShort;
// not ending in CR LF: kNoCrLf; a focus position without a decimal integer
// (optionally signed, within int64) between "aSPR" and the CR LF, or a text
// that begins with none of the five: kUnknown. An error reply's code is the
// decimal number after its four letters (0 when there is none).
Parsed parse_reply(const char *text, size_t len);

// The name of a drive error code; "unknown error" for codes other than 1-7.
const char *error_name(int64_t code);

// The move command "fSMV<n>\r" for a client's value: n is the value
// truncated toward zero. False when the value is not finite or n does not
// fit 32 bits.
bool move_command(double value, std::string *command);

// The position request, "rSPR\r".
const char kPositionRequest[] = "rSPR\r";

}  // namespace dulo_nikon

#endif
