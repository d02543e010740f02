// The public face of connections: reference counting, the factory functions
// and the parsing of connection names.
#include "foundation/diagnostics.h"
#include "core/connection.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/connection_impl.h"
#include "core/connection_registry.h"
#include "core/file_connection.h"
#include "core/log_reader.h"
#include "core/remote_start.h"
#include "core/tcp_socket.h"

// The connection takes ownership of the implementation; every public method below forwards to it.
dulo_Connection::dulo_Connection(std::unique_ptr<dulo_ConnectionImpl> impl)
    : impl_(std::move(impl)) {}

dulo_Connection::~dulo_Connection() {
  // Only a shared connection has a registry key, and its registry entry is dropped here so a later
  // lookup with the same key builds a new connection.
  if (!impl_->registry_key.empty()) dulo_core::registry_forget(this);
}

void dulo_Connection::addReference() { impl_->references.fetch_add(1); }

void dulo_Connection::removeReference() {
  // An unshared connection is last when fetch_sub returns 1, so the count has just gone from 1 to
  // 0; for a shared one the registry decides.
  const bool last = impl_->registry_key.empty() ? impl_->references.fetch_sub(1) == 1
                                                : dulo_core::registry_release(this);
  if (!last) return;
  // While mainloop is running on this object, deleting it would free the implementation still in
  // use, so deletion is only flagged.
  if (impl_->in_mainloop()) {
    impl_->delete_requested = true;  // mainloop deletes it on its way out
    return;
  }
  delete this;
}

bool dulo_Connection::doing_okay() const { return impl_->doing_okay(); }
bool dulo_Connection::connected() const { return impl_->connected(); }

int dulo_Connection::mainloop(const timeval *timeout) {
  const int rc = impl_->mainloop(timeout);
  // The deferred deletion happens only after the outermost mainloop has returned and if no
  // reference has been taken again in the meantime.
  if (impl_->delete_requested && !impl_->in_mainloop() && impl_->references.load() <= 0) {
    delete this;
  }
  return rc;
}

dulo_int32 dulo_Connection::register_sender(const char *name) {
  return impl_->register_sender(name);
}
dulo_int32 dulo_Connection::register_message_type(const char *name) {
  return impl_->register_message_type(name);
}
const char *dulo_Connection::sender_name(dulo_int32 id) const { return impl_->sender_name(id); }
const char *dulo_Connection::message_type_name(dulo_int32 id) const {
  return impl_->message_type_name(id);
}

int dulo_Connection::register_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler,
                                      void *userdata, dulo_int32 sender) {
  return impl_->register_handler(type, handler, userdata, sender);
}
int dulo_Connection::unregister_handler(dulo_int32 type, dulo_MESSAGEHANDLER handler,
                                        void *userdata, dulo_int32 sender) {
  return impl_->unregister_handler(type, handler, userdata, sender);
}

int dulo_Connection::pack_message(dulo_uint32 len, timeval time, dulo_int32 type,
                                  dulo_int32 sender, const char *buffer,
                                  dulo_uint32 class_of_service) {
  return impl_->pack_message(len, time, type, sender, buffer, class_of_service);
}

int dulo_Connection::send_pending_reports() { return impl_->send_pending_reports(); }
int dulo_Connection::register_log_filter(dulo_LOGFILTER filter, void *userdata) {
  return impl_->register_log_filter(filter, userdata);
}
int dulo_Connection::save_log_so_far() { return impl_->save_log_so_far(); }
dulo_File_Connection *dulo_Connection::get_File_Connection() { return impl_->file(); }
int dulo_Connection::delivering_peer() const { return impl_->delivering_peer(); }
void dulo_Connection::set_max_pending_bytes(size_t bytes) { impl_->set_max_pending_bytes(bytes); }

dulo_Connection *dulo_ConnectionImpl::wrap(std::unique_ptr<dulo_ConnectionImpl> impl) {
  return new dulo_Connection(std::move(impl));
}

dulo_Connection *dulo_create_server_connection(const char *name, const char *local_in_logfile_name,
                                                const char *local_out_logfile_name) {
  // A null name is read as ":3883", which gives an empty host and port 3883.
  const std::string text = name != nullptr ? name : ":3883";
  // "loopback" with or without the colon builds a loopback connection without going through
  // address parsing.
  if (text == "loopback:" || text == "loopback") {
    auto impl = std::make_unique<dulo_ConnectionImpl>(dulo_ConnectionImpl::Kind::kLoopback);
    impl->set_log_names(local_in_logfile_name, local_out_logfile_name);
    return dulo_ConnectionImpl::wrap(std::move(impl));
  }
  auto impl = std::make_unique<dulo_ConnectionImpl>(dulo_ConnectionImpl::Kind::kServer);
  impl->set_log_names(local_in_logfile_name, local_out_logfile_name);
  std::string host, why;
  int port = 0;
  sockaddr_in addr{};
  if (dulo_core::split_host_port(text, dulo_DEFAULT_LISTEN_PORT_NO, &host, &port, &why) != 0 ||
      dulo_core::resolve_ipv4(host, port, &addr, &why) != 0) {
    dulo_diagnostic("dulo_Connection: cannot listen on '%s': %s\n", text.c_str(), why.c_str());
    // A name that cannot be split or resolved still yields a connection object, put in its failed
    // state, rather than null.
    impl->fail();
  } else {
    impl->start_server(addr, port);
  }
  return dulo_ConnectionImpl::wrap(std::move(impl));
}

namespace {

bool is_file_name(const std::string &name) {
  // Either "file:" at the start or "@file:" anywhere in the name marks a log file.
  return name.rfind("file:", 0) == 0 || name.find("@file:") != std::string::npos;
}

std::string text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// The path of "file:path", "file://path" or "Device@file://path".
std::string file_path_of(const std::string &name) {
  const size_t at = name.rfind("file:", 0) == 0 ? 0 : name.find("@file:") + 1;
  std::string path = name.substr(at + 5);
  if (path.rfind("//", 0) == 0) path.erase(0, 2);
  return path;
}

dulo_Connection *open_file_connection(const std::string &path, const char *local_in,
                                      const char *local_out, const char *remote_in,
                                      const char *remote_out, bool force) {
  // Remote log names are only reported, never used, for a file connection.
  for (const char *remote : {remote_in, remote_out}) {
    if (remote != nullptr && remote[0] != '\0') {
      dulo_diagnostic("dulo_get_connection_by_name: a file connection keeps no remote logs; "
                           "%s is not written\n", remote);
    }
  }
  const auto make = [&]() -> dulo_Connection * {
    std::string why;
    auto reader = dulo_core::LogReader::open_file(path, dulo_FILE_CONNECTIONS_SHOULD_PRELOAD,
                                                  dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE, &why);
    auto impl = std::make_unique<dulo_ConnectionImpl>(dulo_ConnectionImpl::Kind::kFile);
    if (reader == nullptr) {
      dulo_diagnostic("dulo_File_Connection: cannot read the log '%s': %s\n", path.c_str(),
                   why.c_str());
      // A log that cannot be opened still yields a connection, marked failed.
      impl->fail();
      return dulo_ConnectionImpl::wrap(std::move(impl));
    }
    impl->set_log_names(local_in, local_out);
    impl->start_file(std::move(reader), path);
    return dulo_ConnectionImpl::wrap(std::move(impl));
  };
  // A file that cannot be read is not shared: a later try may succeed.
  if (force || access(path.c_str(), R_OK) != 0) return make();
  // The "file|" prefix keeps these keys apart from network ones; the key includes the local log
  // names as well as the path.
  const std::string key = "file|" + path + "|" + text_or_empty(local_in) + "|" +
                          text_or_empty(local_out);
  return dulo_core::registry_share(key, make);
}

// A client of a server that this process starts (core/remote_start.h).
dulo_Connection *open_remote_start(const std::string &name, const char *local_in,
                                   const char *local_out, const char *remote_in,
                                   const char *remote_out, bool force) {
  static const char *const kWho = "dulo_get_connection_by_name";
  dulo_core::RemoteStart what;
  std::string why;
  // Each early exit here returns null, unlike a file connection that cannot be read.
  if (!dulo_core::parse_remote_start(name, &what, &why)) {
    dulo_diagnostic("%s: cannot use '%s': %s\n", kWho, name.c_str(), why.c_str());
    return nullptr;
  }
  if (!dulo_core::is_this_host(what.host)) {
    dulo_diagnostic("%s: cannot use '%s': servers are started on this machine only, not on %s\n",
                    kWho, name.c_str(), what.host.c_str());
    return nullptr;
  }
  sockaddr_in server{};
  if (dulo_core::resolve_ipv4("127.0.0.1", what.port, &server, &why) != 0) {
    dulo_diagnostic("%s: cannot use '%s': %s\n", kWho, name.c_str(), why.c_str());
    return nullptr;
  }
  const auto make = [&]() -> dulo_Connection * {
    // The server is started inside `make`, so a shared lookup starts it only when the registry
    // calls `make`; if the start fails, `make` gives null.
    if (dulo_core::start_remote_server(what, &why) != 0) {
      dulo_diagnostic("%s: cannot start the server of '%s': %s\n", kWho, name.c_str(),
                      why.c_str());
      return nullptr;
    }
    auto impl = std::make_unique<dulo_ConnectionImpl>(dulo_ConnectionImpl::Kind::kClient);
    impl->set_log_names(local_in, local_out);
    impl->set_remote_log_names(remote_in, remote_out);
    impl->start_client(server, nullptr);
    return dulo_ConnectionImpl::wrap(std::move(impl));
  };
  if (force) return make();
  // One server per location (and log names): every object on the name
  // shares the connection, and the program is started once.
  const std::string at_location = name.substr(name.find('@') == std::string::npos
                                                  ? 0
                                                  : name.find('@') + 1);
  const std::string key = "start|" + at_location + "|" + text_or_empty(local_in) + "|" +
                          text_or_empty(local_out) + "|" + text_or_empty(remote_in) + "|" +
                          text_or_empty(remote_out);
  return dulo_core::registry_share(key, make);
}

}  // namespace

dulo_Connection *dulo_get_connection_by_name(const char *device_name,
                                              const char *local_in_logfile_name,
                                              const char *local_out_logfile_name,
                                              const char *remote_in_logfile_name,
                                              const char *remote_out_logfile_name,
                                              const char *NIC_IPaddress, bool force_connection) {
  static const char *const kWho = "dulo_get_connection_by_name";
  // A null or empty name is refused here, before any other parsing.
  if (device_name == nullptr || device_name[0] == '\0') {
    dulo_diagnostic("%s: no name given\n", kWho);
    return nullptr;
  }
  const std::string name = device_name;
  if (dulo_core::is_remote_start_name(name)) {
    return open_remote_start(name, local_in_logfile_name, local_out_logfile_name,
                             remote_in_logfile_name, remote_out_logfile_name, force_connection);
  }
  if (is_file_name(name)) {
    const std::string path = file_path_of(name);
    if (path.empty()) {
      dulo_diagnostic("%s: cannot use '%s': no file named\n", kWho, device_name);
      return nullptr;
    }
    return open_file_connection(path, local_in_logfile_name, local_out_logfile_name,
                                remote_in_logfile_name, remote_out_logfile_name, force_connection);
  }
  // "Tracker0@host:3884" gives the location "host:3884"; a name without '@' is itself the
  // location.
  const size_t at = name.find('@');
  const std::string location = at == std::string::npos ? name : name.substr(at + 1);
  std::string host, why;
  int port = 0;
  sockaddr_in server{};
  if (dulo_core::split_host_port(location, dulo_DEFAULT_LISTEN_PORT_NO, &host, &port, &why) != 0) {
    dulo_diagnostic("%s: cannot use '%s': %s\n", kWho, device_name, why.c_str());
    return nullptr;
  }
  // Unlike a server name, a client name needs a host, so ":3883" is refused here.
  if (host.empty()) {
    dulo_diagnostic("%s: cannot use '%s': no host\n", kWho, device_name);
    return nullptr;
  }
  if (dulo_core::resolve_ipv4(host, port, &server, &why) != 0) {
    dulo_diagnostic("%s: cannot use '%s': %s\n", kWho, device_name, why.c_str());
    return nullptr;
  }
  sockaddr_in local{};
  const bool have_local = NIC_IPaddress != nullptr && NIC_IPaddress[0] != '\0';
  // The interface address is resolved with port 0.
  if (have_local && dulo_core::resolve_ipv4(NIC_IPaddress, 0, &local, &why) != 0) {
    dulo_diagnostic("%s: cannot use the interface '%s': %s\n", kWho, NIC_IPaddress,
                 why.c_str());
    return nullptr;
  }
  // `make` captures the resolved addresses by reference and is called either at once or through
  // the registry, before this function returns.
  const auto make = [&]() {
    auto impl = std::make_unique<dulo_ConnectionImpl>(dulo_ConnectionImpl::Kind::kClient);
    impl->set_log_names(local_in_logfile_name, local_out_logfile_name);
    impl->set_remote_log_names(remote_in_logfile_name, remote_out_logfile_name);
    impl->start_client(server, have_local ? &local : nullptr);
    return dulo_ConnectionImpl::wrap(std::move(impl));
  };
  if (force_connection) return make();
  // A caller that names logs shares only with callers naming the same ones.
  const std::string key =
      dulo_core::address_text(server) + "|" + (have_local ? dulo_core::address_text(local) : "") +
      "|" + text_or_empty(local_in_logfile_name) + "|" + text_or_empty(local_out_logfile_name) +
      "|" + text_or_empty(remote_in_logfile_name) + "|" + text_or_empty(remote_out_logfile_name);
  return dulo_core::registry_share(key, make);
}

int dulo_device_part_of_name(const char *name, char *out, size_t out_size) {
  if (name == nullptr || out == nullptr || out_size == 0) return -1;
  const char *at = std::strchr(name, '@');
  // "Tracker0@host" gives "Tracker0"; a name without '@' is copied whole.
  const size_t n = at != nullptr ? static_cast<size_t>(at - name) : std::strlen(name);
  // `out` needs room for the copied characters plus the terminating NUL; if it is too small, -1 is
  // returned and nothing is written.
  if (n + 1 > out_size) return -1;
  std::memcpy(out, name, n);
  out[n] = '\0';
  return 0;
}
