// Bytes from a serial line through every registered driver's record reader
// (the fuzz entries the device folders register, emulators/registry.h). The
// bytes come from one end of a socket pair (no terminal is needed: the port
// functions read a socket like a line that has gone quiet once it is
// drained), so the drivers' own framing, resyncing and decoding run as they
// do on a device.
//
// Input byte 0 picks the entry (modulo their number, in name order; every
// new entry moves the later ones), byte 1 is the entry's set-up mode, the
// rest is the line (or the device's records).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/connection.h"
#include "emulators/registry.h"

namespace {

constexpr size_t kMaxInput = 2048;

dulo_Connection *connection() {
  static dulo_Connection *c = dulo_create_server_connection("loopback:");
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<const dulo_emu::FuzzEntry *> entries = dulo_emu::fuzz_entries();
  if (size < 2 || size > kMaxInput || entries.empty()) return 0;
  signal(SIGPIPE, SIG_IGN);  // a poll written to the closed end
  const dulo_emu::FuzzEntry *entry = entries[data[0] % entries.size()];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // The driver's end never blocks, even on its own writes (polls).
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (write(fds[1], data + 2, size - 2) != static_cast<ssize_t>(size - 2)) std::abort();
  shutdown(fds[1], SHUT_WR);
  entry->feed(connection(), data[1], fds[0]);
  close(fds[0]);
  close(fds[1]);
  connection()->mainloop();
  return 0;
}
