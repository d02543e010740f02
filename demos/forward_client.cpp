// forward_client: asks a server's forwarder, one typed command at a time, to
// open ports and to forward a service's messages of one type there.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/connection.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"
#include "server/forwarder.h"

namespace {

const int kLineBytes = 1000;  // a command line: at most 999 characters
const int kFieldBytes = 80;   // a service name or message type, its NUL included
const int kConnectWaitMs = 3000;

// Reads one line without its line end into `line` (kLineBytes bytes). The
// rest of a longer line is skipped, so that it is not taken for a command.
// False at the end of input.
bool read_line(char *line) {
  if (std::fgets(line, kLineBytes, stdin) == nullptr) return false;
  const size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') {
    line[len - 1] = '\0';
  } else if (len == static_cast<size_t>(kLineBytes - 1)) {
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    std::fprintf(stderr, "forward_client: line longer than %d characters cut\n", kLineBytes - 1);
  }
  return true;
}

// Parses an integer port at *at, moving past it. False when there is none.
bool parse_port(const char **at, int *port) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(*at, &end, 10);
  if (end == *at || errno != 0 || value < 0 || value > 65535) return false;
  *port = static_cast<int>(value);
  *at = end;
  return true;
}

// Copies the text between double quotes at *at (after blanks) into `field`
// (kFieldBytes bytes), moving past the closing quote. False when there is no
// quoted text or it does not fit.
bool parse_quoted(const char **at, char *field, const char *what) {
  const char *p = *at;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '"') return false;
  const char *close = std::strchr(p + 1, '"');
  if (close == nullptr) return false;
  const size_t len = static_cast<size_t>(close - (p + 1));
  if (len >= static_cast<size_t>(kFieldBytes)) {
    std::fprintf(stderr, "forward_client: the %s is longer than %d characters\n", what,
                 kFieldBytes - 1);
    return false;
  }
  std::memcpy(field, p + 1, len);
  field[len] = '\0';
  *at = close + 1;
  return true;
}

// A request made before the server has greeted us would be lost: waits a
// while for the link. True when it is up.
bool wait_for_server(dulo_Connection *connection) {
  for (int waited = 0; !connection->connected() && waited < kConnectWaitMs; ++waited) {
    connection->mainloop(nullptr);
    dulo_SleepMsecs(1);
  }
  if (connection->connected()) return true;
  std::fprintf(stderr, "forward_client: not connected to the server; request not sent\n");
  return false;
}

void open_port(dulo_Connection *connection, dulo_Forwarder_Controller *forwarder,
               const char *args) {
  int port = 0;
  if (!parse_port(&args, &port)) {
    std::fprintf(stderr, "forward_client: open needs a port\n");
    return;
  }
  if (!wait_for_server(connection)) return;
  if (forwarder->requestPortOpen(port) != 0) {
    std::fprintf(stderr, "forward_client: could not send the request\n");
    return;
  }
  std::printf("Opening %d.\n", port);
}

void forward(dulo_Connection *connection, dulo_Forwarder_Controller *forwarder, const char *args) {
  int port = 0;
  char service[kFieldBytes];
  char type[kFieldBytes];
  if (!parse_port(&args, &port) || !parse_quoted(&args, service, "service name") ||
      !parse_quoted(&args, type, "message type")) {
    std::fprintf(stderr,
                 "forward_client: forward needs <port> \"<service name>\" \"<message type>\"\n");
    return;
  }
  std::printf("Prefix len %d.\n", static_cast<int>(std::strlen(service)));
  std::printf("Prefix len %d.\n", static_cast<int>(std::strlen(type)));
  if (!wait_for_server(connection)) return;
  if (forwarder->requestForwarding(port, service, type) != 0) {
    std::fprintf(stderr, "forward_client: could not send the request\n");
    return;
  }
  std::printf("Forwarding %s of %s on %d.\n", type, service, port);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2 || dulo_help_requested(argc, argv)) {
    std::fprintf(stderr, "Usage:  %s location\n", argv[0]);
    return 0;
  }
  dulo_Connection *connection = dulo_get_connection_by_name(argv[1]);
  if (connection == nullptr) {
    std::fprintf(stderr, "forward_client: cannot connect to %s\n", argv[1]);
    return 1;
  }
  dulo_Forwarder_Controller *forwarder = new dulo_Forwarder_Controller(connection);
  std::printf(
      "Commands:\n  quit\n  open <port>\n  forward <port> \"<service name>\" \"<message "
      "type>\"\n");
  std::fflush(stdout);

  char line[kLineBytes];
  int status = 255;
  while (true) {
    if (!read_line(line)) {
      std::perror("Could not read line");
      break;
    }
    std::fprintf(stderr, "Got:  >%s<\n", line);
    if (std::strncmp(line, "quit", 4) == 0) {
      status = 0;
      break;
    }
    if (std::strncmp(line, "open", 4) == 0) {
      open_port(connection, forwarder, line + 4);
    } else if (std::strncmp(line, "forward", 7) == 0) {
      forward(connection, forwarder, line + 7);
    }
    std::fflush(stdout);
    connection->mainloop(nullptr);
  }
  delete forwarder;
  connection->removeReference();
  return status;
}
