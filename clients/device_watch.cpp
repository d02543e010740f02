/*
 * Runs the watch loop for the watcher tools: the SIGINT handler sets a flag that ends the loop,
 * and each pass polls the devices and then sleeps a millisecond.
 */
#include "clients/device_watch.h"

#include <csignal>

#include "foundation/time_value.h"

namespace {

volatile sig_atomic_t interrupted = 0;

void handle_cntl_c(int) { interrupted = 1; }

}  // namespace

void dulo_watch_until_interrupted(const char *program, const std::function<void()> &turn,
                                  const std::function<std::string()> &unconnected) {
  std::signal(SIGINT, handle_cntl_c);
  std::printf("Press ^C to exit.\n");
  dulo_WaitNotice wait_notice(program);
  // The flag is never reset, so the loop can end only once in each process.
  while (!interrupted) {
    if (wait_notice.due()) wait_notice.say(unconnected());
    turn();
    dulo_SleepMsecs(1);
  }
}
