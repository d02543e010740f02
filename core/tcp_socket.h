// TCP helpers of the connection: parsing "host:port" texts, resolving IPv4
// addresses, and opening non-blocking listening and connecting sockets with
// the options every connection socket carries (close-on-exec, TCP_NODELAY).
#ifndef DULO_CORE_TCP_SOCKET_H
#define DULO_CORE_TCP_SOCKET_H

#include <netinet/in.h>

#include <string>

namespace dulo_core {

// Splits "host", "host:port", ":port" or "host:" (the port defaults to
// `default_port`; a text of digits alone is a port). 0, or -1 with `*why`
// when the port is not a number in 1 ... 65535.
int split_host_port(const std::string &text, int default_port, std::string *host, int *port,
                    std::string *why);

// Resolves an IPv4 address or host name; an empty host is INADDR_ANY.
// 0, or -1 with `*why`.
int resolve_ipv4(const std::string &host, int port, sockaddr_in *out, std::string *why);

// "127.0.0.1:3883".
std::string address_text(const sockaddr_in &addr);

// A non-blocking socket listening on `addr` with SO_REUSEADDR, or -1 with
// `*why` (the system's error text).
int listen_tcp(const sockaddr_in &addr, std::string *why);

// Accepts one pending peer as a non-blocking socket with TCP_NODELAY, or -1
// (nothing pending, or an error; `*error` then holds errno when not null).
// `*peer` names the peer's address.
int accept_tcp(int listen_fd, std::string *peer, int *error = nullptr);

// Starts a non-blocking connect to `to`, from `local` when not null. Returns
// the socket (the connection completes later: poll for writing, then
// connect_result), or -1 with `*why`.
int connect_tcp(const sockaddr_in &to, const sockaddr_in *local, std::string *why);

// After a connecting socket polled writable: 0 when connected, or -1 with
// `*why`. A socket that connected to itself (a local port in the ephemeral
// range with nothing listening) counts as failed.
int connect_result(int fd, std::string *why);

}  // namespace dulo_core

#endif
