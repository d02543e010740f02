// Reads the records of a log file (layout in core/log_format.h) one at a
// time, for the replay of a file connection. It checks only what it needs to
// cut records safely: a header that is whole, a payload length from 0 to
// dulo_wire::kMaxPayload, a payload that is whole. Anything else is damage:
// the reader stops there, and every record before it has been returned.
//
// The bytes come from a file, read in blocks as they are needed or all at
// once (preload), or from memory. With `accumulate` (or preload) every byte
// read stays in memory, so that rewind() reads nothing again; without it the
// reader keeps only the record it returned last and reads the file again
// after a rewind.
#ifndef DULO_CORE_LOG_READER_H
#define DULO_CORE_LOG_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/log_format.h"

namespace dulo_core {

class LogReader {
 public:
  enum class Next { kRecord, kEnd, kDamaged };
  struct Record {
    dulo::log_format::RecordHeader header;
    // header.payload_length bytes, valid until the next call of next() or
    // rewind().
    const uint8_t *payload = nullptr;
    uint64_t offset = 0;  // of the record's header in the file
  };

  // Null (and *why set) when the file cannot be opened or preloaded.
  static std::unique_ptr<LogReader> open_file(const std::string &path, bool preload,
                                              bool accumulate, std::string *why);
  // A reader over a copy of `n` bytes.
  static std::unique_ptr<LogReader> from_bytes(const uint8_t *bytes, size_t n);

  ~LogReader();
  LogReader(const LogReader &) = delete;
  LogReader &operator=(const LogReader &) = delete;

  // The next whole record; kEnd when the file ends cleanly between records;
  // kDamaged (see damage()) when it ends inside a record, a read fails or a
  // payload length is impossible. After kEnd or kDamaged it keeps answering
  // the same until rewind().
  Next next(Record *out);
  // Back to the first record. 0, or -1 when the file cannot be read again.
  int rewind();

  // What was wrong, after kDamaged ("the file ends inside a record header").
  const std::string &damage() const { return damage_; }
  // File offset of the next record.
  uint64_t offset() const { return start_ + pos_; }
  // Bytes held in memory now.
  size_t bytes_held() const { return end_; }

 private:
  LogReader() = default;
  // True when end_ - pos_ >= n after reading what is needed.
  bool ensure(size_t n) { return end_ - pos_ >= n || read_until(n); }
  bool read_until(size_t n);
  bool fill(size_t n);
  Next fail(const char *why);

  // Memory for the file's bytes. Large buffers are mapped in huge pages
  // (where the system offers them) populated at once, which loads a whole
  // file several times as fast as faulting fresh 4 KiB pages in one read
  // at a time.
  class Buffer {
   public:
    Buffer() = default;
    ~Buffer() { release(); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    // Replaces the memory by `n` bytes that begin with the first `keep`
    // bytes of the old. False (and unchanged) when memory runs out.
    bool resize(size_t n, size_t keep);
    uint8_t *get() const { return data_; }

   private:
    void release();
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
  };

  int fd_ = -1;
  bool accumulate_ = true;
  bool file_done_ = false;
  Buffer buffer_;
  size_t capacity_ = 0;
  uint64_t start_ = 0;  // file offset of buffer_[0]
  size_t pos_ = 0;      // next record
  size_t end_ = 0;      // bytes valid in buffer_
  bool stopped_ = false;
  Next stopped_as_ = Next::kEnd;
  std::string damage_;
};

}  // namespace dulo_core

#endif
