/*
 * Reads remote-start names into a host, an absolute program path, argument words, a quiet flag and
 * the server's port, and starts such a program detached and without a shell. parse_remote_start
 * only reads the name, and is_this_host only compares the host. start_remote_server forks twice
 * and learns of a failed exec through a close-on-exec pipe, so it returns once the program runs or
 * has failed to start.
 */
#include "core/remote_start.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/connection.h"

namespace dulo_core {

namespace {

const char kScheme[] = "x-dulosh://";
const char kQuietWord[] = ">/dev/null";

// The server's options that take a value.
bool takes_value(const std::string &word) {
  // Each of these takes the next word as its value, and the port search skips that word: in
  // "-f,12,6000" the port is 6000.
  return word == "-f" || word == "-millisleep" || word == "-NIC" || word == "-li" ||
         word == "-lo";
}

bool all_digits(const std::string &word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string location_of(const std::string &name) {
  const size_t at = name.find('@');
  // The part after the first '@', or the whole name when it has none.
  return at == std::string::npos ? name : name.substr(at + 1);
}

}  // namespace

bool is_remote_start_name(const std::string &name) {
  return location_of(name).rfind(kScheme, 0) == 0;
}

bool parse_remote_start(const std::string &name, RemoteStart *out, std::string *why) {
  const std::string location = location_of(name);
  if (location.rfind(kScheme, 0) != 0) {
    *why = "not an x-dulosh:// name";
    return false;
  }
  const std::string rest = location.substr(sizeof kScheme - 1);
  const size_t slash = rest.find('/');
  RemoteStart r;
  // Without a slash the whole rest is the host, so an empty host is reported before a missing
  // path.
  r.host = rest.substr(0, slash);
  if (r.host.empty()) {
    *why = "no host";
    return false;
  }
  if (slash == std::string::npos) {
    *why = "no program path";
    return false;
  }
  // Split what follows the host at the commas: the path, then the words.
  std::vector<std::string> parts;
  // The first part keeps the slash, so the path is always absolute: "h/d,5000" gives "/d" and
  // "5000".
  size_t start = slash;
  while (true) {
    const size_t comma = rest.find(',', start);
    parts.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos
                                                                    : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  r.path = parts[0];
  // "host//path" leaves "//path", which is cut to "/path"; a lone "/" has size 1 and is refused
  // below.
  if (r.path.rfind("//", 0) == 0) r.path.erase(0, 1);
  if (r.path.size() < 2) {
    *why = "no program path";
    return false;
  }
  r.words.assign(parts.begin() + 1, parts.end());
  if (!r.words.empty() && r.words.back() == kQuietWord) {
    r.quiet = true;
    r.words.pop_back();
  }
  r.port = dulo_DEFAULT_LISTEN_PORT_NO;
  bool port_seen = false;
  for (size_t i = 0; i < r.words.size(); ++i) {
    const std::string &w = r.words[i];
    if (w.empty()) {
      *why = "an empty argument";
      return false;
    }
    if (takes_value(w)) {
      if (i + 1 >= r.words.size()) {
        *why = w + " wants a value";
        return false;
      }
      ++i;
    } else if (all_digits(w) && !port_seen) {
      // More than five digits gives 0, so "123456789012" fails the range check without reaching
      // strtol.
      const long port = w.size() <= 5 ? std::strtol(w.c_str(), nullptr, 10) : 0;
      if (port < 1 || port > 65535) {
        *why = "port " + w + " is not 1-65535";
        return false;
      }
      r.port = static_cast<int>(port);
      port_seen = true;
    }
  }
  *out = std::move(r);
  return true;
}

bool is_this_host(const std::string &host) {
  if (strcasecmp(host.c_str(), "localhost") == 0 || host == "127.0.0.1") return true;
  char own[HOST_NAME_MAX + 1] = {};
  if (gethostname(own, sizeof own - 1) != 0) return false;
  return strcasecmp(host.c_str(), own) == 0;
}

int start_remote_server(const RemoteStart &what, std::string *why) {
  // A missing or non-executable program is reported with its errno before any process is made.
  if (access(what.path.c_str(), X_OK) != 0) {
    *why = "cannot run " + what.path + ": " + std::strerror(errno);
    return -1;
  }
  // Everything the child needs is made before fork: after it, only calls
  // that are safe there.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(what.path.c_str()));
  for (const std::string &w : what.words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it empty.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    // The intermediate child ends at once, so the server is nobody's child
    // to wait for and leaves no zombie behind.
    const pid_t server = fork();
    // Exit 1 tells the waiting parent that the second fork failed.
    if (server != 0) _exit(server < 0 ? 1 : 0);
    close(report[0]);
    if (what.quiet) {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        // If stdout was closed, open can return 1 itself, and that descriptor must then stay open.
        if (null_fd != STDOUT_FILENO) close(null_fd);
      }
    }
    // The server gets nothing of this process but its standard streams.
    for (int fd = 3; fd < 1024; ++fd) {
      // report[1] stays open for the failure report; close-on-exec shuts it when exec succeeds.
      if (fd != report[1]) close(fd);
    }
    execv(what.path.c_str(), argv.data());
    const int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  // Without this close the read below would never see end of file.
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  // The read gets 0 bytes once exec has closed the last write end, and sizeof error bytes when a
  // failed exec wrote its errno.
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "could not start " + what.path;
    return -1;
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    *why = "cannot run " + what.path + ": " + std::strerror(error);
    return -1;
  }
  return 0;
}

}  // namespace dulo_core
