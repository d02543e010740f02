// Names that start their own server: "Device@x-dulosh://host/path,arg,...".
//
// A client named this way has the server program `path` started on `host`
// with the comma-separated words as its arguments, then connects to it.
// dulo_get_connection_by_name does both: once per shared connection it
// starts the program (no shell: the words are passed as they stand; a last
// word ">/dev/null" is not passed but sends the program's standard output
// there) and connects to 127.0.0.1 on the server's port, retrying as any
// client does while the server comes up. The port is the program's bare
// number argument, found as the server program finds it (the values of -f,
// -millisleep, -NIC, -li and -lo are skipped); 3883 when there is none.
//
// Only this machine is offered: `host` must be "localhost", "127.0.0.1" or
// this machine's own name; any other host is refused with a message
// (starting programs on other machines is not done). Such names come from
// programs and configuration files, never from the network.
#ifndef DULO_CORE_REMOTE_START_H
#define DULO_CORE_REMOTE_START_H

#include <string>
#include <vector>

namespace dulo_core {

// What a remote-start location says.
struct RemoteStart {
  std::string host;
  std::string path;                // the program, an absolute path
  std::vector<std::string> words;  // its arguments (without a last ">/dev/null")
  bool quiet = false;              // standard output to /dev/null
  int port = 0;                    // the server's port
};

// True when the name's location (after its first '@', or the whole name)
// begins with "x-dulosh://".
bool is_remote_start_name(const std::string &name);

// Parses the location of `name` ("Device@x-dulosh://host/path,w1,w2,...";
// "host//path" also names the absolute path). False, with the reason in
// *why, for an empty host, a missing or relative path, an empty word, a
// port word out of 1-65535, or an option that wants a value and has none.
bool parse_remote_start(const std::string &name, RemoteStart *out, std::string *why);

// True for "localhost", "127.0.0.1" and this machine's name (any case).
bool is_this_host(const std::string &host);

// Starts out.path with out.words, detached (this process does not wait for
// it). 0, or -1 with the reason in *why when the program cannot be run.
int start_remote_server(const RemoteStart &what, std::string *why);

}  // namespace dulo_core

#endif
