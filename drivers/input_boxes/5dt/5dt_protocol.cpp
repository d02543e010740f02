/*
 * Converts between the glove's byte layouts and values: it decodes identification answers and
 * reports for the driver, and builds the same layouts for the emulator.
 */
#include "drivers/input_boxes/5dt/5dt_protocol.h"

#include <cstring>

namespace dulo_fivedt {

bool decode_info(const uint8_t *a, size_t len, Info *out) {
  if (len < kInfoLength || a[0] != 'B' || a[1] != 'R') return false;
  out->major = a[2];
  out->minor = a[3];
  out->right = (a[4] & 0x01) != 0;
  out->pitch_and_roll = (a[5] & 0x10) != 0;
  const char *name = reinterpret_cast<const char *>(a + 16);
  // strnlen caps the name at 16 bytes, so a name filling bytes 16 ... 31 without a NUL still ends
  // inside the answer.
  out->name.assign(name, strnlen(name, 16));
  return true;
}

void decode_report(const uint8_t *r, double values[kChannels]) {
  for (int i = 1; i <= 5; ++i) values[i] = r[i] / 255.0;
  // For example, a byte of 255 gives 180 and 128 gives about 90.35.
  values[6] = r[6] * 180.0 / 255.0;
  values[7] = r[7] * 180.0 / 255.0;
}

std::string info_answer(const Info &info) {
  std::string a(kInfoLength, '\0');
  a[0] = 'B';
  a[1] = 'R';
  a[2] = static_cast<char>(info.major);
  a[3] = static_cast<char>(info.minor);
  a[4] = info.right ? 1 : 0;
  a[5] = info.pitch_and_roll ? 0x10 : 0;
  // At most 16 name bytes replace the NULs at 16 ... 31, so the answer stays 32 bytes; a
  // 24-character name loses its last 8.
  a.replace(16, info.name.size() < 16 ? info.name.size() : 16, info.name.substr(0, 16));
  return a;
}

std::string encode_report(const uint8_t bytes[8], bool ten_bytes, uint8_t last) {
  std::string r(1, static_cast<char>(kHeader));
  r.append(reinterpret_cast<const char *>(bytes), 8);
  if (ten_bytes) r.push_back(static_cast<char>(last));
  return r;
}

}  // namespace dulo_fivedt
