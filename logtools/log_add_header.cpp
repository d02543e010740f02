// log_add_header: copies a log file byte for byte into a new file, with the
// current version of the magic header in front. The input is not looked at,
// so an input that already begins with a header gets a second one.
//
// The output is created exclusively: an existing file (or link) of that name is
// never touched. Once created, any failure removes the partial output again.
// Exit status: 0 after a complete copy and for the usage text, 1 otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log_format.h"

namespace {

// Writes all `length` bytes, retrying short writes and interruptions.
// Returns the bytes written (fewer than `length` only on failure).
size_t write_all(int fd, const char *data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Puts the magic header at the start of `out`. 0, or -1 with a message.
int write_cookie(int out) {
  const size_t size = dulo_cookie_size();
  std::vector<char> cookie(size + 1);
  if (write_dulo_cookie(cookie.data(), cookie.size(), 0) < 0) {
    std::fprintf(stderr, "dulo_Connection::close_log:  Couldn't create magic cookie.\n");
    return -1;
  }
  const size_t written = write_all(out, cookie.data(), size);
  if (written != size) {
    std::fprintf(stderr,
                 "dulo_Connection::close_log:  Couldn't write magic cookie to log file "
                 "(got %d, expected %d).\n",
                 static_cast<int>(written), static_cast<int>(size));
    return -1;
  }
  return 0;
}

// Copies the rest of `in` to `out`. 0, or -1 with a message.
int copy_all(int in, int out, const char *in_name, const char *out_name) {
  char block[65536];
  for (;;) {
    const ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "log_add_header: reading %s: %s\n", in_name, std::strerror(errno));
      return -1;
    }
    if (n == 0) return 0;
    if (write_all(out, block, static_cast<size_t>(n)) != static_cast<size_t>(n)) {
      std::fprintf(stderr, "log_add_header: writing %s: %s\n", out_name, std::strerror(errno));
      return -1;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "Reads a dulo log;  writes out the same log with a (current-version) magic "
                 "cookie in front.\n");
    std::fprintf(stderr, "Usage:  %s <input filename> <output filename>\n", argv[0]);
    return 0;
  }
  const char *in_name = argv[1];
  const char *out_name = argv[2];

  const int in = open(in_name, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "Couldn't open input file %s.\n", in_name);
    return 1;
  }
  const int out = open(out_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    if (errno == EEXIST) {
      std::fprintf(stderr, "Output file \"%s\" already exists.\n", out_name);
    } else {
      std::fprintf(stderr, "Couldn't open output file (%s).\n", out_name);
    }
    close(in);
    return 1;
  }

  int result = write_cookie(out);
  if (result == 0) result = copy_all(in, out, in_name, out_name);
  close(in);
  if (close(out) != 0 && result == 0) {
    std::fprintf(stderr, "log_add_header: writing %s: %s\n", out_name, std::strerror(errno));
    result = -1;
  }
  if (result != 0) {
    // The file is ours (created exclusively above): leave no partial log.
    if (unlink(out_name) != 0) {
      std::fprintf(stderr, "log_add_header: couldn't remove the partial output %s: %s\n",
                   out_name, std::strerror(errno));
    } else {
      std::fprintf(stderr, "log_add_header: removed the partial output %s.\n", out_name);
    }
    return 1;
  }
  return 0;
}
