/*
 * Encodes and checks the Immersion box's bytes. These are the layout command byte built from
 * channel and encoder counts, the packet length that byte implies, the 25-byte stream command,
 * identification replies and data packets. The driver side and the emulator work out the layout
 * through the same functions.
 */
#include "drivers/input_boxes/immersionbox/immersionbox_protocol.h"

namespace dulo_immersionbox {

uint8_t command_byte(int channels, int encoders) {
  uint8_t analog = 0;
  // Each count maps to a two-bit field. For example, 2 channels and 3 encoders give 0x04 | 2 =
  // 0x06, and zero or negative counts give 0.
  if (channels > 4) {
    analog = 0x0C;
  } else if (channels >= 3) {
    analog = 0x08;
  } else if (channels >= 1) {
    analog = 0x04;
  }
  uint8_t enc = 0;
  if (encoders > 4) {
    enc = 3;
  } else if (encoders >= 3) {
    enc = 2;
  } else if (encoders >= 1) {
    enc = 1;
  }
  return static_cast<uint8_t>(analog | enc);
}

int packet_length(uint8_t command) {
  static const int kAnalog[4] = {1, 4, 6, 10};
  static const int kEncoder[4] = {0, 4, 8, 12};
  // Bits 3..2 pick the analog size and bits 1..0 the encoder size, so 0x06 gives 4 + 8 = 12. A
  // header's bit 7 falls outside both masks.
  return kAnalog[(command >> 2) & 3] + kEncoder[command & 3];
}

std::array<uint8_t, kStreamCommandLength> stream_command(uint8_t command) {
  std::array<uint8_t, kStreamCommandLength> c{};
  c[0] = kStreamCommand;
  // Bytes 4...24 stay zero from the value-initialised array.
  c[1] = 0x00;
  c[2] = 0x0A;
  c[3] = command;
  return c;
}

bool identification_text(uint8_t command, const uint8_t *reply, size_t len, std::string *text) {
  // Rejects an empty reply, one with bit 7 clear, or one echoing another command. Only the low 7
  // bits are compared.
  if (len == 0 || (reply[0] & 0x80) == 0 || (reply[0] & 0x7F) != (command & 0x7F)) return false;
  text->clear();
  // Copying stops at the first NUL, at the end of the reply, or at 31 characters.
  for (size_t i = 1; i < len && reply[i] != 0 && text->size() < kTextSize - 1; ++i) {
    text->push_back(static_cast<char>(reply[i]));
  }
  return true;
}

std::string identification_reply(uint8_t command, const std::string &text) {
  return std::string(1, static_cast<char>(command)) + text + std::string(1, '\0');
}

std::string data_packet(uint8_t command, uint8_t buttons) {
  std::string p(1, static_cast<char>(command | 0x80));
  p.push_back(static_cast<char>(buttons & 0x7F));
  // packet_length counts the button byte, so length - 1 bytes follow it. For 0x06 that makes 1 + 1
  // + 11 = 13 bytes.
  p.append(static_cast<size_t>(packet_length(command) - 1), '\0');
  return p;
}

}  // namespace dulo_immersionbox
