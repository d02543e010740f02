// peer_mutex_test: an interactive peer of a mutex without a server. Listens
// on the given port; reads commands a line at a time: req, rel, ?, add (then
// the peer's host:port on the next line), quit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/help_option.h"
#include "core/peer_mutex.h"

namespace {

int granted(void *) {
  std::printf("callback - Mutex granted.\n");
  return 0;
}
int denied(void *) {
  std::printf("callback - Mutex denied.\n");
  return 0;
}
int released(void *) {
  std::printf("callback - Mutex released.\n");
  return 0;
}

// Reads one line of at most 99 characters into `line` (100 bytes), without
// its line end. False at the end of input or on an error.
bool read_line(char *line) {
  std::memset(line, 0, 100);
  if (std::fgets(line, 100, stdin) == nullptr) return false;
  line[std::strcspn(line, "\r\n")] = '\0';
  return true;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 3 || dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s mutex_name port\n", argv[0]);
    return argc >= 2 && dulo_help_requested(argc, argv) ? 0 : 1;
  }
  char *end = nullptr;
  const long port = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || port < 1 || port > 65535) {
    std::printf("Usage: %s mutex_name port\n", argv[0]);
    return 1;
  }
  auto *mutex = new dulo_PeerMutex(argv[1], static_cast<int>(port), nullptr);
  mutex->addRequestGrantedCallback(nullptr, granted);
  mutex->addRequestDeniedCallback(nullptr, denied);
  mutex->addReleaseCallback(nullptr, released);
  std::printf("req - request the mutex.\nrel - release the mutex.\n"
              "? - get current mutex state.\nadd - add a peer site to the mutex.\nquit - exit.\n");
  char line[100];
  for (;;) {
    mutex->mainloop();
    std::fflush(stdout);
    // Reading blocks: the mutex is served between lines only.
    if (!read_line(line)) break;
    if (std::strncmp(line, "req", 3) == 0) {
      std::printf("mutex_test:  sending request.\n");
      mutex->request();
    } else if (std::strncmp(line, "rel", 3) == 0) {
      std::printf("mutex_test:  sending release.\n");
      mutex->release();
    } else if (line[0] == '?') {
      std::printf("isAvailable:  %d.\n", mutex->isAvailable() ? 1 : 0);
      std::printf("isHeldLocally:  %d.\n", mutex->isHeldLocally() ? 1 : 0);
      std::printf("isHeldRemotely:  %d.\n", mutex->isHeldRemotely() ? 1 : 0);
      std::printf("numPeers:  %d.\n", mutex->numPeers());
    } else if (std::strncmp(line, "add", 3) == 0) {
      std::printf("Name of peer:  ");
      std::fflush(stdout);
      if (!read_line(line)) break;
      mutex->addPeer(line);
    } else if (std::strncmp(line, "quit", 4) == 0) {
      delete mutex;
      std::exit(0);
    } else {
      std::printf(".\n");
    }
  }
  std::perror("could not read line");
  std::exit(255);
}
