// The one road that diagnostic lines take out of the library.
//
// Every message a driver, the core or the server prints for the operator
// ("dulo_CerealBox: Cannot write to box: Input/output error") goes through
// dulo_diagnostic() or dulo_perror(). By default the line goes to standard
// error exactly as fprintf/perror would have written it. A program or a test
// may install a sink instead: tests count and read the lines without
// capturing the process's standard error, and the server can stamp or
// rate-limit them in one place.
//
// A line is formatted into a fixed buffer (longer lines are cut at 1023
// bytes); nothing is allocated. The sink is process-wide and is called with
// the sink lock held, so sinks must not print diagnostics themselves.
#ifndef DULO_FOUNDATION_DIAGNOSTICS_H
#define DULO_FOUNDATION_DIAGNOSTICS_H

#include <cstdarg>

// Receives one formatted diagnostic, exactly the text that would have been
// written (usually ending with '\n').
using dulo_diagnostic_sink = void (*)(void* user, const char* text);

// printf-style diagnostic; the text is passed to the sink as is.
void dulo_diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dulo_vdiagnostic(const char* format, va_list args);

// perror's form: "what: <strerror(errno)>\n" (just the error text when `what`
// is null or empty). errno is left as it was.
void dulo_perror(const char* what);

// Installs `sink` (null restores standard error); returns the previous sink
// and its user pointer through `previous_user` when that is not null.
dulo_diagnostic_sink dulo_set_diagnostic_sink(dulo_diagnostic_sink sink, void* user,
                                              void** previous_user = nullptr);

#endif
