// private_network: runs a program in a network namespace of its own, with
// only the loopback interface, brought up. Tests that must use the server's
// fixed port (3883) run through it, so that they never meet another program
// on that port (a server started by hand, another checkout's tests) and need
// no lock among themselves.
//
//   private_network program [args...]   runs the program (its exit status)
//   private_network --check             status 0 when a private network can
//                                       be made here, 1 otherwise
//
// As root a new network namespace is enough; otherwise a user namespace comes
// with it, mapping the caller's own user and group ids, so that the program
// runs as the same user with no extra rights. Where neither is allowed the
// program runs on the shared network, with a note on standard error.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool write_file(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool loopback_up(std::string *why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!ok) *why = std::string("bringing up lo: ") + std::strerror(errno);
  close(fd);
  return ok;
}

// Moves this process into a private network with loopback up. False (and
// why) when the system does not allow it; the process is then unchanged or
// in a namespace without a usable network, which the caller must not use.
bool enter_private_network(std::string *why) {
  if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0) return loopback_up(why);
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    *why = std::string("mapping ids: ") + std::strerror(errno);
    return false;
  }
  return loopback_up(why);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "Usage: %s program [args...] | --check\n"
                 "Runs the program in a network namespace of its own (loopback only).\n",
                 argv[0]);
    return argc < 2 ? 2 : 0;
  }
  std::string why;
  const bool private_net = enter_private_network(&why);
  if (std::strcmp(argv[1], "--check") == 0) {
    if (!private_net) std::fprintf(stderr, "private_network: not allowed here (%s)\n", why.c_str());
    return private_net ? 0 : 1;
  }
  if (!private_net) {
    // Only a process whose namespaces are untouched may go on: one that got a
    // network namespace but no loopback in it has no usable network.
    if (why.rfind("unshare:", 0) != 0) {
      std::fprintf(stderr, "private_network: cannot set up a private network (%s)\n", why.c_str());
      return 125;
    }
    std::fprintf(stderr, "private_network: not allowed here (%s); running %s on the shared network\n",
                 why.c_str(), argv[1]);
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "private_network: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
