/*
 * Formats failed-assertion reports and passes them to dulo_diagnostic, so they reach the installed
 * diagnostic sink or standard error; neither function stops the program.
 */
#include "foundation/diagnostics.h"
#include "foundation/assertion.h"

#include <cstdio>

namespace dulo {

void assertion_failed(const char *condition, const char *function, const char *file, int line) {
  dulo_diagnostic("Assertion (%s) failed\n\tFunction: %s\n\tLocation: %s:%d\n\n", condition,
               function, file, line);
}

void assertion_failed_msg(const char *condition, const char *message, const char *function,
                          const char *file, int line) {
  dulo_diagnostic("Assertion (%s) failed\n\tMessage: %s\n\tFunction: %s\n\tLocation: %s:%d\n\n",
               condition, message, function, file, line);
}

}  // namespace dulo
