/*
 * Builds the tracker's command strings, turns tool files into hexadecimal PVWR blocks, and reads
 * and writes TX replies. parse_tx_reply reads fixed-width signed fields with parse_field and steps
 * between blocks with after_line. encode_tx_block and encode_tx_reply produce replies in the
 * layout that parse_tx_reply reads.
 */
#include "drivers/trackers/polaris/polaris_protocol.h"

#include <cmath>
#include <cstdio>

namespace dulo_polaris {

const char kComm[] = "COMM 70000";
const char kInit[] = "INIT ";
const char kIrate[] = "IRATE 0";
const char kPhrq[] = "PHRQ *********1****";
const char kTstart[] = "TSTART 80";
const char kTx[] = "TX ";

namespace {

constexpr int kQuatField = 6;
constexpr int kPosField = 7;
// Characters from a block's start to the end of its position fields.
constexpr int kPoseFields = 4 * kQuatField + 3 * kPosField;  // 45
constexpr float kQuatScale = 10000.0f;
constexpr float kPosScale = 100.0f;
const char kMissing[] = "MISSING";

// A field of `width` characters: optional blanks, an optional sign, then
// digits to its end.
bool parse_field(std::string_view text, size_t at, int width, long *out) {
  // The whole field must lie within the text.
  if (at + static_cast<size_t>(width) > text.size()) return false;
  const std::string_view f = text.substr(at, static_cast<size_t>(width));
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool negative = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = f[i++] == '-';
  // Fails for a field that is all blanks or a bare sign. A blank after a digit fails at the digit
  // check.
  if (i == f.size()) return false;
  long v = 0;
  for (; i < f.size(); ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
    // A field has at most 7 digits, so a long cannot overflow.
    v = v * 10 + (f[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

// The place after the next line feed at or after `at`, or the reply's end.
size_t after_line(std::string_view text, size_t at) {
  const size_t lf = text.find('\n', at);
  // With no line feed left, the block loop stops at the reply's end.
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

}  // namespace

std::string pinit_command(unsigned handle) {
  char text[32];
  std::snprintf(text, sizeof text, "PINIT %02u", handle);
  return text;
}

std::string pena_command(unsigned handle) {
  char text[32];
  std::snprintf(text, sizeof text, "PENA %02uD", handle);
  return text;
}

bool reply_is(std::string_view reply, std::string_view word) {
  return reply.substr(0, word.size()) == word;
}

bool parse_handle(std::string_view reply, unsigned *handle) {
  if (reply_is(reply, "ERROR") || reply.size() < 2) return false;
  unsigned v = 0;
  bool digit = false;
  for (size_t i = 0; i < 2; ++i) {
    const char c = reply[i];
    // " 5" gives 5, but "5 " fails, because a blank is allowed only in the first place.
    if (c == ' ' && i == 0) continue;
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    digit = true;
  }
  // Rejects "00".
  if (!digit || v == 0) return false;
  *handle = v;
  return true;
}

std::string rom_to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  const size_t rest = bytes.size() % kRomBlockBytes;
  // Example: 752 bytes leave 48, so the padding is 16 bytes and the result is 1536 characters.
  // Empty input gives an empty string.
  const size_t pad = rest == 0 ? 0 : kRomBlockBytes - rest;
  hex.reserve(2 * (bytes.size() + pad));
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  hex.append(2 * pad, '0');
  return hex;
}

std::vector<std::string> pvwr_commands(unsigned handle, std::string_view hex) {
  std::vector<std::string> out;
  const size_t block_chars = 2 * kRomBlockBytes;
  // Only whole 128-character blocks are sent, so a shorter tail of `hex` is dropped.
  for (size_t j = 0; (j + 1) * block_chars <= hex.size(); ++j) {
    char head[32];
    // For handle 1, block 2 gives "PVWR 010080", since 2 * 64 = 0x80.
    std::snprintf(head, sizeof head, "PVWR %02u%04x", handle,
                  static_cast<unsigned>(j * kRomBlockBytes));
    out.push_back(head + std::string(hex.substr(j * block_chars, block_chars)));
  }
  return out;
}

bool parse_tx_reply(std::string_view reply, int handles, std::vector<ToolPose> *out) {
  out->clear();
  if (reply.size() < 2) return false;
  std::vector<ToolPose> poses;
  // The count characters are skipped and never compared with `handles`.
  size_t at = 2;
  for (int j = 0; j < handles && at < reply.size(); ++j) {
    ToolPose pose;
    if (reply.substr(at, sizeof kMissing - 1) == kMissing) {
      poses.push_back(pose);
      // The default pose is invisible, so a MISSING block still takes its place in the order.
      at = after_line(reply, at);
      continue;
    }
    long v[7];
    size_t field = at;
    for (int i = 0; i < 7; ++i) {
      const int width = i < 4 ? kQuatField : kPosField;
      // One bad field rejects the whole reply, and *out stays cleared.
      if (!parse_field(reply, field, width, &v[i])) return false;
      field += static_cast<size_t>(width);
    }
    // Each in single precision, as the device's resolution is.
    pose.visible = true;
    // The device sends w first, but the struct keeps w last.
    pose.orientation[3] = static_cast<float>(v[0]) / kQuatScale;  // w
    pose.orientation[0] = static_cast<float>(v[1]) / kQuatScale;
    pose.orientation[1] = static_cast<float>(v[2]) / kQuatScale;
    pose.orientation[2] = static_cast<float>(v[3]) / kQuatScale;
    for (int i = 0; i < 3; ++i) pose.position[i] = static_cast<float>(v[4 + i]) / kPosScale;
    poses.push_back(pose);
    // Whatever follows the position fields on the line is skipped.
    at = after_line(reply, at + kPoseFields);
  }
  *out = std::move(poses);
  return true;
}

std::string encode_tx_block(const ToolPose &pose) {
  // Only the word MISSING is checked when parsing, and the digits after it just fill the block.
  if (!pose.visible) return std::string(kMissing) + "00000000000000\n";
  char text[128];
  auto q = [](double v) { return static_cast<long>(std::lround(v * kQuatScale)); };
  auto p = [](double v) {
    const long c = static_cast<long>(std::lround(v * kPosScale));
    // A quaternion component of at most 1 fits 6 characters as ±10000, so only the position is
    // clamped, to ±9999.99 mm.
    return c > 999999 ? 999999 : c < -999999 ? -999999 : c;  // the field's 7 characters
  };
  // The constant text after the position fields stands in for the line's error, status and frame
  // fields, which the parser skips.
  std::snprintf(text, sizeof text, "%+06ld%+06ld%+06ld%+06ld%+07ld%+07ld%+07ld+01234310000000042\n",
                q(pose.orientation[3]), q(pose.orientation[0]), q(pose.orientation[1]),
                q(pose.orientation[2]), p(pose.position[0]), p(pose.position[1]),
                p(pose.position[2]));
  return text;
}

std::string encode_tx_reply(const std::vector<ToolPose> &poses) {
  char count[8];
  // Two hex digits, keeping the low byte: two poses give "02".
  std::snprintf(count, sizeof count, "%02x", static_cast<unsigned>(poses.size() & 0xff));
  std::string reply = count;
  for (const ToolPose &pose : poses) reply += encode_tx_block(pose);
  return reply + "0000";
}

}  // namespace dulo_polaris
