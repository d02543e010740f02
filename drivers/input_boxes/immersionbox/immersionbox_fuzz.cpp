// The ImmersionBox fuzz entry: the header hunt and packet reader fed the
// bytes of a serial line. Mode bits 0-3: channels; 4-6: encoders.
#include <string>

#include "drivers/input_boxes/immersionbox/immersionbox.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static dulo_ImmersionBox *made[128] = {};
  const int key = mode & 127;
  if (made[key] == nullptr) {
    made[key] = new dulo_ImmersionBox(("IBox" + std::to_string(key)).c_str(), c,
                                      "/nonexistent/fuzz-serial-port", 9600, 7, key & 15, key >> 4);
  }
  dulo_ImmersionBox *b = made[key];
  b->command_byte = dulo_immersionbox::command_byte(b->num_channels, b->num_encoders);
  b->header_byte = static_cast<unsigned char>(b->command_byte | 0x80);
  b->packet_length = dulo_immersionbox::packet_length(b->command_byte);
  b->serial_line().attach(fd, false);
  b->state = dulo_BOX_SYNCING;
  dulo_emu::fuzz_pump(fd, 4096, [b] { return b->state == dulo_BOX_RESETTING ? 0 : b->get_report(); });
  b->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("immersionbox", feed);

}  // namespace
