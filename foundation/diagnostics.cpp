/*
 * Formats each diagnostic into a stack buffer and passes the finished text to a process-wide sink,
 * or to standard error when none is set. One mutex guards the sink, its user pointer and the call
 * itself, so lines from different threads do not interleave and a sink is never swapped mid-call.
 */
#include "foundation/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex sink_lock;
dulo_diagnostic_sink current_sink = nullptr;
void* current_user = nullptr;

void emit(const char* text) {
  std::lock_guard<std::mutex> guard(sink_lock);
  if (current_sink) {
    current_sink(current_user, text);
  } else {
    std::fputs(text, stderr);
  }
}

}  // namespace

void dulo_vdiagnostic(const char* format, va_list args) {
  char line[1024];
  // errno is saved and restored so that a caller can still inspect it after reporting.
  int saved = errno;
  std::vsnprintf(line, sizeof line, format, args);
  emit(line);
  errno = saved;
}

void dulo_diagnostic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  dulo_vdiagnostic(format, args);
  va_end(args);
}

void dulo_perror(const char* what) {
  int saved = errno;
  char reason[256];
  const char* text = strerror_r(saved, reason, sizeof reason);
  if (what && *what) {
    dulo_diagnostic("%s: %s\n", what, text);
  } else {
    dulo_diagnostic("%s\n", text);
  }
  errno = saved;
}

dulo_diagnostic_sink dulo_set_diagnostic_sink(dulo_diagnostic_sink sink, void* user,
                                              void** previous_user) {
  std::lock_guard<std::mutex> guard(sink_lock);
  dulo_diagnostic_sink previous = current_sink;
  if (previous_user) *previous_user = current_user;
  current_sink = sink;
  current_user = user;
  return previous;
}
