// The DTrack fuzz entry: datagrams through the driver's own socket. The
// line's bytes are cut at each NUL into datagrams, which are sent over UDP
// on 127.0.0.1 to a driver listening on a free port, so the receive path
// (draining, the newest datagram only, the length check, the parse, the
// reports) runs as it does for a controller on the network.
//
// Mode bits: 0-1 the set-up (0 plain; 1 a joystick ramp and markers as
// sensors; 2 fixed numbering, two bodies and a flystick as {0, 2, 1}; 3 fixed
// numbering, no bodies and three flysticks), 2 all datagrams sent before one
// pass (else a pass after each). One driver per set-up is made on first use
// and kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "drivers/trackers/dtrack/dtrack.h"
#include "emulators/registry.h"

namespace {

// A UDP port nobody listens on now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    std::abort();
  }
  close(fd);
  return ntohs(a.sin_port);
}

struct Made {
  dulo_Tracker_DTrack *driver = nullptr;
  int port = 0;
};

Made &dtrack(dulo_Connection *c, uint8_t mode) {
  static Made made[4];
  const int key = mode & 3;
  Made &m = made[key];
  if (m.driver != nullptr) return m;
  m.port = free_port();
  const std::string name = "DTrack" + std::to_string(key);
  const int ids[3] = {0, 2, 1};
  switch (key) {
    case 0:
      m.driver = new dulo_Tracker_DTrack(name.c_str(), c, m.port);
      break;
    case 1:
      m.driver = new dulo_Tracker_DTrack(name.c_str(), c, m.port, 0.5f, -1, -1, nullptr, true);
      break;
    case 2:
      m.driver = new dulo_Tracker_DTrack(name.c_str(), c, m.port, 0, 2, 1, ids);
      break;
    default:
      m.driver = new dulo_Tracker_DTrack(name.c_str(), c, m.port, 1.0f, 0, 3);
      break;
  }
  if (!m.driver->ok()) std::abort();
  return m;
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  Made &m = dtrack(c, mode);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));

  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  if (out < 0) std::abort();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(m.port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool one_pass = (mode & 4) != 0;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    sendto(out, bytes.data() + start, end - start, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (!one_pass) m.driver->mainloop();
    start = end + 1;
  }
  if (one_pass) m.driver->mainloop();
  close(out);
  // What was parsed stays inside its tables.
  if (m.driver->sensor_count < 0 || m.driver->sensor_count > dulo_TRACKER_MAX_SENSORS) std::abort();
}

dulo_emu::FuzzRegistration registration("dtrack", feed);

}  // namespace
