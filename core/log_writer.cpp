/*
 * Writes one connection's records to a log file through a ByteQueue that flush() empties with
 * options_.write_fn. The file is created only by the first write(), which also queues the cookie
 * record; after that, write() queues a sender name record and a type name record the first time
 * each id appears, then the record itself. A failed flush saves the buffer in the emergency log,
 * and switch_off() then ends the log. From then on off_ (or closed_ after close()) makes every
 * write() return -1.
 */
#include "foundation/diagnostics.h"
#include "core/log_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log_format.h"
#include "core/wire_format.h"

namespace dulo_core {

namespace lf = dulo::log_format;

namespace {

// O_EXCL makes creation fail on any existing name, a symbolic link included, so an old file is
// never truncated. O_CLOEXEC keeps the descriptor out of child processes.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

LogWriter::LogWriter(std::string path, const NameTable &senders, const NameTable &types,
                     LogWriterOptions options)
    : path_(std::move(path)), senders_(senders), types_(types), options_(options) {}

LogWriter::~LogWriter() { close(); }

int LogWriter::create_file() {
  fd_ = openat(options_.directory_fd, path_.c_str(), kCreateFlags, 0644);
  if (fd_ < 0) {
    dulo_diagnostic("dulo_Connection: cannot create the log file '%s': %s; not logging to it\n",
                 path_.c_str(), std::strerror(errno));
    // Setting off_ here makes later writes return -1 at once, so the diagnostic appears only once
    // per writer.
    off_ = true;
    return -1;
  }
  created_ = true;
  named_senders_.assign(static_cast<size_t>(dulo_wire::kMaxIds), false);
  named_types_.assign(static_cast<size_t>(dulo_wire::kMaxIds), false);
  char cookie[128];
  static_assert(sizeof cookie > lf::kRecordHeaderSize + lf::kCookiePayloadSize + 1, "cookie");
  write_dulo_cookie(cookie, sizeof cookie, 0);
  // The cookie goes into the buffer first, which makes it the file's first record; the file itself
  // stays empty until the first flush.
  buffer_.append(cookie, dulo_cookie_size());
  return 0;
}

void LogWriter::append_record(ByteQueue &to, int32_t type, int32_t sender, timeval time,
                              const void *payload, uint32_t length) {
  lf::RecordHeader h;
  h.type = type;
  h.sender = sender;
  h.seconds = static_cast<uint32_t>(time.tv_sec);
  h.microseconds = static_cast<uint32_t>(time.tv_usec);
  h.payload_length = static_cast<int32_t>(length);
  // Header and payload are encoded straight into reserved queue space and then committed; the copy
  // is skipped for an empty payload.
  uint8_t *dst = to.reserve(lf::kRecordHeaderSize + length);
  lf::encode_record_header(h, dst);
  if (length > 0) std::memcpy(dst + lf::kRecordHeaderSize, payload, length);
  to.commit(lf::kRecordHeaderSize + length);
}

void LogWriter::append_name(ByteQueue &to, int32_t kind, int32_t id, const char *name,
                            timeval time) {
  uint8_t payload[4 + dulo_wire::kMaxNameLength + 1];
  const size_t n = lf::encode_name_payload(id, name, payload, sizeof payload);
  // A name that cannot be encoded gets no record. write() has already marked its id as named, so
  // it is not tried again.
  if (n == 0) return;
  append_record(to, kind, 0, time, payload, static_cast<uint32_t>(n));
}

int LogWriter::write(int32_t type, int32_t sender, timeval time, const char *payload,
                     uint32_t length) {
  if (off_ || closed_) return -1;
  if (type < 0 || type >= dulo_wire::kMaxIds || sender < 0 || sender >= dulo_wire::kMaxIds) {
    return -1;
  }
  if (!created_ && create_file() != 0) return -1;
  if (options_.max_bytes != 0) {
    // Room for the record and two name records, counted generously.
    const uint64_t need = bytes_ + buffer_.size() + 3 * lf::kRecordHeaderSize + length +
                          2 * (4 + dulo_wire::kMaxNameLength + 1);
    // The estimate counts the bytes already flushed, the buffer, three headers (the record and two
    // possible name records), the payload, and two name payloads at their longest.
    if (need > options_.max_bytes) {
      dulo_diagnostic("dulo_Connection: the log file '%s' reached its bound of %llu bytes; not "
                      "writing more of it\n",
                      path_.c_str(), static_cast<unsigned long long>(options_.max_bytes));
      // What is buffered is flushed before the switch-off, so every earlier record reaches the
      // file whole.
      flush();
      full_ = true;
      switch_off();
      return -1;
    }
  }
  // Name records carry the time of the record that first uses the name, so
  // that the file's first and last time stamps stay those of messages.
  if (!named_senders_[static_cast<size_t>(sender)]) {
    named_senders_[static_cast<size_t>(sender)] = true;
    append_name(buffer_, lf::kSenderNameType, sender, senders_.name(sender), time);
  }
  if (!named_types_[static_cast<size_t>(type)]) {
    named_types_[static_cast<size_t>(type)] = true;
    append_name(buffer_, lf::kTypeNameType, type, types_.name(type), time);
  }
  append_record(buffer_, type, sender, time, payload, length);
  // At kFlushBytes the buffer is written out and flush()'s result is returned, so a failing disk
  // shows as -1 from the write that triggered the flush.
  if (buffer_.size() >= kFlushBytes) return flush();
  return 0;
}

int LogWriter::write_all(WriteFn fn, int fd, const uint8_t *bytes, size_t n) {
  // A short write continues where it stopped: for 100 bytes, a return of 60 leaves 40 for the next
  // call. EINTR retries, and a return of 0 becomes EIO so the loop cannot spin.
  while (n > 0) {
    const ssize_t done = fn(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return -1;
    }
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

int LogWriter::flush() {
  if (off_) return -1;
  // With no file yet, nothing was ever written, so a flush or close without records creates no
  // file.
  if (fd_ < 0 || buffer_.empty()) return 0;
  if (write_all(options_.write_fn, fd_, buffer_.data(), buffer_.size()) != 0) {
    dulo_diagnostic("dulo_Connection: writing the log file '%s' failed: %s; log switched off\n",
                 path_.c_str(), std::strerror(errno));
    save_in_emergency_log(buffer_.data(), buffer_.size());
    switch_off();
    return -1;
  }
  flushed_any_ = true;
  bytes_ += buffer_.size();
  buffer_.clear();
  return 0;
}

void LogWriter::save_in_emergency_log(const uint8_t *bytes, size_t n) {
  const char *where = options_.emergency_path;
  // open() rather than openat(), so the emergency path ignores directory_fd. Only a missing file
  // is created, with mode 0600.
  const int fd = open(where, kCreateFlags, 0600);
  if (fd < 0) {
    dulo_diagnostic("dulo_Connection: %zu bytes of records of '%s' are lost: cannot create %s: %s\n",
                 n, path_.c_str(), where, std::strerror(errno));
    return;
  }
  int rc = 0;
  // Before any successful flush, the buffer itself begins with the cookie and the name records, so
  // it is written unchanged.
  if (flushed_any_) {
    // The file's head (magic header, names) went out earlier: the emergency
    // log gets its own, so that it replays alone.
    ByteQueue head;
    char cookie[128];
    write_dulo_cookie(cookie, sizeof cookie, 0);
    head.append(cookie, dulo_cookie_size());
    for (int32_t id = 0; id < senders_.count(); ++id) {
      if (named_senders_[static_cast<size_t>(id)]) {
        append_name(head, lf::kSenderNameType, id, senders_.name(id), timeval{0, 0});
      }
    }
    for (int32_t id = 0; id < types_.count(); ++id) {
      if (named_types_[static_cast<size_t>(id)]) {
        append_name(head, lf::kTypeNameType, id, types_.name(id), timeval{0, 0});
      }
    }
    // Written with ::write rather than options_.write_fn, so a failing write function does not
    // reach the emergency log.
    rc = write_all(::write, fd, head.data(), head.size());
  }
  if (rc == 0) rc = write_all(::write, fd, bytes, n);
  if (rc != 0) {
    dulo_diagnostic("dulo_Connection: %zu bytes of records of '%s' are lost: writing %s: %s\n",
                 n, path_.c_str(), where, std::strerror(errno));
  } else {
    dulo_diagnostic("dulo_Connection: %zu bytes of records of '%s' were saved in %s\n", n,
                 path_.c_str(), where);
  }
  ::close(fd);
}

void LogWriter::switch_off() {
  off_ = true;
  buffer_.release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int LogWriter::close() {
  // A second close() writes nothing: it returns -1 when the log was switched off and 0 otherwise.
  if (closed_) return off_ ? -1 : 0;
  const int rc = flush();
  // closed_ is set even when the flush failed, so later writes are refused either way.
  closed_ = true;
  if (fd_ >= 0 && ::close(fd_) != 0 && rc == 0) {
    dulo_diagnostic("dulo_Connection: closing the log file '%s' failed: %s\n", path_.c_str(),
                 std::strerror(errno));
    fd_ = -1;
    return -1;
  }
  fd_ = -1;
  buffer_.release();
  return rc;
}

}  // namespace dulo_core
