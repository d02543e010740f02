// Reading whole input_event records from a Linux input-event device file
// (/dev/input/eventN).
#ifndef DULO_FOUNDATION_EVENT_READER_H
#define DULO_FOUNDATION_EVENT_READER_H

#include <linux/input.h>

namespace dulo_Event {

// The record as the kernel delivers it on x86-64: a timeval (8-byte seconds
// and microseconds), a 16-bit type, a 16-bit code and a signed 32-bit value.
using input_event = ::input_event;
static_assert(sizeof(input_event) == 24, "input_event is 24 bytes on this platform");

// Opens the event file read-only and non-blocking. The descriptor, or -1.
int dulo_open_event(const char *file);

// Closes a descriptor from dulo_open_event; the result of close().
int dulo_close_event(int fd);

// One read() of up to `max_count` records into `data`. Returns the number of
// whole records read (a trailing partial record is dropped). Nothing waiting
// on a non-blocking descriptor returns 0 quietly; a read of less than one
// record or a failed read prints
// "dulo_Event_Linux::dulo_read_event() : short read" with the errno text and
// returns 0.
int dulo_read_event(int fd, input_event *data, int max_count);

}  // namespace dulo_Event

#endif
