// What the Linux input drivers need from the kernel's device files, behind
// small interfaces so that tests can stand in for the devices:
//   - reading whole fixed-size records (input_event, js_event) without
//     waiting, with the kind of failure returned instead of printed, so that
//     a driver can say once that its device is gone;
//   - the event nodes (/dev/input/eventN): opening one, asking its name.
#ifndef DULO_DRIVERS_LINUX_INPUT_EVENT_NODES_H
#define DULO_DRIVERS_LINUX_INPUT_EVENT_NODES_H

#include <cstddef>
#include <string>

namespace dulo_input {

enum class ReadStatus {
  kRecords,  // `records` whole records (a trailing partial one is dropped)
  kNothing,  // nothing waiting (or a non-blocking read would wait)
  kShort,    // less than one record arrived: dropped
  kEnd,      // end of file: the device or its writer is gone
  kError,    // a read error (errno in `error`)
};

struct ReadResult {
  ReadStatus status = ReadStatus::kNothing;
  int records = 0;
  int dropped_bytes = 0;  // bytes of a partial record that were dropped
  int error = 0;
};

// One read() of up to `max_records` records of `record_size` bytes into
// `data` (which holds that many). Never prints; never waits on a
// non-blocking descriptor. A negative descriptor is an error (EBADF).
ReadResult read_records(int fd, void *data, size_t record_size, int max_records);

// The event nodes, as the node scan sees them.
class EventNodeSystem {
 public:
  virtual ~EventNodeSystem() = default;
  // Opens `path` read-only and non-blocking: a descriptor, or -1 with errno.
  virtual int open_node(const std::string &path) = 0;
  // The kernel's name of an open node, into `name` (`size` bytes, always
  // terminated). 0, or -1.
  virtual int node_name(int fd, char *name, size_t size) = 0;
  virtual void close_node(int fd) = 0;
};

// The kernel's nodes: open(2), EVIOCGNAME, close(2).
EventNodeSystem &kernel_event_nodes();

// "/dev/input/event<n>".
std::string event_node_path(int n);

// The node of the device the kernel calls `wanted` (exact comparison):
// opens /dev/input/event0, event1, ... in turn until one does not exist
// (nodes are numbered without gaps), asks each its name, and returns the
// lowest-numbered node of that name, or "" when none has it. Nodes that
// refuse to open are skipped; when any refused for lack of permission
// *permission_denied is set.
std::string find_event_node(EventNodeSystem &nodes, const std::string &wanted,
                            bool *permission_denied);

}  // namespace dulo_input

#endif
