// Feeds arbitrary bytes to the receive path of a connection's peer: the
// greeting check, the frame parser, name announcements and id translation,
// control frames, with the messages dispatched to a real connection's
// handlers.
//
// The first input byte picks how the rest is fed: bit 0 skips the greeting
// (so the fuzzer reaches frames at once), bits 1-6 give a chunk size for
// feeding the bytes in pieces (0: all at once), bit 7 picks the host: a
// listening server connection whose remote-log directory is a temporary
// directory (so log requests reach the file system, and peer names are
// held and let go of as a server does) instead of an in-process one.
// Diagnostics are silenced unless DULO_FUZZ_VERBOSE is set.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/connection.h"
#include "core/connection_impl.h"
#include "core/endpoint.h"
#include "foundation/diagnostics.h"

namespace {

int count_message(void *userdata, dulo_HANDLERPARAM p) {
  // Touch every payload byte, so that a bad length shows up under ASan.
  unsigned sum = 0;
  for (dulo_int32 i = 0; i < p.payload_len; ++i) sum += static_cast<unsigned char>(p.buffer[i]);
  *static_cast<unsigned *>(userdata) += sum + 1;
  return 0;
}

void no_diagnostics(void *, const char *) {}

std::string &log_dir() {
  static std::string dir;
  return dir;
}

// A port on 127.0.0.1 the system just handed out.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Empties the log directory, so that every input starts from the same state.
void clear_log_dir() {
  DIR *d = opendir(log_dir().c_str());
  if (d == nullptr) return;
  const int fd = dirfd(d);
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") unlinkat(fd, e->d_name, 0);
  }
  closedir(d);
}

std::string &server_name() {
  static std::string name;
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (std::getenv("DULO_FUZZ_VERBOSE") == nullptr) dulo_set_diagnostic_sink(no_diagnostics, nullptr);
  char dir[] = "/tmp/dulo_fuzz_wire_XXXXXX";
  if (mkdtemp(dir) != nullptr) {
    log_dir() = dir;
    dulo_set_remote_log_directory(dir);
  }
  server_name() = "127.0.0.1:" + std::to_string(free_port());
  std::atexit([] {
    clear_log_dir();
    rmdir(log_dir().c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const bool server = (mode & 0x80) != 0;
  dulo_Connection *c = dulo_create_server_connection(server ? server_name().c_str() : "loopback:");
  unsigned seen = 0;
  c->register_handler(dulo_ANY_TYPE, count_message, &seen);
  c->register_message_type("Tracker Pos/Quat");
  c->register_sender("Tracker0");
  {
    dulo_core::Endpoint peer(-1, "fuzz");
    peer.serial = 1;
    if ((mode & 1) != 0) peer.skip_greeting();
    const size_t chunk = ((mode >> 1) & 0x3f) == 0 ? size : ((mode >> 1) & 0x3f);
    for (size_t at = 0; at < size && !peer.dead(); at += chunk) {
      const size_t n = size - at < chunk ? size - at : chunk;
      peer.input().append(data + at, n);
      peer.process_input(*dulo_ConnectionImpl::of(c));
    }
    // What a departed peer held goes, as when a server drops it, and the
    // connection forgets it (an answer may have listed its output).
    dulo_ConnectionImpl::of(c)->unlist(peer);
    for (const dulo_int32 id : peer.held_senders) {
      const_cast<dulo_core::NameTable &>(dulo_ConnectionImpl::of(c)->senders()).release_peer(id);
    }
    for (const dulo_int32 id : peer.held_types) {
      const_cast<dulo_core::NameTable &>(dulo_ConnectionImpl::of(c)->types()).release_peer(id);
    }
  }
  c->mainloop();
  c->removeReference();
  if (server) clear_log_dir();
  return 0;
}
