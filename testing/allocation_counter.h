// Counts heap allocations, to show that a steady path allocates nothing.
// Replaces the global operator new and delete: include it in exactly one
// source file of a test program, then
//   g_allocations = 0; g_counting = true; ...work...; g_counting = false;
//   EXPECT_EQ(g_allocations.load(), 0);
#ifndef DULO_TESTING_ALLOCATION_COUNTER_H
#define DULO_TESTING_ALLOCATION_COUNTER_H

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement operator new takes its memory from malloc, so the frees
// match; gcc cannot see that across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void *operator new(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  void *p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

#endif
