#include "core/log_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>

#include "core/wire_format.h"

namespace dulo_core {

namespace lf = dulo::log_format;

namespace {

// Bytes asked of the file per read when reading as needed.
constexpr size_t kReadBlock = 256 * 1024;

}  // namespace

namespace {
// Buffers from this size on are mapped rather than taken from the heap, in
// huge pages where the system gives them.
constexpr size_t kMapFrom = 1 << 20;
constexpr size_t kHugePage = 2 << 20;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// `n` bytes of fresh, writable memory aligned to a huge page, with every
// page present; null when it cannot be mapped. *mapped_size gets what to
// unmap.
uint8_t *map_populated(size_t n, size_t *mapped_size) {
  const size_t size = round_up(n, kHugePage);
  void *p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Trim to an aligned run, so that whole huge pages fit.
  const auto base = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = round_up(base, kHugePage);
  if (start > base) munmap(p, start - base);
  const size_t tail = base + size + kHugePage - (start + size);
  if (tail > 0) munmap(reinterpret_cast<void *>(start + size), tail);
  auto *at = reinterpret_cast<uint8_t *>(start);
  // A few hundred faults of 2 MiB instead of one per 4 KiB page; where
  // huge pages or populating are not offered, the pages come as the file
  // is read into them.
  madvise(at, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(at, size, MADV_POPULATE_WRITE);
#endif
  *mapped_size = size;
  return at;
}
}  // namespace

bool LogReader::Buffer::resize(size_t n, size_t keep) {
  uint8_t *fresh = nullptr;
  bool mapped = false;
  size_t size = n;
  if (n >= kMapFrom) {
    fresh = map_populated(n, &size);
    mapped = fresh != nullptr;
  }
  if (fresh == nullptr) {
    size = n;
    fresh = new (std::nothrow) uint8_t[n > 0 ? n : 1];
  }
  if (fresh == nullptr) return false;
  if (keep > 0) std::memcpy(fresh, data_, keep);
  release();
  data_ = fresh;
  size_ = size;
  mapped_ = mapped;
  return true;
}

void LogReader::Buffer::release() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

LogReader::~LogReader() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<LogReader> LogReader::open_file(const std::string &path, bool preload,
                                                bool accumulate, std::string *why) {
  std::unique_ptr<LogReader> r(new LogReader());
  r->fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r->fd_ < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  r->accumulate_ = accumulate || preload;
  if (!preload) return r;
  // The whole file in one buffer, sized by the file (which may still grow).
  struct stat st;
  r->capacity_ = fstat(r->fd_, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1
                                                          : kReadBlock;
  if (!r->buffer_.resize(r->capacity_, 0)) {
    *why = "not enough memory to load the file";
    return nullptr;
  }
  for (;;) {
    if (r->end_ == r->capacity_) {
      if (!r->buffer_.resize(r->capacity_ * 2, r->end_)) {
        *why = "not enough memory to load the file";
        return nullptr;
      }
      r->capacity_ *= 2;
    }
    const ssize_t got = read(r->fd_, r->buffer_.get() + r->end_, r->capacity_ - r->end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::string("reading the file failed: ") + std::strerror(errno);
      return nullptr;
    }
    if (got == 0) break;
    r->end_ += static_cast<size_t>(got);
  }
  r->file_done_ = true;
  close(r->fd_);
  r->fd_ = -1;
  return r;
}

std::unique_ptr<LogReader> LogReader::from_bytes(const uint8_t *bytes, size_t n) {
  std::unique_ptr<LogReader> r(new LogReader());
  r->capacity_ = n;
  if (!r->buffer_.resize(n, 0)) return nullptr;
  if (n > 0) std::memcpy(r->buffer_.get(), bytes, n);
  r->end_ = n;
  r->file_done_ = true;
  return r;
}

bool LogReader::fill(size_t n) {
  if (!accumulate_ && pos_ > 0) {
    // Only the bytes from the next record on are kept.
    const size_t keep = end_ - pos_;
    if (keep > 0) std::memmove(buffer_.get(), buffer_.get() + pos_, keep);
    start_ += pos_;
    end_ = keep;
    pos_ = 0;
  }
  size_t want = end_ + kReadBlock;
  if (want < pos_ + n) want = pos_ + n;
  if (capacity_ < want) {
    size_t grown = capacity_ * 2 > want ? capacity_ * 2 : want;
    if (!buffer_.resize(grown, end_)) {
      damage_ = "not enough memory to read the file";
      return false;
    }
    capacity_ = grown;
  }
  for (;;) {
    const ssize_t got = read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      damage_ = std::string("reading the file failed: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) file_done_ = true;
    end_ += static_cast<size_t>(got);
    return true;
  }
}

bool LogReader::read_until(size_t n) {
  while (end_ - pos_ < n) {
    if (file_done_ || fd_ < 0) return false;
    if (!fill(n)) return false;
  }
  return true;
}

LogReader::Next LogReader::fail(const char *why) {
  if (damage_.empty()) damage_ = why;
  damage_ += " (at byte " + std::to_string(offset()) + ")";
  stopped_ = true;
  stopped_as_ = Next::kDamaged;
  return Next::kDamaged;
}

LogReader::Next LogReader::next(Record *out) {
  if (stopped_) return stopped_as_;
  if (!ensure(lf::kRecordHeaderSize)) {
    if (!damage_.empty()) return fail("");
    if (end_ == pos_) {
      stopped_ = true;
      stopped_as_ = Next::kEnd;
      return Next::kEnd;
    }
    return fail("the file ends inside a record header");
  }
  const lf::RecordHeader header = lf::decode_record_header(buffer_.get() + pos_);
  if (header.payload_length < 0 ||
      static_cast<uint32_t>(header.payload_length) > dulo_wire::kMaxPayload) {
    damage_ = "a record announces an impossible payload length of " +
              std::to_string(header.payload_length) + " bytes";
    return fail("");
  }
  const size_t whole = lf::kRecordHeaderSize + static_cast<size_t>(header.payload_length);
  if (!ensure(whole)) {
    if (!damage_.empty()) return fail("");
    return fail("the file ends inside a record");
  }
  out->header = header;
  out->payload = buffer_.get() + pos_ + lf::kRecordHeaderSize;
  out->offset = offset();
  pos_ += whole;
  return Next::kRecord;
}

int LogReader::rewind() {
  stopped_ = false;
  damage_.clear();
  if (start_ == 0) {
    // Everything from the first byte on is still here.
    pos_ = 0;
    return 0;
  }
  if (fd_ < 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    damage_ = std::string("rewinding the file failed: ") + std::strerror(errno);
    fail("");
    return -1;
  }
  start_ = pos_ = end_ = 0;
  file_done_ = false;
  return 0;
}

}  // namespace dulo_core
