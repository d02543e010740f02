// The ad-box fuzz entry: detection and polling fed the bytes of a serial
// line. Mode bits 0-1: start undetected, or detected as model 14, 18, 19.
#include "drivers/input_boxes/adbox/adbox.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static dulo_ADBox *b = new dulo_ADBox("AD0", c, "/nonexistent/fuzz-serial-port", 9600);
  static const int lengths[4] = {0, 14, 18, 19};
  b->serial_line().attach(fd, false);
  b->ready = 1;
  dulo_adbox::Model m;
  if (dulo_adbox::model_for_length(lengths[mode & 3], &m)) {
    b->byte_count = m.answer_length;
    b->digital_bytes = m.digital_bytes;
    b->dulo_Button::button_count = m.buttons();
    b->channel_count = m.channels();
  } else {
    b->byte_count = 0;
    b->digital_bytes = 0;
  }
  dulo_emu::fuzz_pump(fd, 4096, [] {
    b->mainloop();
    return 0;
  });
  b->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("adbox", feed);

}  // namespace
