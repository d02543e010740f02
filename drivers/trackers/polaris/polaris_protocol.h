// The text protocol of the NDI Polaris optical tracker: the commands the
// driver sends (each followed by a carriage return), tool definition (".rom")
// files as the hexadecimal blocks "PVWR" writes, and the "TX" reply.
// Pure functions: no descriptors, clocks or logging.
//
// TX reply, as the device sends it for the enabled port handles in handle
// order (the reply's CR removed):
//   0..1   the number of handles (not used)
//   then one block per handle, each ending with a line feed:
//     "MISSING" ...                     the tool is not visible
//     q0 q1 q2 q3                       4 fields of 6 characters: sign and
//                                       digits, the quaternion (w, x, y, z)
//                                       times 10 000
//     x y z                             3 fields of 7: position in
//                                       hundredths of a millimetre
//     ... up to the line feed           error, status, frame (not used)
//   then the system status.
#ifndef DULO_DRIVERS_TRACKERS_POLARIS_POLARIS_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_POLARIS_POLARIS_PROTOCOL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dulo_polaris {

constexpr size_t kMaxRomBytes = 1024;   // the largest tool definition file
constexpr size_t kRomBlockBytes = 64;   // bytes written by one PVWR
constexpr size_t kReplyLength = 300;    // the reply buffer, its NUL included
constexpr long kHighBaud = 1228739;     // the line speed after "COMM 70000"

// Commands (the driver adds the CR).
extern const char kComm[];         // "COMM 70000"
extern const char kInit[];         // "INIT "
extern const char kIrate[];        // "IRATE 0"
extern const char kPhrq[];         // "PHRQ *********1****"
extern const char kTstart[];       // "TSTART 80"
extern const char kTx[];           // "TX "
std::string pinit_command(unsigned handle);  // "PINIT %02u"
std::string pena_command(unsigned handle);   // "PENA %02uD"

// True when a reply begins with `word` ("RESET", "ERROR", "OKAY").
bool reply_is(std::string_view reply, std::string_view word);

// The port handle of a PHRQ reply: its first two characters read as a
// decimal number ("01" -> 1). False for an "ERROR" reply, a reply that does
// not begin with two digits (a leading blank allowed) or handle 0.
bool parse_handle(std::string_view reply, unsigned *handle);

// A file's bytes as lowercase hexadecimal pairs, padded with "00" pairs to a
// whole number of 64-byte blocks. The caller refuses files over kMaxRomBytes.
std::string rom_to_hex(std::string_view bytes);

// The "PVWR" commands that load `hex` (from rom_to_hex) into `handle`: one
// per 64-byte block, "PVWR %02u%04x" and the block's 128 characters, the
// address being the block's byte offset.
std::vector<std::string> pvwr_commands(unsigned handle, std::string_view hex);

// One block of a TX reply.
struct ToolPose {
  bool visible = false;
  double position[3] = {0, 0, 0};        // millimetres
  double orientation[4] = {0, 0, 0, 1};  // x, y, z, w
};

// Parses a TX reply (without its CR) into at most `handles` blocks, in
// order. Blocks are read within the reply only; a reply that ends before
// `handles` blocks gives fewer. False, with *out cleared, when the reply is
// shorter than its two count characters or a block's field is not a sign
// and digits, so that nothing of a damaged reply is reported.
bool parse_tx_reply(std::string_view reply, int handles, std::vector<ToolPose> *out);

// A block for the device side: MISSING, or the pose with its fields.
std::string encode_tx_block(const ToolPose &pose);
// A whole reply of blocks (without the CR).
std::string encode_tx_reply(const std::vector<ToolPose> &poses);

}  // namespace dulo_polaris

#endif
