// Cursors for request and report payloads: a writer that appends big-endian
// values to a buffer of known size, and a reader that never reads past the
// payload's length (a read past the end fails and leaves the value alone).
#ifndef DULO_CORE_PAYLOAD_CURSOR_H
#define DULO_CORE_PAYLOAD_CURSOR_H

#include <cstring>

#include "core/connection.h"
#include "foundation/buffer.h"

class dulo_PayloadWriter {
 public:
  dulo_PayloadWriter(char *buf, dulo_int32 size) : start_(buf), cursor_(buf), left_(size) {}

  template <typename T>
  dulo_PayloadWriter &put(T value) {
    if (dulo_buffer(&cursor_, &left_, value) != 0) ok_ = false;
    return *this;
  }
  template <typename T>
  dulo_PayloadWriter &put_array(const T *values, int n) {
    for (int i = 0; i < n; ++i) put(values[i]);
    return *this;
  }
  dulo_PayloadWriter &put_bytes(const char *bytes, dulo_int32 n) {
    if (n < 0 || n > left_) {
      ok_ = false;
      return *this;
    }
    if (n > 0) std::memcpy(cursor_, bytes, static_cast<size_t>(n));
    cursor_ += n;
    left_ -= n;
    return *this;
  }
  // The length written, or -1 when something did not fit.
  dulo_int32 length() const { return ok_ ? static_cast<dulo_int32>(cursor_ - start_) : -1; }

 private:
  char *start_;
  char *cursor_;
  dulo_int32 left_;
  bool ok_ = true;
};

class dulo_PayloadReader {
 public:
  dulo_PayloadReader(const char *buf, dulo_int32 len)
      : cursor_(buf), left_(buf == nullptr || len < 0 ? 0 : len), ok_(buf != nullptr && len >= 0) {}

  template <typename T>
  dulo_PayloadReader &get(T *out) {
    if (!ok_ || left_ < static_cast<dulo_int32>(sizeof(T))) {
      ok_ = false;
      return *this;
    }
    dulo_unbuffer(&cursor_, out);
    left_ -= static_cast<dulo_int32>(sizeof(T));
    return *this;
  }
  template <typename T>
  dulo_PayloadReader &get_array(T *out, int n) {
    for (int i = 0; i < n; ++i) get(&out[i]);
    return *this;
  }
  // Points *out at the next n bytes (not copied) and skips them.
  dulo_PayloadReader &get_bytes(const char **out, dulo_int32 n) {
    if (!ok_ || n < 0 || n > left_) {
      ok_ = false;
      return *this;
    }
    *out = cursor_;
    cursor_ += n;
    left_ -= n;
    return *this;
  }
  dulo_int32 left() const { return left_; }
  bool ok() const { return ok_; }
  // True when every read succeeded and the payload was used up exactly.
  bool done() const { return ok_ && left_ == 0; }

 private:
  const char *cursor_;
  dulo_int32 left_;
  bool ok_;
};

#endif
