// One log file of a connection: the records of the messages it is given, in
// the layout of core/log_format.h, behind the magic header, with a name
// record before the first record of every sender and type, so that the file
// replays on its own.
//
// Contract:
//   - The file is created when the first record is written, never before
//     (a log whose messages are all filtered out leaves no file), with
//     O_CREAT|O_EXCL|O_NOFOLLOW: an existing file or link is never
//     overwritten or followed. A file that cannot be created switches the
//     log off with one diagnostic; writing on does no harm.
//   - Records are buffered and written in blocks (at kFlushBytes, flush(),
//     close()); nothing is allocated per record once the buffer has grown.
//   - When a write fails (a full disk, an I/O error) the log is switched off
//     with a diagnostic and the records of the failed write are saved in the
//     emergency log (kEmergencyLogPath): a log file of their own (magic
//     header and names first), created only when no such file exists
//     (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600); otherwise they are lost, with
//     a diagnostic.
#ifndef DULO_CORE_LOG_WRITER_H
#define DULO_CORE_LOG_WRITER_H

#include <fcntl.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_queue.h"
#include "core/name_table.h"

namespace dulo_core {

constexpr const char *kEmergencyLogPath = "/tmp/dulo_emergency_log";

using WriteFn = ssize_t (*)(int fd, const void *bytes, size_t n);

struct LogWriterOptions {
  // The directory `path` is relative to (AT_FDCWD: the working directory).
  // Not owned; must stay open while the writer lives.
  int directory_fd = AT_FDCWD;
  const char *emergency_path = kEmergencyLogPath;
  // The system call that writes the log (tests make it fail); the
  // emergency log is written with write(2).
  WriteFn write_fn = ::write;
  // The most the file may hold (0: no bound). The record that would pass it
  // and every later one are not written, with one diagnostic; what came
  // before stays whole.
  uint64_t max_bytes = 0;
};

class LogWriter {
 public:
  // Records are written out once this much is buffered.
  static constexpr size_t kFlushBytes = 64 * 1024;

  // `senders` and `types` name the ids of the records; they must outlive
  // the writer. Nothing is opened yet.
  LogWriter(std::string path, const NameTable &senders, const NameTable &types,
            LogWriterOptions options = LogWriterOptions());
  ~LogWriter();  // close()
  LogWriter(const LogWriter &) = delete;
  LogWriter &operator=(const LogWriter &) = delete;

  // Appends the record of one message (ids as registered in the tables,
  // both valid). 0, or -1 when the log is off.
  int write(int32_t type, int32_t sender, timeval time, const char *payload, uint32_t length);
  // Writes out what is buffered. 0, or -1 when the log is (now) off.
  int flush();
  // Flushes and closes the file; later writes are refused. 0 or -1.
  int close();

  bool off() const { return off_; }
  // True once the file reached options.max_bytes.
  bool full() const { return full_; }
  bool file_created() const { return created_; }
  const std::string &path() const { return path_; }

 private:
  int create_file();
  static void append_record(ByteQueue &to, int32_t type, int32_t sender, timeval time,
                            const void *payload, uint32_t length);
  static void append_name(ByteQueue &to, int32_t kind, int32_t id, const char *name,
                          timeval time);
  // Writes `n` bytes to `fd` whole with `fn`. 0, or -1 with errno set.
  static int write_all(WriteFn fn, int fd, const uint8_t *bytes, size_t n);
  void save_in_emergency_log(const uint8_t *bytes, size_t n);
  void switch_off();

  std::string path_;
  const NameTable &senders_;
  const NameTable &types_;
  LogWriterOptions options_;
  int fd_ = -1;
  bool created_ = false;
  bool off_ = false;
  bool closed_ = false;
  bool flushed_any_ = false;
  bool full_ = false;
  uint64_t bytes_ = 0;  // written and buffered
  ByteQueue buffer_;
  // Which ids this file has named already (sized kMaxIds on creation).
  std::vector<bool> named_senders_;
  std::vector<bool> named_types_;
};

}  // namespace dulo_core

#endif
