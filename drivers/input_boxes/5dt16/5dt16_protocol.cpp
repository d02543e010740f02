/*
 * Implements the byte layout declared in the header. Decoders read fixed offsets from raw driver
 * buffers, and encoders build the same layouts as strings for the emulator, so encoding and then
 * decoding gives back the input.
 */
#include "drivers/input_boxes/5dt16/5dt16_protocol.h"

#include <cstring>

namespace dulo_fivedt16 {

Info decode_info(const uint8_t b[kInfoLength]) {
  Info info;
  info.major = b[0];
  info.minor = b[1];
  info.right = (b[2] & 1) != 0;
  info.wired = (b[3] & 1) != 0;
  return info;
}

bool is_data_packet(const uint8_t *p) { return p[0] == '<' && p[1] == 'D'; }

void decode_sensors(const uint8_t *p, double out[kSensors]) {
  // Sensor i sits at bytes 2+2i (high) and 3+2i (low); bytes 0x01, 0x00 give 256.
  for (int i = 0; i < kSensors; ++i) out[i] = (p[2 + 2 * i] << 8) | p[3 + 2 * i];
}

int realign(uint8_t *buffer) {
  // Moves bytes 7..35 to the front, so the buffer must hold a full 36 bytes.
  std::memmove(buffer, buffer + kRealignDrop, kPacketLength - kRealignDrop);
  return kPacketLength - kRealignDrop;
}

std::string info_packet(const Info &info) {
  std::string p = "<I";
  p.push_back(static_cast<char>(info.major));
  p.push_back(static_cast<char>(info.minor));
  p.push_back(info.right ? 1 : 0);
  p.push_back(info.wired ? 1 : 0);
  p.push_back(0);
  return p;
}

std::string data_packet(const uint16_t sensors[kSensors]) {
  std::string p = "<D";
  for (int i = 0; i < kSensors; ++i) {
    p.push_back(static_cast<char>(sensors[i] >> 8));
    p.push_back(static_cast<char>(sensors[i] & 0xFF));
  }
  p.append(2, '\0');
  return p;
}

}  // namespace dulo_fivedt16
