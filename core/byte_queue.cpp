#include "core/byte_queue.h"

#include <utility>

namespace dulo_core {

void ByteQueue::compact() {
  if (head_ == 0) return;
  const size_t n = size();
  if (n > 0) std::memmove(buffer_.get(), buffer_.get() + head_, n);
  head_ = 0;
  tail_ = n;
}

void ByteQueue::make_room(size_t n) {
  // Compact only when at least half of the used span is consumed, so that a
  // queue kept nearly full by a slow reader is not moved on every append.
  const size_t used = size();
  if (head_ >= used && capacity_ - used >= n) {
    compact();
    return;
  }
  size_t grown = capacity_ == 0 ? 4096 : capacity_ * 2;
  while (grown - used < n) grown *= 2;
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
  if (used > 0) std::memcpy(bigger.get(), buffer_.get() + head_, used);
  buffer_ = std::move(bigger);
  capacity_ = grown;
  head_ = 0;
  tail_ = used;
}

void ByteQueue::release() {
  buffer_.reset();
  capacity_ = head_ = tail_ = 0;
}

void ByteQueue::shrink_to(size_t capacity) {
  const size_t used = size();
  if (capacity < used) capacity = used;
  if (capacity >= capacity_) return;
  if (capacity == 0) {
    release();
    return;
  }
  std::unique_ptr<uint8_t[]> smaller(new uint8_t[capacity]);
  if (used > 0) std::memcpy(smaller.get(), buffer_.get() + head_, used);
  buffer_ = std::move(smaller);
  capacity_ = capacity;
  head_ = 0;
  tail_ = used;
}

void ByteQueue::swap(ByteQueue &other) {
  std::swap(buffer_, other.buffer_);
  std::swap(capacity_, other.capacity_);
  std::swap(head_, other.head_);
  std::swap(tail_, other.tail_);
}

}  // namespace dulo_core
