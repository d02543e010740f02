// dulo: the device server. Opens one listening connection, builds the devices
// of the configuration file on it, adds the forwarder service, and gives every
// object a turn in a single-threaded loop until a signal, a broken connection
// or (with -q) the departure of the last client ends it.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/connection.h"
#include "core/redundancy.h"
#include "core/text.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "server/forwarder.h"
#include "server/generic_server.h"

// Process-wide objects created by main and torn down by shutDown, which may run from several
// exits.
static dulo_Connection *connection = nullptr;
static dulo_Generic_Server_Object *generic_server = nullptr;
static dulo_Forwarder_Server *forwarderServer = nullptr;
static dulo_RedundantTransmission *redundancy = nullptr;
static bool verbose = false;
// Set by the signal handler and by the -q handler; the main loop reads it at every step.
static volatile sig_atomic_t done = 0;
static const char *g_NICname = nullptr;
static const char *g_inLogName = nullptr;
static const char *g_outLogName = nullptr;

// Prints the usage text to stderr and ends with status 0, even when it is reached by a bad
// argument.
static void Usage(const char *s) {
  std::fprintf(stderr, "Usage: %s [-f filename] [-warn] [-v] [port] [-q]\n", s);
  std::fprintf(stderr, "       [-millisleep n]\n");
  std::fprintf(stderr, "       [-NIC name] [-li filename] [-lo filename]\n");
  std::fprintf(stderr, "       -f: Full path to config file (default dulo.cfg).\n");
  std::fprintf(stderr, "       -millisleep: Sleep n milliseconds each loop cycle\n");
  std::fprintf(stderr, "                    (if no option is specified, the Windows architecture\n");
  std::fprintf(stderr, "                     will free the rest of its time slice on each loop\n");
  std::fprintf(stderr, "                     but leave the processes available to be run immediately;\n");
  std::fprintf(stderr, "                     a 1ms sleep is the default on all other architectures).\n");
  std::fprintf(stderr, "                    -millisleep 0 is recommended when using this server and\n");
  std::fprintf(stderr, "                     a client on the same uniprocessor CPU Win32 PC.\n");
  std::fprintf(stderr, "                    -millisleep -1 will cause the server process to use the\n");
  std::fprintf(stderr, "                     whole CPU on any uniprocessor machine.\n");
  std::fprintf(stderr, "       -warn: Only warn on errors (default is to bail).\n");
  std::fprintf(stderr, "       -v: Verbose.\n");
  std::fprintf(stderr, "       -q: Quit when last connection is dropped.\n");
  std::fprintf(stderr, "       -NIC: Use NIC with given IP address or DNS name.\n");
  std::fprintf(stderr, "       -li: Log incoming messages to given filename.\n");
  std::fprintf(stderr, "       -lo: Log outgoing messages to given filename.\n");
  std::fprintf(stderr, "       -flush: Flush logs to disk after every mainloop().\n");
  std::fprintf(stderr, "       [-remotelogdir dir] [-noremotelogs] [-remotelogmax MiB]\n");
  std::fprintf(stderr, "       [-remotelogcount n] [-maxclients n] [-maxperaddress n]\n");
  std::fprintf(stderr, "       [-outputbudget MiB] [-noudp]\n");
  std::fprintf(stderr, "       -remotelogdir: Write the logs clients ask for into dir\n");
  std::fprintf(stderr, "                      (default: the directory dulo starts in).\n");
  std::fprintf(stderr, "       -noremotelogs: Refuse every client's request for logs.\n");
  std::fprintf(stderr, "       -remotelogmax: Most MiB one client's log may hold (default 128).\n");
  std::fprintf(stderr, "       -remotelogcount: Most client logs kept in one run (default 32).\n");
  std::fprintf(stderr, "       -maxclients: Most clients at once (default 256).\n");
  std::fprintf(stderr, "       -maxperaddress: Most clients at once from one address (default 32).\n");
  std::fprintf(stderr, "       -outputbudget: Most MiB waiting for all clients together\n");
  std::fprintf(stderr, "                      (default 256); past it the clients with the most\n");
  std::fprintf(stderr, "                      waiting are dropped first.\n");
  std::fprintf(stderr, "       -noudp: Send every report over TCP (offer clients no UDP channel).\n");
  std::exit(0);
}

// Tears down in reverse order of creation and ends the process with `status`.
[[noreturn]] static void shutDown(int status) {
  // Objects built on the connection go first, and the connection last. The connection is released
  // through removeReference rather than deleted.
  delete redundancy;
  redundancy = nullptr;
  if (verbose) std::printf("Deleting forwarder server\n");
  if (forwarderServer != nullptr) {
    delete forwarderServer;
    forwarderServer = nullptr;
  }
  if (verbose) {
    std::printf("Deleting generic server object...");
    std::fflush(stdout);
  }
  if (generic_server != nullptr) {
    delete generic_server;
    generic_server = nullptr;
  }
  if (verbose) std::printf("Deleting connection\n");
  if (connection != nullptr) {
    connection->removeReference();
    connection = nullptr;
  }
  if (verbose) std::printf("Deleted server and connection, Exiting.\n");
  std::exit(status);
}

// Only sets the flag, so the loop ends at its next check. SIGPIPE lands here too, so a write on a
// closed socket also ends the server.
static void sighandler(int) { done = 1; }

// The last client has gone (registered only under -q). The loop ends after
// this pass, outside the connection's mainloop that called us.
static int handle_dlc(void *, dulo_HANDLERPARAM) {
  done = 1;
  return 0;
}

// A port number: decimal digits only, 1 to 65535. -1 otherwise.
static long parse_port(const char *text) {
  // The first-character test refuses signs and leading blanks that strtol would otherwise take.
  // Trailing characters and overflow are refused too: "12ab" and "70000" give -1.
  if (text[0] < '0' || text[0] > '9') return -1;
  errno = 0;
  char *end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || port < 1 || port > 65535) return -1;
  return port;
}

// A whole argument as a count of at least 1 (at most `most`), or -1.
static long parse_count(const char *text, long most) {
  // Same checks as parse_port with a caller-chosen maximum. Zero, negatives and suffixes such as
  // "1M" are refused.
  if (text[0] < '0' || text[0] > '9') return -1;
  errno = 0;
  char *end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 1 || n > most) return -1;
  return n;
}

int main(int argc, char *argv[]) {
  const char *config_file_name = "dulo.cfg";
  // With -millisleep zero or negative, each pass has no waiting time.
  long milli_sleep_time = 1;
  bool bail_on_error = true;
  bool auto_quit = false;
  bool flush_continuously = false;
  long port = dulo_DEFAULT_LISTEN_PORT_NO;
  bool port_given = false;
  const char *remote_log_dir = nullptr;
  // Starts from the current server limits, so options override only the fields they name.
  dulo_Server_Limits limits = dulo_get_server_limits();

  // SIGINT, SIGTERM and SIGPIPE all share one handler that only sets done.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = sighandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);

  // Every option that takes a value needs one; otherwise the usage text.
  auto value_of = [&](int *i) -> const char * {
    // An option with a value as the last word ends in the usage text rather than reading past
    // argv.
    if (*i + 1 >= argc) Usage(argv[0]);
    return argv[++*i];
  };
  // Options are handled in order, so -v affects only the messages of options that come after it.
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!std::strcmp(arg, "-f")) {
      config_file_name = value_of(&i);
    } else if (!std::strcmp(arg, "-millisleep")) {
      // Any whole number is taken here, negative included; zero or below means no waiting within a
      // pass.
      milli_sleep_time = std::strtol(value_of(&i), nullptr, 10);
    } else if (!std::strcmp(arg, "-warn")) {
      bail_on_error = false;
    } else if (!std::strcmp(arg, "-v")) {
      verbose = true;
      dulo_System_TextPrinter.set_min_level_to_print(dulo_TEXT_NORMAL, 0);
    } else if (!std::strcmp(arg, "-q")) {
      auto_quit = true;
    } else if (!std::strcmp(arg, "-NIC")) {
      g_NICname = value_of(&i);
      if (verbose) std::printf("Listening on network interface card %s.\n", g_NICname);
    } else if (!std::strcmp(arg, "-li")) {
      g_inLogName = value_of(&i);
      if (verbose) std::printf("Incoming logfile name %s.\n", g_inLogName);
    } else if (!std::strcmp(arg, "-lo")) {
      g_outLogName = value_of(&i);
      if (verbose) std::printf("Outgoing logfile name %s.\n", g_outLogName);
    } else if (!std::strcmp(arg, "-flush")) {
      flush_continuously = true;
    } else if (!std::strcmp(arg, "-remotelogdir")) {
      remote_log_dir = value_of(&i);
    } else if (!std::strcmp(arg, "-noremotelogs")) {
      limits.remote_logs = false;
    } else if (!std::strcmp(arg, "-noudp")) {
      dulo_set_udp_channel(false);
    } else if (!std::strcmp(arg, "-remotelogmax") || !std::strcmp(arg, "-remotelogcount") ||
               !std::strcmp(arg, "-maxclients") || !std::strcmp(arg, "-maxperaddress") ||
               !std::strcmp(arg, "-outputbudget")) {
      // One parser serves all five options, capped at 1<<20 (1048576). The MiB options use n
      // shifted by 20: 128 gives 134217728 bytes. The count options use n itself.
      const long n = parse_count(value_of(&i), 1L << 20);
      if (n < 0) Usage(argv[0]);
      const size_t mib = static_cast<size_t>(n) << 20;
      if (!std::strcmp(arg, "-remotelogmax")) limits.remote_log_max_bytes = mib;
      if (!std::strcmp(arg, "-remotelogcount")) limits.remote_log_max_count = static_cast<int>(n);
      if (!std::strcmp(arg, "-maxclients")) limits.max_peers = static_cast<int>(n);
      if (!std::strcmp(arg, "-maxperaddress")) limits.max_peers_per_address = static_cast<int>(n);
      if (!std::strcmp(arg, "-outputbudget")) limits.max_pending_total = mib;
    } else if (arg[0] == '-' || port_given) {
      Usage(argv[0]);
    } else {
      port = parse_port(arg);
      if (port < 0) Usage(argv[0]);
      port_given = true;
    }
  }
  std::fflush(stdout);

  // The directory is checked only when remote logs are still enabled; with -noremotelogs it is
  // ignored.
  if (remote_log_dir != nullptr && limits.remote_logs &&
      dulo_set_remote_log_directory(remote_log_dir) != 0) {
    std::fprintf(stderr, "Cannot use %s for remote logs, exiting\n", remote_log_dir);
    return 1;
  }
  dulo_set_server_limits(limits);

  // Without -NIC the name is ":" followed by the port, for example ":3883".
  const std::string name = std::string(g_NICname != nullptr ? g_NICname : "") + ":" +
                           std::to_string(port);
  connection = dulo_create_server_connection(name.c_str(), g_inLogName, g_outLogName);
  // Nothing is built for a server that cannot listen: device resets would
  // otherwise run for a process that is about to end.
  if (connection == nullptr || !connection->doing_okay()) {
    std::fprintf(stderr, "Could not open server connection on %s, exiting\n", name.c_str());
    shutDown(1);
  }

  // The generic server reads the configuration file and builds its devices on the connection;
  // server_ok reports whether that succeeded.
  generic_server =
      new dulo_Generic_Server_Object(connection, config_file_name, verbose, bail_on_error);
  if (!generic_server->server_ok) {
    std::fprintf(stderr, "Could not start generic server, exiting\n");
    shutDown(1);
  }

  forwarderServer = new dulo_Forwarder_Server(connection, g_NICname);
  // Clients' requests for redundant transmission on their links.
  redundancy = new dulo_RedundantTransmission(connection);

  // Under -q the dropped-last-connection message type is registered so that handle_dlc can end the
  // loop.
  if (auto_quit) {
    const dulo_int32 dlc_m_id = connection->register_message_type(dulo_dropped_last_connection);
    connection->register_handler(dlc_m_id, handle_dlc, nullptr);
  }

  if (verbose) {
    std::printf("Ready, listening on port %ld (%s%s).\n", port,
                g_NICname != nullptr ? "interface " : "all interfaces",
                g_NICname != nullptr ? g_NICname : "");
    std::fflush(stdout);
  }

  // A pass gives every device a turn, then services the clients. With
  // -millisleep n the rest of the pass's n milliseconds is spent waiting on
  // the clients' sockets rather than asleep: what a client sends is handled
  // as soon as it arrives, and the devices still get at most one turn per
  // n milliseconds.
  const double pass_ms = milli_sleep_time > 0
                             ? dulo_scaled_msecs(static_cast<double>(milli_sleep_time))
                             : 0.0;
  // Each pass runs the devices once, then services the connection, then the forwarder and
  // redundancy once each.
  while (!done) {
    const auto pass_end =
        std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(pass_ms);
    if (generic_server != nullptr) generic_server->mainloop();
    // The first mainloop sends what the devices packed before it waits.
    bool first = true;
    // The connection's mainloop always runs at least once per pass, even with no time left, so
    // what the devices packed is sent. After that it repeats until the pass's time is used up.
    for (;;) {
      double left =
          std::chrono::duration<double, std::micro>(pass_end - std::chrono::steady_clock::now())
              .count();
      if (left <= 0 && !first) break;
      if (left < 0) left = 0;
      // left is in microseconds: 2500.7 gives 0 seconds and 2500 microseconds.
      const timeval wait{static_cast<time_t>(left / 1e6),
                         static_cast<suseconds_t>(std::fmod(left, 1e6))};
      connection->mainloop(&wait);
      first = false;
      // A signal, the -q handler or a failed connection cuts the waiting short.
      if (done || !connection->doing_okay()) break;
    }
    if (flush_continuously) connection->save_log_so_far();
    // A broken connection ends the server with status 0, like a signal.
    if (!connection->doing_okay()) shutDown(0);
    forwarderServer->mainloop();
    redundancy->mainloop();
  }
  shutDown(0);
}
