// The serial protocol of the Immersion interface box: the echo handshake
// ("IMMC" echoed, "BEGIN" answered "IBOX"), identification requests (a
// command byte 0xC8 ... 0xCE answered by the same byte and a text), the
// 25-byte stream command (0xCF echoed), and data packets: a header byte
// (the stream's command byte with bit 7 set), a button byte, then analog
// and encoder bytes whose number follows from the command byte. Pure
// functions; the emulator's encoders too.
#ifndef DULO_DRIVERS_INPUT_BOXES_IMMERSIONBOX_IMMERSIONBOX_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_IMMERSIONBOX_IMMERSIONBOX_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_immersionbox {

constexpr int kMaxButtons = 7;
constexpr int kMaxChannels = 8;
constexpr int kMaxEncoders = 6;
constexpr char S_INITIALIZE[] = "IMMC";
constexpr char S_START[] = "BEGIN";
constexpr char S_END[] = "END";
constexpr char kStartAnswer[] = "IBOX";
constexpr uint8_t CMD_GETNAME = 0xC8;
constexpr uint8_t CMD_GETPRID = 0xC9;
constexpr uint8_t CMD_GETMODL = 0xCA;
constexpr uint8_t CMD_GETSERN = 0xCB;
constexpr uint8_t CMD_GETCOMM = 0xCC;
constexpr uint8_t CMD_GETPERF = 0xCD;
constexpr uint8_t CMD_GETVERS = 0xCE;
constexpr uint8_t kStreamCommand = 0xCF;
constexpr size_t kStreamCommandLength = 25;
constexpr size_t kTextSize = 32;  // 31 characters and a NUL

// The stream's command byte: analog bits (0x04 for 1-2 channels, 0x08 for
// 3-4, 0x0C for more) and encoder bits (1 for 1-2 encoders, 2 for 3-4, 3
// for more).
uint8_t command_byte(int channels, int encoders);
// Bytes after the header: the button byte and the analog bytes (1, 4, 6 or
// 10 in all) plus the encoder bytes (0, 4, 8 or 12), both read from the
// command byte's bits, so that the layout asked for is the one read.
int packet_length(uint8_t command);

std::array<uint8_t, kStreamCommandLength> stream_command(uint8_t command);

// Checks an identification reply to `command`: its first byte has bit 7
// set and the command's low 7 bits; the rest up to a NUL (31 characters at
// most) goes to *text. False when it does not answer the command.
bool identification_text(uint8_t command, const uint8_t *reply, size_t len, std::string *text);

// --- Encoders for an emulated box ---
std::string identification_reply(uint8_t command, const std::string &text);
// A data packet: header, button bits, then length - 1 zero bytes.
std::string data_packet(uint8_t command, uint8_t buttons);

}  // namespace dulo_immersionbox

#endif
