// The logs of a connection: local logs, log filters, and the remote logs a
// client asks its server to keep (requested in a kLogRequest frame when the
// client attaches, answered with a kLogReply frame naming what the server
// accepted).
#include "foundation/diagnostics.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/connection_impl.h"
#include "core/udp_wire.h"
#include "core/wire_format.h"

namespace {

// Keeps a connection's local logs, its log filters, and the remote logs a server keeps for its
// clients. Local writers come from set_log_names, or from set_log_names_in, which opens them
// inside a directory descriptor. Each message is passed through the filters in keep_in_log before
// log_incoming writes it to up to two writers. A client sends the names it wants with
// send_remote_log_request. The server's control decodes that kLogRequest, grant_remote_log checks
// each name and opens a writer inside remote_dir_fd_, and a kLogReply carries back the granted
// names, which remote_logs_granted stores for remote_logs_state. The process-wide directory
// setting is read under directory_mutex, and it is only copied when open_remote_log_directory
// runs.
std::mutex &directory_mutex() {
  static std::mutex m;
  return m;
}

// Empty: the working directory.
std::string &remote_log_directory() {
  // A function-local static, so it is built on first use; it is written and read here only while
  // directory_mutex is held.
  static std::string path;
  return path;
}

// A name from the network as it may be printed: non-printing bytes as '?'.
std::string printable(std::string_view name) {
  std::string out(name);
  for (char &c : out) {
    // Bytes are compared as unsigned char so that bytes of 0x80 and above, which are negative when
    // char is signed, are caught too. For example, "a\tb" prints as "a?b".
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  return out;
}

// Remote-log names are at most this long.
constexpr size_t kMaxRemoteLogName = 64;

// Why a name a client sent may not name a remote log, or null when it may:
// a plain, harmless file name (letters, digits, '.', '_', '-'; not hidden,
// not taken for an option), so that it reaches nothing outside the log
// directory and shows nothing odd in a listing or on a terminal.
const char *remote_log_name_problem(std::string_view name) {
  if (name.empty()) return "an empty name";
  // The length is checked before the character loop, so that loop never scans more than 64 bytes.
  if (name.size() > kMaxRemoteLogName) return "longer than 64 characters";
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!plain) return "holds a character other than A-Z a-z 0-9 . _ -";
  }
  // '.' passes the character test, so ".", ".." and hidden names are caught here instead. "../x"
  // never gets this far, because '/' already failed the loop.
  if (name[0] == '.') return "begins with '.'";
  if (name[0] == '-') return "begins with '-'";
  return nullptr;
}

}  // namespace

// stat follows symlinks, so a symlink to a directory is accepted. A null, empty, missing or
// non-directory path returns -1 and leaves the previous setting as it was. Connections that have
// already opened the old directory keep their descriptor.
int dulo_set_remote_log_directory(const char *path) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    dulo_diagnostic("dulo_set_remote_log_directory: '%s' is not a directory\n",
                 path != nullptr ? path : "(null)");
    return -1;
  }
  std::lock_guard<std::mutex> lock(directory_mutex());
  remote_log_directory() = path;
  return 0;
}

void dulo_ConnectionImpl::set_log_names(const char *local_in, const char *local_out) {
  // A null name becomes empty, and empty means no log.
  local_in_log_ = local_in != nullptr ? local_in : "";
  local_out_log_ = local_out != nullptr ? local_out : "";
  // A server's incoming log is one file per peer (open_peer_logs); a
  // loopback connection has no peers, so nothing comes in.
  if (!local_in_log_.empty() && (kind_ == Kind::kClient || kind_ == Kind::kFile)) {
    in_log_ = std::make_unique<dulo_core::LogWriter>(local_in_log_, senders_, types_);
  }
  if (!local_out_log_.empty()) {
    out_log_ = std::make_unique<dulo_core::LogWriter>(local_out_log_, senders_, types_);
  }
}

// The directory is opened once as a descriptor, so every later remote log is created relative to
// it (by fstatat and the directory_fd option). Later changes to the setting or to the working
// directory therefore do not move these logs. On failure remote_dir_fd_ stays negative, and
// grant_remote_log then refuses every name.
void dulo_ConnectionImpl::open_remote_log_directory() {
  std::string dir;
  {
    std::lock_guard<std::mutex> lock(directory_mutex());
    dir = remote_log_directory();
  }
  if (dir.empty()) dir = ".";
  // O_DIRECTORY makes the open fail if the path is no longer a directory. O_CLOEXEC keeps the
  // descriptor out of exec'd children.
  remote_dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (remote_dir_fd_ < 0) {
    dulo_diagnostic("dulo_Connection: cannot open the remote-log directory '%s': %s; remote logs "
                 "are refused\n",
                 dir.c_str(), std::strerror(errno));
  }
}

// The names are only stored here; send_remote_log_request is what puts them on the wire.
void dulo_ConnectionImpl::set_remote_log_names(const char *remote_in, const char *remote_out) {
  remote_in_log_ = remote_in != nullptr ? remote_in : "";
  remote_out_log_ = remote_out != nullptr ? remote_out : "";
  for (std::string *name : {&remote_in_log_, &remote_out_log_}) {
    // A name longer than dulo_wire::kMaxNameLength is cleared instead of sent. remote_logs_state
    // then treats it as not asked for.
    if (name->size() > dulo_wire::kMaxNameLength) {
      dulo_diagnostic("dulo_Connection: the remote log name '%s' is too long; not asked for\n",
                   name->c_str());
      name->clear();
    }
  }
}

// Filters run in the order they were registered. Registering the same pair twice runs it twice. A
// null filter returns -1.
int dulo_ConnectionImpl::register_log_filter(dulo_LOGFILTER filter, void *userdata) {
  if (filter == nullptr) return -1;
  log_filters_.push_back(LogFilter{filter, userdata});
  return 0;
}

bool dulo_ConnectionImpl::keep_in_log(const dulo_HANDLERPARAM &p) {
  // By index: a filter may register another.
  for (size_t i = 0; i < log_filters_.size(); ++i) {
    // The entry is copied, not referenced, because a filter that registers another may make
    // push_back reallocate the vector.
    const LogFilter f = log_filters_[i];
    // The first nonzero return drops the message from every log, and the filters after it are not
    // asked. With an empty list, every message is kept.
    if (f.filter(f.userdata, p) != 0) return false;
  }
  return true;
}

void dulo_ConnectionImpl::log_incoming(dulo_core::LogWriter *a, dulo_core::LogWriter *b,
                                       const dulo_HANDLERPARAM &p) {
  // The filters run once per message however many writers there are, and not at all when there is
  // no writer. So a filter is asked only when a record would be written.
  if (a == nullptr && b == nullptr) return;
  if (!keep_in_log(p)) return;
  const dulo_uint32 length = static_cast<dulo_uint32>(p.payload_len);
  if (a != nullptr) a->write(p.type, p.sender, p.msg_time, p.buffer, length);
  if (b != nullptr) b->write(p.type, p.sender, p.msg_time, p.buffer, length);
}

int dulo_ConnectionImpl::save_log_so_far() {
  int rc = 0;
  for (dulo_core::LogWriter *w : {in_log_.get(), out_log_.get()}) {
    if (w != nullptr && !w->off() && w->flush() != 0) rc = -1;
  }
  for (auto &peer : peers_) {
    for (dulo_core::LogWriter *w :
         {peer->in_log.get(), peer->remote_in_log.get(), peer->remote_out_log.get()}) {
      if (w != nullptr && !w->off() && w->flush() != 0) rc = -1;
    }
  }
  return rc;
}

void dulo_ConnectionImpl::open_peer_logs(dulo_core::Endpoint &peer) {
  // The serial counts every accepted peer, from 1, before the early return, so file suffixes
  // follow attach order. For example, local_in "svr_in" makes the second peer's file "svr_in-2".
  peer.serial = ++peers_accepted_;
  if (local_in_log_.empty()) return;
  peer.in_log = std::make_unique<dulo_core::LogWriter>(
      local_in_log_ + "-" + std::to_string(peer.serial), senders_, types_);
}

void dulo_ConnectionImpl::send_remote_log_request(dulo_core::Endpoint &peer) {
  // The answer state is reset first, so remote_logs_state reports -1 until this link's kLogReply
  // arrives. When no remote names are wanted, nothing is sent and the state is 1.
  remote_answered_ = false;
  remote_in_granted_.clear();
  remote_out_granted_.clear();
  if (remote_in_log_.empty() && remote_out_log_.empty()) return;
  uint8_t frame[dulo_wire::kMaxLogNamesFrame];
  const size_t n =
      dulo_wire::encode_log_names(dulo_wire::kLogRequest, remote_in_log_, remote_out_log_, frame);
  // A zero size is taken as no frame, and nothing is sent.
  if (n > 0) append_to(peer, frame, n, nullptr, 0);
}

bool dulo_ConnectionImpl::control(dulo_core::Endpoint &peer, dulo_int32 type,
                                  const uint8_t *payload, dulo_uint32 length) {
  // Returning false has the caller drop the peer. Unknown control types return true and are
  // ignored. A request that reaches a client, or a reply that reaches a server, is decoded and
  // then ignored.
  if (type == dulo_udp::kUdpOffer) return take_udp_offer(peer, payload, length);
  if (type == dulo_udp::kUdpClosed) return take_udp_closed(peer);
  if (type != dulo_wire::kLogRequest && type != dulo_wire::kLogReply) return true;  // later kinds
  std::string_view in, out;
  const char *why = nullptr;
  // This fails when a frame's name lengths run past its payload, and the peer is then dropped.
  if (!dulo_wire::decode_log_names(payload, length, &in, &out, &why)) return false;
  if (type == dulo_wire::kLogRequest && kind_ == Kind::kServer) grant_remote_logs(peer, in, out);
  if (type == dulo_wire::kLogReply && kind_ == Kind::kClient) remote_logs_granted(in, out);
  return true;
}

// A reply is always sent, even after a refusal, with empty names where nothing was granted, so the
// client is never left waiting.
void dulo_ConnectionImpl::grant_remote_logs(dulo_core::Endpoint &peer, std::string_view in,
                                            std::string_view out) {
  std::string in_granted, out_granted;
  if (peer.asked_for_logs) {
    // One request per link: a second one is refused whole.
    dulo_diagnostic("dulo_Connection: peer %s asked for remote logs a second time: refused\n",
                    peer.label().c_str());
  } else {
    peer.asked_for_logs = true;
    in_granted = grant_remote_log(peer, in, &peer.remote_in_log);
    out_granted = grant_remote_log(peer, out, &peer.remote_out_log);
  }
  uint8_t frame[dulo_wire::kMaxLogNamesFrame];
  const size_t n =
      dulo_wire::encode_log_names(dulo_wire::kLogReply, in_granted, out_granted, frame);
  if (n > 0) append_to(peer, frame, n, nullptr, 0);
}

// The checks run in a fixed order, and only the first reason found is reported. An empty name was
// not asked for, so it returns "" without a diagnostic. On success the name is returned as
// granted; on refusal the result is "".
std::string dulo_ConnectionImpl::grant_remote_log(dulo_core::Endpoint &peer, std::string_view name,
                                                  std::unique_ptr<dulo_core::LogWriter> *slot) {
  if (name.empty()) return "";
  const char *why = nullptr;
  if (!limits_.remote_logs) why = "this server keeps no remote logs";
  if (why == nullptr) why = remote_log_name_problem(name);
  // A std::string copy gives fstatat and the writer a NUL-terminated path.
  const std::string path(name);
  if (why == nullptr && *slot != nullptr) why = "this client has such a log already";
  if (why == nullptr && remote_dir_fd_ < 0) why = "no remote-log directory";
  // remote_logs_created_ only grows in this code, so a closed peer does not give its place back.
  if (why == nullptr && remote_logs_created_ >= limits_.remote_log_max_count) {
    why = "this server has kept as many remote logs as it may";
  }
  struct stat st;
  // AT_SYMLINK_NOFOLLOW makes a symlink, even a dangling one, count as an existing file. The
  // lookup is relative to remote_dir_fd_, and the name holds no '/', so it stays inside the
  // directory.
  if (why == nullptr && fstatat(remote_dir_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    why = "a file of that name exists";
  }
  if (why == nullptr) {
    // Two clients asking for one name before either log has a file.
    for (const auto &other : peers_) {
      for (const auto *w : {other->remote_in_log.get(), other->remote_out_log.get()}) {
        if (w != nullptr && w->path() == path) why = "another client asked for that name";
      }
    }
  }
  if (why != nullptr) {
    // The name came from the network, so it is printed through printable.
    dulo_diagnostic("dulo_Connection: peer %s asked for the log '%s': refused, %s\n",
                 peer.label().c_str(), printable(name).c_str(), why);
    return "";
  }
  dulo_core::LogWriterOptions options;
  options.directory_fd = remote_dir_fd_;
  options.max_bytes = limits_.remote_log_max_bytes;
  *slot = std::make_unique<dulo_core::LogWriter>(path, senders_, types_, options);
  // The count goes up when the log is granted, whether or not a record is ever written.
  ++remote_logs_created_;
  return path;
}

void dulo_ConnectionImpl::remote_logs_granted(std::string_view in, std::string_view out) {
  remote_answered_ = true;
  remote_in_granted_ = std::string(in);
  remote_out_granted_ = std::string(out);
  const std::pair<const std::string *, std::string_view> asked[] = {{&remote_in_log_, in},
                                                                    {&remote_out_log_, out}};
  for (const auto &[wanted, granted] : asked) {
    // A wanted name that does not come back unchanged counts as refused. For example, asking for
    // "kept_in" and getting "" is reported. An empty wanted name is never reported.
    if (!wanted->empty() && granted != *wanted) {
      dulo_diagnostic("dulo_Connection: the server at %s refused to keep the log '%s'\n",
                   server_label_.c_str(), wanted->c_str());
    }
  }
}

// ---- logs a device keeps for its clients

const char *dulo_remote_log_name_problem(const char *name) {
  // A null name gets its own reason; any other name is checked by the same rules as remote-log
  // names.
  if (name == nullptr) return "not a file name";
  return remote_log_name_problem(name);
}

int dulo_dup_remote_log_directory(dulo_Connection *server) {
  if (server == nullptr) return -1;
  dulo_ConnectionImpl *impl = dulo_ConnectionImpl::of(server);
  // Only a server has a remote-log directory to hand out; every other kind gets -1.
  if (impl->kind() != dulo_ConnectionImpl::Kind::kServer) return -1;
  return impl->dup_remote_log_directory();
}

int dulo_ConnectionImpl::dup_remote_log_directory() const {
  // F_DUPFD_CLOEXEC returns a new close-on-exec descriptor, which the caller owns and must close,
  // or -1.
  return remote_dir_fd_ >= 0 ? fcntl(remote_dir_fd_, F_DUPFD_CLOEXEC, 0) : -1;
}

void dulo_ConnectionImpl::set_log_names_in(int directory_fd, const char *local_in,
                                           const char *local_out) {
  // A client keeps no remote-log directory of its own: the slot holds this
  // one, and the destructor closes it after the logs.
  if (remote_dir_fd_ >= 0) close(remote_dir_fd_);
  remote_dir_fd_ = directory_fd;
  local_in_log_ = local_in != nullptr ? local_in : "";
  local_out_log_ = local_out != nullptr ? local_out : "";
  // Unlike set_log_names, this builds an in_log_ whatever the kind, and it sets no max_bytes.
  dulo_core::LogWriterOptions options;
  options.directory_fd = directory_fd;
  if (!local_in_log_.empty()) {
    in_log_ = std::make_unique<dulo_core::LogWriter>(local_in_log_, senders_, types_, options);
  }
  if (!local_out_log_.empty()) {
    out_log_ = std::make_unique<dulo_core::LogWriter>(local_out_log_, senders_, types_, options);
  }
}

dulo_Connection *dulo_get_connection_logging_into(int directory_fd, const char *device_name,
                                                   const char *local_in, const char *local_out,
                                                   const char *remote_in,
                                                   const char *remote_out) {
  static const char *const kWho = "dulo_get_connection_logging_into";
  const char *names[] = {local_in, local_out};
  // A directory is required only when at least one local name is non-empty.
  const bool any = (local_in != nullptr && local_in[0] != '\0') ||
                   (local_out != nullptr && local_out[0] != '\0');
  if (any && directory_fd < 0) {
    dulo_diagnostic("%s: no log directory; the logs are refused\n", kWho);
    return nullptr;
  }
  for (const char *name : names) {
    if (name == nullptr || name[0] == '\0') continue;
    const char *why = remote_log_name_problem(name);
    struct stat st;
    // As with remote logs, an existing file or symlink is never reused.
    if (why == nullptr && fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      why = "a file of that name exists";
    }
    // The same non-empty name for both logs is caught while checking the first name, and refused
    // then.
    if (why == nullptr && local_in != nullptr && local_out != nullptr &&
        std::strcmp(local_in, local_out) == 0) {
      why = "named for both logs";
    }
    if (why != nullptr) {
      dulo_diagnostic("%s: the log '%s' is refused: %s\n", kWho, printable(name).c_str(), why);
      return nullptr;
    }
  }
  // The connection is made without local logs; they are set afterwards, inside the directory. The
  // remote names pass straight through.
  dulo_Connection *c = dulo_get_connection_by_name(device_name, nullptr, nullptr, remote_in,
                                                   remote_out, nullptr, true);
  if (c == nullptr || !any) return c;
  // The connection gets its own copy, so the caller keeps directory_fd. If the copy fails, the new
  // connection's reference is dropped.
  const int fd = fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    dulo_perror(kWho);
    c->removeReference();
    return nullptr;
  }
  dulo_ConnectionImpl::of(c)->set_log_names_in(fd, local_in, local_out);
  return c;
}

int dulo_remote_logs_granted(dulo_Connection *c) {
  if (c == nullptr) return -1;
  return dulo_ConnectionImpl::of(c)->remote_logs_state();
}

int dulo_ConnectionImpl::remote_logs_state() const {
  // The result is 1 when nothing was asked, -1 while waiting, and 0 if either wanted name was not
  // granted exactly. For example, asking for ("a","") and getting back ("a","") gives 1.
  if (remote_in_log_.empty() && remote_out_log_.empty()) return 1;
  if (!remote_answered_) return -1;
  return remote_in_granted_ == remote_in_log_ && remote_out_granted_ == remote_out_log_ ? 1 : 0;
}
