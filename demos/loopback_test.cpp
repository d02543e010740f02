// Checks the whole messaging stack on the in-process "loopback:" connection:
// a server object of every device kind and its client in one process. Prints
// "Success!" and exits 0, or exits 255.
#include "demos/loop_test_body.h"

int main(int argc, char **argv) {
  return dulo_run_loop_test(argc, argv, dulo_LoopTestKind::kLoopback);
}
