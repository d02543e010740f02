/*
 * Opens, reads and closes Linux input-event files; reads are counted in whole records, and
 * failures are reported through dulo_perror.
 */
#include "foundation/diagnostics.h"
#include "foundation/event_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dulo_Event {

int dulo_open_event(const char *file) {
  if (file == nullptr) return -1;
  return open(file, O_RDONLY | O_NONBLOCK);
}

int dulo_close_event(int fd) { return close(fd); }

int dulo_read_event(int fd, input_event *data, int max_count) {
  if (data == nullptr || max_count <= 0) return 0;
  // Cleared so that the report for a zero-byte read carries no stale error.
  errno = 0;
  const ssize_t got = read(fd, data, static_cast<size_t>(max_count) * sizeof(input_event));
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (got < static_cast<ssize_t>(sizeof(input_event))) {
    dulo_perror("dulo_Event_Linux::dulo_read_event() : short read");
    return 0;
  }
  // Integer division drops a trailing partial record, e.g. 30 bytes give 1.
  return static_cast<int>(got / static_cast<ssize_t>(sizeof(input_event)));
}

}  // namespace dulo_Event
