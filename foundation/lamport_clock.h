// Vector clocks for ordering events among a fixed number of hosts. Each host
// owns one counter of the vector, advances it when it stamps an event and
// merges the vectors it receives by taking the element-wise maximum; time
// stamps compare by the happened-before order.
#ifndef DULO_FOUNDATION_LAMPORT_CLOCK_H
#define DULO_FOUNDATION_LAMPORT_CLOCK_H

#include <cstdint>

// One time stamp: a vector of `size()` counters, one per host.
class dulo_LamportTimestamp {
 public:
  // `size` counters, copied from `entries` when given, else all 0. A size
  // below 0 is taken as 0. When the counters cannot be allocated the time
  // stamp is empty (size() is 0).
  explicit dulo_LamportTimestamp(int size, const uint32_t *entries = nullptr);
  dulo_LamportTimestamp(const dulo_LamportTimestamp &other);
  dulo_LamportTimestamp &operator=(const dulo_LamportTimestamp &other);
  ~dulo_LamportTimestamp();

  // Overwrites the counters with size() values from `entries` (when not null).
  void copy(const uint32_t *entries);

  // Happened-before: a time stamp of fewer hosts is less than one of more;
  // of equal size, true when no counter is larger than the other's and at
  // least one is smaller. Concurrent stamps are not less either way.
  bool operator<(const dulo_LamportTimestamp &other) const;

  // The counter of host `index`, or 0 outside 0 ... size() - 1.
  uint32_t operator[](int index) const;

  int size() const { return size_; }

 private:
  int size_ = 0;
  uint32_t *entries_ = nullptr;  // owned; null exactly when size_ is 0
};

// The clock of one host among `host_count`, owning counter `own_index`.
class dulo_LamportClock {
 public:
  // All counters start at 0. An `own_index` outside 0 ... host_count - 1
  // makes a clock that merges what it receives but never advances.
  dulo_LamportClock(int host_count, int own_index);
  ~dulo_LamportClock();
  dulo_LamportClock(const dulo_LamportClock &) = delete;
  dulo_LamportClock &operator=(const dulo_LamportClock &) = delete;

  // Merges a received time stamp (element-wise maximum); one of a different
  // number of hosts is ignored.
  void receive(const dulo_LamportTimestamp &stamp);

  // Advances this host's counter and returns a time stamp of all counters,
  // owned by the caller (delete it); null when it cannot be allocated.
  dulo_LamportTimestamp *getTimestampAndAdvance();

 private:
  int host_count_ = 0;
  int own_index_ = 0;
  uint32_t *counters_ = nullptr;  // owned; null exactly when host_count_ is 0
};

#endif
