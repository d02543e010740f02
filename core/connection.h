// Connections: the one way messages move between devices and clients.
//
// A connection carries typed, time-stamped messages. Each message has a type
// and a sender, both small integers that stand for names registered on the
// connection ("Tracker Pos/Quat", "Tracker0"); ids are local to a connection
// and translated by name when messages cross to a peer. Handlers registered on
// a connection are called, inside mainloop(), for the messages that arrive
// from peers and for the messages packed on that same connection (so a device
// and its client may share one connection).
//
// Kinds of connection, all behind this one class:
//   - server:   dulo_create_server_connection("[interface]:port" or "loopback:")
//               listens for clients; "loopback:" has no network at all.
//   - client:   dulo_get_connection_by_name("Device@host[:port]") connects to a
//               server and reconnects on its own when the link drops.
//   - file:     dulo_get_connection_by_name("Device@file://path" or
//               "file:path") replays a log file (core/file_connection.h).
//
// Logs. A connection can write the messages it receives and sends to log
// files (core/log_format.h), named when it is created: a server's incoming
// log gets one file per client ("name-1", "name-2", ... in the order the
// clients attach), its outgoing log one file; a client's local logs one file
// each; a client may also ask the server to keep logs of what the server
// receives from it and sends to it (remote logs), which the server writes
// into its remote-log directory only (dulo_set_remote_log_directory). See
// docs/architecture.md, "Log files and replay".
//
// A connection is used by one thread at a time; distinct connections may be
// used from distinct threads. See docs/architecture.md for the wire format.
#ifndef DULO_CORE_CONNECTION_H
#define DULO_CORE_CONNECTION_H

#include <sys/time.h>

#include <cstdint>
#include <memory>

#include "core/types.h"

// Class of service: a bit set passed with every message. Every class
// travels over the link's ordered, reliable stream, with one exception: a
// message of low latency (dulo_CONNECTION_LOW_LATENCY) whose type carries a
// whole state in every message (a tracker's "Tracker Pos/Quat", "Tracker
// Velocity" and "Tracker Acceleration") travels in datagrams beside the
// stream when the link has a low-latency channel up (core/udp_channel.h):
// it may then be lost, and arrive after messages packed later, but never
// waits behind a lost segment, and is delivered at most once. Changes
// (buttons, dials, relative axes), names, requests, texts and everything
// else stay on the stream whatever their class. A link opens the channel
// only when both sides offer it; see dulo_set_udp_channel.
enum : dulo_uint32 {
  dulo_CONNECTION_RELIABLE = 1u << 0,
  dulo_CONNECTION_FIXED_LATENCY = 1u << 1,
  dulo_CONNECTION_LOW_LATENCY = 1u << 2,
  dulo_CONNECTION_FIXED_THROUGHPUT = 1u << 3,
  dulo_CONNECTION_HIGH_THROUGHPUT = 1u << 4,
};

// What a handler is given. `buffer` points at `payload_len` bytes that stay
// valid only for the duration of the call.
struct dulo_HANDLERPARAM {
  dulo_int32 type;
  dulo_int32 sender;
  timeval msg_time;
  dulo_int32 payload_len;
  const char *buffer;
};

// Returns 0; a handler that returns non-zero is reported once on stderr and
// otherwise ignored.
typedef int (*dulo_MESSAGEHANDLER)(void *userdata, dulo_HANDLERPARAM p);

// A handler that sees every message before it is written to a log; returning
// non-zero keeps the message out of the log.
typedef int (*dulo_LOGFILTER)(void *userdata, dulo_HANDLERPARAM p);

// Any type / any sender, for register_handler.
const dulo_int32 dulo_ANY_TYPE = -1;
const dulo_int32 dulo_ANY_SENDER = -1;

// Names of the system message types. They never cross the wire: the
// connection delivers them to its own handlers when a peer attaches or leaves.
//   got_first_connection: the first peer attached (server) / connected (client)
//   got_connection:       any peer attached, or a client (re)connected
//   dropped_connection:   a peer left, or a client lost its server
//   dropped_last_connection: the last peer left (server) / the server left
extern const char *dulo_got_first_connection;
extern const char *dulo_got_connection;
extern const char *dulo_dropped_connection;
extern const char *dulo_dropped_last_connection;

// The default port of a server.
const int dulo_DEFAULT_LISTEN_PORT_NO = 3883;

// Payload limit: pack_message accepts payloads up to this many bytes.
const dulo_int32 dulo_MAX_PAYLOAD = 64000;

class dulo_ConnectionImpl;
class dulo_File_Connection;

class dulo_Connection {
 public:
  // Connections are created by the factory functions below and destroyed when
  // the last reference goes (removeReference). The creator holds one.
  void addReference();
  void removeReference();

  // False once the connection is broken for good (a server that could not
  // listen, a file that cannot be read). A client waiting to reconnect is
  // still doing okay.
  bool doing_okay() const;
  // True while at least one peer is attached (server) or the link to the
  // server is up (client). Loopback and readable file connections are always
  // connected.
  bool connected() const;

  // Services the connection: accepts peers, reads and dispatches their
  // messages, delivers locally packed messages, flushes outgoing data. A null
  // timeout polls once without waiting; otherwise waits up to *timeout for
  // activity. Returns 0, or -1 when the connection is broken. Called from
  // inside one of this connection's own handlers it only sends what is
  // queued (the pass in progress goes on delivering).
  int mainloop(const timeval *timeout = nullptr);

  // Returns the id for the name, registering it on first use; the same name
  // always yields the same id. -1 on failure (null or over-long name, table full).
  dulo_int32 register_sender(const char *name);
  dulo_int32 register_message_type(const char *name);
  // The registered name of an id, or null.
  const char *sender_name(dulo_int32 id) const;
  const char *message_type_name(dulo_int32 id) const;

  // Calls `handler(userdata, ...)` for messages of `type` (dulo_ANY_TYPE:
  // every message, system messages included) from `sender`
  // (dulo_ANY_SENDER: any). Registering and unregistering from inside a
  // handler is allowed: a handler registered there is first called for the
  // next message; one unregistered there is not called again, not even for
  // the message in progress (so its object may be deleted at once). Handlers
  // for every type run before those for the message's own type. 0 on
  // success, -1 on failure (unregistered id, null handler, no such entry).
  int register_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler, void *userdata,
                       dulo_int32 sender = dulo_ANY_SENDER);
  int unregister_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler, void *userdata,
                         dulo_int32 sender = dulo_ANY_SENDER);

  // Queues one message for every attached peer and for local delivery. A
  // peer not attached yet (a client still connecting) never gets it: what a
  // client must tell its server on (re)connection it sends from a
  // got_connection handler. System message types are delivered locally only.
  // A zero time is sent as is. 0 on success; -1 when the payload is longer than
  // dulo_MAX_PAYLOAD, the type or sender is not registered, or the
  // connection is broken. Does not allocate once buffers have grown.
  int pack_message(dulo_uint32 len, timeval time, dulo_int32 type, dulo_int32 sender,
                   const char *buffer, dulo_uint32 class_of_service);
  // Sends what is queued now, without waiting for a full batch. 0 or -1.
  int send_pending_reports();
  int flush_outgoing() { return send_pending_reports(); }

  // Adds a filter that sees every message before it is written to one of
  // this connection's logs (called once per message and direction while a
  // log of that direction was asked for, in the order of registration); a
  // non-zero result keeps the message out of the logs. 0, or -1 for a null
  // filter.
  int register_log_filter(dulo_LOGFILTER filter, void *userdata);
  // Writes what the connection's logs hold in memory to their files. 0, or
  // -1 when a log could not be written (it is then switched off).
  int save_log_so_far();

  // The replay behind a file connection, or null for any other connection.
  dulo_File_Connection *get_File_Connection();

  // The bound on what may wait for one slow peer; past it the peer is dropped
  // with a diagnostic. Default 16 MiB.
  void set_max_pending_bytes(size_t bytes);

  // While a handler runs: the number of the peer whose message it is (from
  // 1, in the order the connection took its peers), or 0 for a message
  // packed on this connection. While dropped_connection is dispatched: the
  // peer that left. Lets a service tie what a client set up to that client.
  int delivering_peer() const;

  ~dulo_Connection();

 private:
  // The core's own pieces reach the inside through dulo_ConnectionImpl::of
  // (core/connection_impl.h), which is no public interface.
  friend class dulo_ConnectionImpl;
  explicit dulo_Connection(std::unique_ptr<dulo_ConnectionImpl> impl);
  std::unique_ptr<dulo_ConnectionImpl> impl_;
};

// A listening connection. `name` is "[interface]:port" (an empty interface
// listens on all; the interface may be an IPv4 address or a host name) or
// "loopback:" for an in-process connection. A port already taken gives a
// connection that is not doing_okay, with a message on stderr. Log names may
// be null. Never returns null.
dulo_Connection *dulo_create_server_connection(const char *name = ":3883",
                                                const char *local_in_logfile_name = nullptr,
                                                const char *local_out_logfile_name = nullptr);

// Bounds a server keeps across all its peers, so that no peer, nor a crowd
// of them, can take the server's memory, descriptors, names or disk. Each
// server connection takes them when it is created. See docs/architecture.md,
// "Limits".
struct dulo_Server_Limits {
  // Peers at once; one more is accepted and closed at once.
  int max_peers = 256;
  // Peers at once from one remote address.
  int max_peers_per_address = 32;
  // Output waiting for all peers together; past it the peers with the most
  // waiting are dropped first.
  size_t max_pending_total = size_t{256} << 20;
  // Sender names, and type names, one peer may announce; one more drops it.
  int max_names_per_peer = 256;
  // Ids of each name table that only the server's own names may take.
  int reserved_names = 1024;
  // Whether clients may ask for remote logs at all.
  bool remote_logs = true;
  // Bytes one remote log may hold; past it the log stops being written.
  uint64_t remote_log_max_bytes = uint64_t{128} << 20;
  // Remote-log files one server creates in its life.
  int remote_log_max_count = 32;
};
// Sets the bounds for server connections created from now on. -1 (nothing
// changed) for a peer or name count below 1, a reserve outside 0 ... 4095, a
// negative log count or a zero byte bound.
int dulo_set_server_limits(const dulo_Server_Limits &limits);
dulo_Server_Limits dulo_get_server_limits();

// Whether links made from now on offer the low-latency channel (true by
// default); `dulo -noudp` turns it off for a server, and the environment
// variable DULO_NO_UDP (set to anything but "" or "0") for any program.
// Without it every message travels on the stream.
void dulo_set_udp_channel(bool on);

// The directory into which servers write the logs that clients ask them to
// keep (remote logs). Such a log is written only there, under a plain file
// name (no "/", no ".."), and only when no file of that name exists; any
// other request is refused. Taken by each server connection when it is
// created; until set, the working directory of that moment. 0, or -1 when
// `path` is null or not a directory.
int dulo_set_remote_log_directory(const char *path);

// Process-wide switches of file connections, read when one is opened: read
// the whole file at once (preload) and keep what was read in memory
// (accumulate). Both true by default; see core/file_connection.h.
extern bool dulo_FILE_CONNECTIONS_SHOULD_PRELOAD;
extern bool dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE;

// A client connection for a device name: "Device@host", "Device@host:port",
// "Device@file://path", "file:path". Connections to the same host and port
// (or the same file) with the same log names are shared within a process
// (each caller gets a reference) unless `force` is true. The local logs are
// kept by this side; the remote ones are asked of the server (a file
// connection keeps none). Returns null for a name it cannot use; a file
// that cannot be opened gives a connection that is not doing_okay. The
// caller owns one reference.
dulo_Connection *dulo_get_connection_by_name(const char *device_name,
                                              const char *local_in_logfile_name = nullptr,
                                              const char *local_out_logfile_name = nullptr,
                                              const char *remote_in_logfile_name = nullptr,
                                              const char *remote_out_logfile_name = nullptr,
                                              const char *NIC_IPaddress = nullptr,
                                              bool force_connection = false);

// The device part of "Device@host" (everything before the first '@'), into
// `out` of `out_size` bytes. Returns 0, or -1 when it does not fit.
int dulo_device_part_of_name(const char *name, char *out, size_t out_size);

// Logs that a device keeps because one of its clients named them (the
// imager stream buffer's logs) follow the rules of remote logs: written only
// into the server's remote-log directory, under plain names, never over an
// existing file.
//
// Why `name` may not name such a log, or null when it may.
const char *dulo_remote_log_name_problem(const char *name);
// A new descriptor of `server`'s remote-log directory (the caller closes
// it), or -1 when `server` is not a server or has none.
int dulo_dup_remote_log_directory(dulo_Connection *server);
// As dulo_get_connection_by_name(device_name, local_in, local_out,
// remote_in, remote_out, nullptr, true), but the local logs are written into
// the directory `directory_fd` (not taken over). Null, with a diagnostic,
// when a local name is refused or a file of that name exists there.
dulo_Connection *dulo_get_connection_logging_into(int directory_fd, const char *device_name,
                                                   const char *local_in, const char *local_out,
                                                   const char *remote_in,
                                                   const char *remote_out);
// For a client connection that asked its server for remote logs: 1 when the
// server's last answer granted every one, 0 when it refused one, -1 while it
// has not answered since the link came up. 1 when none was asked.
int dulo_remote_logs_granted(dulo_Connection *c);

#endif
