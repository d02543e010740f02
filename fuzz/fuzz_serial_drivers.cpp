// Bytes from a serial line through a real driver's record reader: the
// Fastrak / IS-900 tracker and the CerealBox, each already streaming. The
// bytes come from one end of a socket pair (no terminal is needed: the port
// functions read a socket like a line that has gone quiet once it is
// drained), so the drivers' own framing, resyncing and decoding run as they
// do on a device.
//
// Input byte 0 picks the driver and its set-up:
//   bit 0 clear: Fastrak; bits 1-2 stations - 1, bit 3 IS-900 time stamps,
//                bits 4-5 buttons on even stations (1 wand, 2 stylus), bit 6
//                a joystick on stations 0 and 3.
//   bit 0 set:   CerealBox; bits 1-2 button groups, bits 3-5 channels,
//                bits 6-7 encoders (times 3, so 0, 3, 6, 9: the last is cut).
// One driver per set-up is made on first use and kept.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/connection.h"
#include "drivers/input_boxes/cerealbox.h"
#include "drivers/trackers/fastrak.h"

namespace {

// No such port: the drivers start without one and get the socket instead.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";
constexpr size_t kMaxInput = 2048;

class Fastrak : public dulo_Tracker_Fastrak {
 public:
  using dulo_Tracker_Fastrak::dulo_Tracker_Fastrak;
  int read_record() { return get_report(); }
};

dulo_Connection *connection() {
  static dulo_Connection *c = dulo_create_server_connection("loopback:");
  return c;
}

Fastrak *fastrak(uint8_t mode) {
  static Fastrak *made[64] = {};
  const int key = (mode >> 1) & 63;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Tracker" + std::to_string(key);
  const int stations = 1 + (key & 3);
  Fastrak *t = new Fastrak(name.c_str(), connection(), kNoPort, 115200, 0, stations, nullptr,
                           (key >> 2) & 1);
  const int buttons = (key >> 3) & 3;
  for (int s = 0; s < stations; ++s) {
    const std::string station = name + "_" + std::to_string(s);
    if (s % 2 == 0 && buttons == 1) t->add_is900_button(("Wand" + station).c_str(), s, 5);
    if (s % 2 == 0 && buttons == 2) t->add_fastrak_stylus_button(("Stylus" + station).c_str(), s);
    if ((key & 32) != 0 && (s == 0 || s == 3)) t->add_is900_analog(("Stick" + station).c_str(), s);
  }
  made[key] = t;
  return t;
}

dulo_CerealBox *cerealbox(uint8_t mode) {
  static dulo_CerealBox *made[128] = {};
  const int key = (mode >> 1) & 127;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Box" + std::to_string(key);
  made[key] = new dulo_CerealBox(name.c_str(), connection(), kNoPort, 38400, 8 * (key & 3),
                                 (key >> 2) & 7, 3 * ((key >> 5) & 3));
  return made[key];
}

int waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// Calls `read_one` while bytes wait or it reports a record; every call
// either takes a byte, reports, or ends the loop, so the bound is generous.
template <class ReadOne>
void pump(int fd, size_t size, ReadOne read_one) {
  for (size_t i = 0; i < 2 * size + 8; ++i) {
    if (read_one() == 0 && waiting(fd) == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const uint8_t mode = data[0];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // The driver's end never blocks, even on its own writes (polls).
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  shutdown(fds[1], SHUT_WR);

  if ((mode & 1) == 0) {
    Fastrak *t = fastrak(mode);
    t->port_fd = fds[0];
    t->state = dulo_TRACKER_SYNCING;
    t->read_count = 0;
    pump(fds[0], size, [t] { return t->state == dulo_TRACKER_FAIL ? 0 : t->read_record(); });
    t->port_fd = -1;
  } else {
    dulo_CerealBox *b = cerealbox(mode);
    b->port_fd = fds[0];
    b->state = dulo_BOX_SYNCING;
    b->buffer_count = 0;
    b->expected_length =
        dulo_cerealbox::report_length({b->num_buttons, b->num_channels, b->num_encoders});
    pump(fds[0], size, [b] { return b->state == dulo_BOX_RESETTING ? 0 : b->get_report(); });
    b->port_fd = -1;
  }
  close(fds[0]);
  close(fds[1]);
  connection()->mainloop();
  return 0;
}
