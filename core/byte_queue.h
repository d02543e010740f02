// A growable FIFO of bytes for a connection's input and output: appended at
// the tail, consumed at the head, compacted in place, so that once it has
// grown to the size a stream needs it is reused without further allocation.
#ifndef DULO_CORE_BYTE_QUEUE_H
#define DULO_CORE_BYTE_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace dulo_core {

class ByteQueue {
 public:
  ByteQueue() = default;
  ByteQueue(const ByteQueue &) = delete;
  ByteQueue &operator=(const ByteQueue &) = delete;

  size_t size() const { return tail_ - head_; }
  bool empty() const { return tail_ == head_; }
  size_t capacity() const { return capacity_; }
  const uint8_t *data() const { return buffer_.get() + head_; }
  uint8_t *data() { return buffer_.get() + head_; }

  // A pointer to at least `n` writable bytes at the tail (compacting or
  // growing as needed); commit() then adds what was written.
  uint8_t *reserve(size_t n) {
    if (capacity_ - tail_ < n) make_room(n);
    return buffer_.get() + tail_;
  }
  void commit(size_t n) { tail_ += n; }
  // Free bytes at the tail without compacting or growing.
  size_t tail_room() const { return capacity_ - tail_; }

  void append(const void *bytes, size_t n) {
    std::memcpy(reserve(n), bytes, n);
    tail_ += n;
  }
  // Drops `n` bytes (at most size()) from the head.
  void consume(size_t n) {
    head_ += n;
    if (head_ >= tail_) head_ = tail_ = 0;
  }
  void clear() { head_ = tail_ = 0; }
  // Moves the bytes to the start of the buffer.
  void compact();
  // Gives the memory back.
  void release();
  // Gives back memory beyond `capacity` bytes (never below size()).
  void shrink_to(size_t capacity);
  void swap(ByteQueue &other);

 private:
  void make_room(size_t n);

  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace dulo_core

#endif
