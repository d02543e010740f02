/*
 * Implements vector time stamps and the per-host clock that makes them, both over heap arrays of
 * uint32_t from one allocator that gives null for a non-positive count or a failed allocation.
 * Each object keeps its size at 0 whenever its array is null, so loops over the size never touch a
 * null pointer. A clock advances its own counter, copies all counters into a new stamp for the
 * caller, and merges stamps from other hosts element-wise.
 */
#include "foundation/lamport_clock.h"

#include <algorithm>
#include <new>

namespace {

// `count` zeroed counters, or null (for a count of 0 or a failed allocation).
uint32_t *allocate(int count) {
  if (count <= 0) return nullptr;
  // The trailing () value-initialises the array, so every counter starts at 0.
  return new (std::nothrow) uint32_t[static_cast<size_t>(count)]();
}

}  // namespace

dulo_LamportTimestamp::dulo_LamportTimestamp(int size, const uint32_t *entries)
    : entries_(allocate(size)) {
  // On failure size_ keeps its default 0, which holds the rule that a null array means an empty
  // stamp.
  if (entries_ == nullptr) return;
  size_ = size;
  copy(entries);
}

dulo_LamportTimestamp::dulo_LamportTimestamp(const dulo_LamportTimestamp &other)
    : dulo_LamportTimestamp(other.size_, other.entries_) {}

dulo_LamportTimestamp &dulo_LamportTimestamp::operator=(const dulo_LamportTimestamp &other) {
  // Without this check, the delete below would free the counters before copy reads them.
  if (this == &other) return *this;
  delete[] entries_;
  entries_ = allocate(other.size_);
  // size_ is set before copy because copy reads exactly size_ entries.
  size_ = entries_ == nullptr ? 0 : other.size_;
  copy(other.entries_);
  return *this;
}

dulo_LamportTimestamp::~dulo_LamportTimestamp() { delete[] entries_; }

void dulo_LamportTimestamp::copy(const uint32_t *entries) {
  if (entries_ != nullptr && entries != nullptr) std::copy(entries, entries + size_, entries_);
}

bool dulo_LamportTimestamp::operator<(const dulo_LamportTimestamp &other) const {
  if (size_ != other.size_) return size_ < other.size_;
  bool smaller = false;
  for (int i = 0; i < size_; ++i) {
    // One larger counter rules out happened-before; for example, {1,2} < {2,1} returns false at
    // index 1.
    if (entries_[i] > other.entries_[i]) return false;
    if (entries_[i] < other.entries_[i]) smaller = true;
  }
  return smaller;
}

uint32_t dulo_LamportTimestamp::operator[](int index) const {
  if (index < 0 || index >= size_) return 0;
  return entries_[index];
}

dulo_LamportClock::dulo_LamportClock(int host_count, int own_index)
    : own_index_(own_index), counters_(allocate(host_count)) {
  host_count_ = counters_ == nullptr ? 0 : host_count;
}

dulo_LamportClock::~dulo_LamportClock() { delete[] counters_; }

void dulo_LamportClock::receive(const dulo_LamportTimestamp &stamp) {
  // The size check also keeps each stamp[i] inside the stamp's counters.
  if (host_count_ <= 0 || stamp.size() != host_count_) return;
  for (int i = 0; i < host_count_; ++i) counters_[i] = std::max(counters_[i], stamp[i]);
}

dulo_LamportTimestamp *dulo_LamportClock::getTimestampAndAdvance() {
  if (own_index_ >= 0 && own_index_ < host_count_) ++counters_[own_index_];
  auto *stamp = new (std::nothrow) dulo_LamportTimestamp(host_count_, counters_);
  // A stamp whose own allocation failed has size 0, so null is returned. A clock of 0 hosts still
  // gets an empty stamp because both sizes are 0.
  if (stamp != nullptr && stamp->size() != host_count_) {
    delete stamp;
    return nullptr;
  }
  return stamp;
}
