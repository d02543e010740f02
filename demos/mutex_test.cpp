// mutex_test: an interactive client of a served mutex ("name@host"). Reads
// commands a line at a time: req, rel, ?, quit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/help_option.h"
#include "core/mutex.h"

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

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2 || dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s mutex_name@host\n", argv[0]);
    return argc == 2 ? 0 : 1;
  }
  auto *mutex = new dulo_Mutex_Remote(argv[1]);
  mutex->addRequestGrantedCallback(nullptr, granted);
  mutex->addRequestDeniedCallback(nullptr, denied);
  mutex->addReleaseCallback(nullptr, released);
  // The link comes up inside mainloop, which runs only between lines: give
  // it a moment first, so that a first request does not meet a link still
  // coming up.
  const timeval wait = {0, 20000};
  for (int i = 0; i < 100 && mutex->connection != nullptr && !mutex->connection->connected(); ++i) {
    mutex->mainloop();
    mutex->connection->mainloop(&wait);
  }
  std::printf("req - request the mutex.\nrel - release the mutex.\n"
              "? - get current mutex state.\nquit - exit.\n");
  for (;;) {
    mutex->mainloop();
    std::fflush(stdout);
    char line[100];
    std::memset(line, 0, sizeof line);
    // Reading blocks: the mutex is served between lines only.
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
      std::perror("Could not read line");
      std::exit(255);
    }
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
    } else if (std::strncmp(line, "quit", 4) == 0) {
      delete mutex;
      std::exit(0);
    } else {
      std::printf(".\n");
    }
  }
}
