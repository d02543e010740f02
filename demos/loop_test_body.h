// The body shared by the programs selftest and loopback_test: one server
// object of every device kind and a client of each, run together on one
// connection for about eight seconds while the clients are deleted and
// created again, then a check that every kind of report arrived.
#ifndef DULO_DEMOS_LOOP_TEST_BODY_H
#define DULO_DEMOS_LOOP_TEST_BODY_H

enum class dulo_LoopTestKind {
  // A listening network connection on the first free port of 3883 ... 3893,
  // with the message size checks, clients on connections of their own, and
  // the pose predictor's self-test.
  kNetwork,
  // The in-process "loopback:" connection.
  kLoopback,
};

// Runs the whole test, printing its progress on standard output and what
// failed on standard error. Returns the process exit status: 0 after
// "Success!", 255 on the first failure (or when given any argument).
int dulo_run_loop_test(int argc, char **argv, dulo_LoopTestKind kind);

#endif
