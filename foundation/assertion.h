// Assertion reports: print a failed condition with its context and let the
// program go on.
#ifndef DULO_FOUNDATION_ASSERTION_H
#define DULO_FOUNDATION_ASSERTION_H

namespace dulo {

// Writes "Assertion (cond) failed" with the function and location to stderr.
void assertion_failed(const char *condition, const char *function, const char *file, int line);

// As assertion_failed, with a message line after the condition.
void assertion_failed_msg(const char *condition, const char *message, const char *function,
                          const char *file, int line);

}  // namespace dulo

#endif
