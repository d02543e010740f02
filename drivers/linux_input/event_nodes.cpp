/*
 * Kernel-facing pieces of the input drivers. read_records turns one non-blocking read() into a
 * ReadResult that counts whole records. KernelEventNodes, reached through kernel_event_nodes,
 * backs EventNodeSystem with open, EVIOCGNAME and close. find_event_node scans the numbered event
 * nodes through any EventNodeSystem, so a test can replace the kernel, and maps each reported name
 * to its path.
 */
#include "drivers/linux_input/event_nodes.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace dulo_input {

ReadResult read_records(int fd, void *data, size_t record_size, int max_records) {
  ReadResult r;
  if (fd < 0) {
    r.status = ReadStatus::kError;
    r.error = EBADF;
    return r;
  }
  // A request that could hold no record returns kNothing without calling read().
  if (data == nullptr || record_size == 0 || max_records <= 0) return r;
  const ssize_t got = read(fd, data, record_size * static_cast<size_t>(max_records));
  if (got < 0) {
    // Would-block and interrupted reads count as nothing waiting, so the caller simply tries again
    // on a later pass.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return r;
    r.status = ReadStatus::kError;
    r.error = errno;
    return r;
  }
  if (got == 0) {
    r.status = ReadStatus::kEnd;
    return r;
  }
  const size_t bytes = static_cast<size_t>(got);
  // With 24-byte records, 50 bytes give 2 records and 2 dropped bytes, while 10 bytes give 0
  // records and kShort.
  r.records = static_cast<int>(bytes / record_size);
  r.dropped_bytes = static_cast<int>(bytes % record_size);
  r.status = r.records > 0 ? ReadStatus::kRecords : ReadStatus::kShort;
  return r;
}

namespace {

class KernelEventNodes : public EventNodeSystem {
 public:
  int open_node(const std::string &path) override {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  int node_name(int fd, char *name, size_t size) override {
    if (size == 0) return -1;
    std::memset(name, 0, size);
    // The kernel does not promise a terminator when the name fills the
    // buffer: leave the last byte for one.
    if (ioctl(fd, EVIOCGNAME(size - 1), name) < 0) return -1;
    name[size - 1] = '\0';
    return 0;
  }
  void close_node(int fd) override { close(fd); }
};

// A scan stops here even if every node refuses without being missing.
const int kMaxNodes = 1024;

}  // namespace

EventNodeSystem &kernel_event_nodes() {
  // One function-local instance, built on first use and shared by every caller.
  static KernelEventNodes nodes;
  return nodes;
}

std::string event_node_path(int n) { return "/dev/input/event" + std::to_string(n); }

std::string find_event_node(EventNodeSystem &nodes, const std::string &wanted,
                            bool *permission_denied) {
  std::map<std::string, std::string> by_name;
  bool denied = false;
  for (int n = 0; n < kMaxNodes; ++n) {
    const std::string path = event_node_path(n);
    const int fd = nodes.open_node(path);
    if (fd < 0) {
      // The first missing node ends the scan. Any other refusal skips just that node, and EACCES
      // also sets the permission flag.
      if (errno == ENOENT) break;
      if (errno == EACCES) denied = true;
      continue;
    }
    char name[512];
    if (nodes.node_name(fd, name, sizeof name) == 0) {
      // Terminated again here, so the map key ends inside the buffer whatever node_name wrote.
      name[sizeof name - 1] = '\0';
      by_name.emplace(name, path);  // the lowest-numbered node of a name stays
    }
    nodes.close_node(fd);
  }
  // The flag is written on every return, even when the name is found, and is false when no node
  // refused for permission.
  if (permission_denied != nullptr) *permission_denied = denied;
  const auto found = by_name.find(wanted);
  return found == by_name.end() ? std::string() : found->second;
}

}  // namespace dulo_input
