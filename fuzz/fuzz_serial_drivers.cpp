// Bytes from a serial line through every registered driver's record reader
// (the fuzz entries the device folders register, emulators/registry.h). The
// bytes come from one end of a socket pair (no terminal is needed: the port
// functions read a socket like a line that has gone quiet once it is
// drained), so the drivers' own framing, resyncing and decoding run as they
// do on a device.
//
// An input that starts with "@<entry name>\n" is for that entry; any other
// input picks one with its byte 0 (modulo the number of entries, in name
// order), so every entry stays reachable whatever the mutations. Seeds name
// their entry and keep meaning the same driver as entries are added. The
// byte after the selector is the entry's set-up mode, the rest is the line.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/connection.h"
#include "emulators/registry.h"

namespace {

constexpr size_t kMaxInput = 2048;

dulo_Connection *connection() {
  static dulo_Connection *c = dulo_create_server_connection("loopback:");
  return c;
}

// The entry an input is for, with `data` and `size` moved past the
// selector; nullptr when the input is too short for a mode byte.
const dulo_emu::FuzzEntry *pick(const std::vector<const dulo_emu::FuzzEntry *> &entries,
                                const uint8_t *&data, size_t &size) {
  constexpr size_t kMaxName = 64;
  if (size > 0 && data[0] == '@') {
    const void *end = memchr(data + 1, '\n', size - 1 < kMaxName ? size - 1 : kMaxName);
    if (end != nullptr) {
      const size_t length = static_cast<const uint8_t *>(end) - (data + 1);
      const std::string name(reinterpret_cast<const char *>(data + 1), length);
      for (const dulo_emu::FuzzEntry *entry : entries) {
        if (entry->name == name) {
          size -= length + 2;
          data += length + 2;
          return size >= 1 ? entry : nullptr;
        }
      }
    }
  }
  if (size < 2) return nullptr;
  const dulo_emu::FuzzEntry *entry = entries[data[0] % entries.size()];
  data += 1;
  size -= 1;
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<const dulo_emu::FuzzEntry *> entries = dulo_emu::fuzz_entries();
  if (size > kMaxInput || entries.empty()) return 0;
  const dulo_emu::FuzzEntry *entry = pick(entries, data, size);
  if (entry == nullptr) return 0;
  signal(SIGPIPE, SIG_IGN);  // a poll written to the closed end
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // The driver's end never blocks, even on its own writes (polls).
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  shutdown(fds[1], SHUT_WR);
  entry->feed(connection(), data[0], fds[0]);
  close(fds[0]);
  close(fds[1]);
  connection()->mainloop();
  return 0;
}
