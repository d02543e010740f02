// Exercises the Lamport clocks of two hosts: one host stamping alone, then
// two hosts exchanging a stamp. Prints "OK" when done.
#include <cstdio>

#include "foundation/help_option.h"
#include "foundation/lamport_clock.h"

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s\n"
                "Exercises the Lamport clocks of two hosts; prints OK when done.\n",
                argv[0]);
    return 0;
  }
  auto *a = new dulo_LamportClock(2, 0);
  auto *b = new dulo_LamportClock(2, 1);

  // One host stamps five events.
  for (int i = 0; i < 5; ++i) delete a->getTimestampAndAdvance();
  delete a;
  delete b;

  // A stamps, B stamps, A hears of B's event and stamps again.
  a = new dulo_LamportClock(2, 0);
  b = new dulo_LamportClock(2, 1);
  dulo_LamportTimestamp *a_first = a->getTimestampAndAdvance();
  dulo_LamportTimestamp *b_first = b->getTimestampAndAdvance();
  if (b_first != nullptr) a->receive(*b_first);
  dulo_LamportTimestamp *a_second = a->getTimestampAndAdvance();
  delete a_first;
  delete b_first;
  delete a_second;
  delete a;
  delete b;

  std::printf("OK\n");
  return 0;
}
