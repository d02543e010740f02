// The record walk shared by the log readers (log_check, log_list_senders,
// log_list_types): reads a log file record by record without the core and
// without interpreting anything but the header. Header-only, standard library
// only, so that the readers link nothing else.
#ifndef DULO_LOGTOOLS_LOG_WALK_H
#define DULO_LOGTOOLS_LOG_WALK_H

#include <sys/time.h>

#include <cstdint>
#include <cstdio>

#include "core/log_format.h"
#include "foundation/help_option.h"

namespace dulo::logtools {

// One step of the walk.
enum class WalkStep {
  kRecord,     // a header (or a payload) was read
  kEnd,        // the file ended cleanly, between two records
  kTruncated,  // the file ended inside a header, or right after a header
               // whose payload length is positive
  kError,      // a read failed, or the payload length is negative
};

// Walks the records of an open file. The file stays the caller's.
class LogWalker {
 public:
  // Payloads are read through a buffer of this size; longer ones are read
  // in pieces and dropped.
  static constexpr size_t kPayloadBufferSize = 8000;  // bytes

  explicit LogWalker(std::FILE *file) : file_(file) {}

  // Reads the next header into *out. kRecord, kEnd, kTruncated (a header cut
  // short by the end of the file) or kError.
  WalkStep next_header(log_format::RecordHeader *out) {
    uint8_t bytes[log_format::kRecordHeaderSize];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file_);
    if (std::ferror(file_)) return WalkStep::kError;
    if (got == 0) return WalkStep::kEnd;
    if (got < sizeof bytes) return WalkStep::kTruncated;
    *out = log_format::decode_record_header(bytes);
    return WalkStep::kRecord;
  }

  // Reads the payload that `header` announces. kRecord with *out_bytes = the
  // bytes read (fewer than announced when the file ends inside the payload;
  // 0 for an empty payload), kTruncated when the file ends right after a
  // header announcing a payload, kError for a failed read or a negative
  // length.
  WalkStep read_payload(const log_format::RecordHeader &header, size_t *out_bytes) {
    *out_bytes = 0;
    if (header.payload_length < 0) return WalkStep::kError;
    size_t left = static_cast<size_t>(header.payload_length);
    while (left > 0) {
      const size_t want = left < kPayloadBufferSize ? left : kPayloadBufferSize;
      const size_t got = std::fread(buffer_, 1, want, file_);
      if (std::ferror(file_)) return WalkStep::kError;
      *out_bytes += got;
      left -= got;
      if (got < want) break;  // end of file inside the payload
    }
    if (*out_bytes == 0 && header.payload_length > 0) return WalkStep::kTruncated;
    return WalkStep::kRecord;
  }

 private:
  std::FILE *file_;
  uint8_t buffer_[kPayloadBufferSize];
};

// Time arithmetic of the readers (same rules as the foundation's
// dulo_TimevalDiff and dulo_TimevalMsecs), kept here so they link nothing.
inline timeval timeval_diff(const timeval &a, const timeval &b) {
  timeval d;
  d.tv_sec = a.tv_sec - b.tv_sec;
  d.tv_usec = a.tv_usec - b.tv_usec;
  if (d.tv_sec > 0) {
    if (d.tv_usec < 0) {
      d.tv_sec -= 1;
      d.tv_usec += 1000000;
    } else if (d.tv_usec >= 1000000) {
      d.tv_sec += 1;
      d.tv_usec -= 1000000;
    }
  } else if (d.tv_sec < 0) {
    if (d.tv_usec > 0) {
      d.tv_sec += 1;
      d.tv_usec -= 1000000;
    } else if (d.tv_usec <= -1000000) {
      d.tv_sec -= 1;
      d.tv_usec += 1000000;
    }
  } else if (d.tv_usec >= 1000000) {
    d.tv_sec = 1;
    d.tv_usec -= 1000000;
  } else if (d.tv_usec <= -1000000) {
    d.tv_sec = -1;
    d.tv_usec += 1000000;
  }
  return d;
}

inline double timeval_msecs(const timeval &t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

// log_list_senders and log_list_types: walks to the end of `in` and prints
// "EOF" or "ERROR" on `out`.
inline void list_to_end(std::FILE *in, std::FILE *out) {
  LogWalker walker(in);
  log_format::RecordHeader header;
  size_t bytes = 0;
  WalkStep step;
  while ((step = walker.next_header(&header)) == WalkStep::kRecord &&
         (step = walker.read_payload(header, &bytes)) == WalkStep::kRecord) {
  }
  std::fprintf(out, "%s\n", step == WalkStep::kError ? "ERROR" : "EOF");
}

// The whole of log_list_senders and log_list_types (the two programs behave
// alike): checks the command line, walks the named file, always returns 0.
inline int list_program_main(int argc, char **argv) {
  if (argc != 2 || dulo_help_requested(argc, argv)) {
    std::fprintf(stderr, "Usage:  %s <filename>\n", argv[0]);
    return 0;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "Couldn't open \"%s\".\n", argv[1]);
    return 0;
  }
  list_to_end(in, stdout);
  std::fclose(in);
  return 0;
}

// log_check without -s: one pair of lines per record, then "EOF" or "ERROR".
inline void check_listing(std::FILE *in, std::FILE *out) {
  LogWalker walker(in);
  log_format::RecordHeader header;
  size_t bytes = 0;
  WalkStep step;
  while ((step = walker.next_header(&header)) == WalkStep::kRecord) {
    std::fprintf(out, "Message type %ld, sender %ld, payload length %d\n",
                 static_cast<long>(static_cast<uint32_t>(header.type)),
                 static_cast<long>(static_cast<uint32_t>(header.sender)),
                 static_cast<int>(header.payload_length));
    if ((step = walker.read_payload(header, &bytes)) != WalkStep::kRecord) break;
    std::fprintf(out, " <%d bytes> at %ld:%ld\n", static_cast<int>(bytes),
                 static_cast<long>(header.seconds), static_cast<long>(header.microseconds));
  }
  std::fprintf(out, "%s\n", step == WalkStep::kError ? "ERROR" : "EOF");
}

// log_check -s: first and last time stamps, duration and record rate. The
// magic header is not a message and is left out of the summary. A file that
// holds no message, or ends inside a record's header, prints "EOF"; a failed
// read prints "ERROR".
inline void check_summary(std::FILE *in, std::FILE *out) {
  LogWalker walker(in);
  log_format::RecordHeader header;
  size_t bytes = 0;
  WalkStep step;
  int count = 0;
  timeval start{0, 0};
  timeval last{0, 0};
  while ((step = walker.next_header(&header)) == WalkStep::kRecord &&
         (step = walker.read_payload(header, &bytes)) == WalkStep::kRecord) {
    if (dulo_is_cookie_record(header)) continue;
    const timeval t{static_cast<time_t>(header.seconds),
                    static_cast<suseconds_t>(header.microseconds)};
    if (count == 0) {
      std::fprintf(out, "First timestamp in file: %ld:%ld\n", static_cast<long>(t.tv_sec),
                   static_cast<long>(t.tv_usec));
      start = t;
    }
    ++count;
    last = t;
  }
  if (step != WalkStep::kEnd || count == 0) {
    std::fprintf(out, "%s\n", step == WalkStep::kError ? "ERROR" : "EOF");
    return;
  }
  std::fprintf(out, "Last timestamp in file: %ld:%ld\n", static_cast<long>(last.tv_sec),
               static_cast<long>(last.tv_usec));
  const timeval duration = timeval_diff(last, start);
  std::fprintf(out, "Duration: %ld:%ld\n", static_cast<long>(duration.tv_sec),
               static_cast<long>(duration.tv_usec));
  const double seconds = timeval_msecs(duration) / 1000.0;
  std::fprintf(out, "%d enties over %gs = %.3fHz\n", count, seconds, count / seconds);
}

}  // namespace dulo::logtools

#endif
