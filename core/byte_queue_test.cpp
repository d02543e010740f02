// The byte queue gives memory back without losing what it holds.
#include "core/byte_queue.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ByteQueue, ShrinkKeepsTheBytesAndNeverGoesBelowTheirSize) {
  dulo_core::ByteQueue q;
  const std::string burst(1 << 20, 'x');
  q.append(burst.data(), burst.size());
  q.consume(burst.size() - 10);
  q.append("abc", 3);
  const size_t grown = q.capacity();
  q.shrink_to(4096);
  EXPECT_EQ(q.capacity(), 4096u);
  ASSERT_EQ(q.size(), 13u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(q.data()), q.size()), "xxxxxxxxxxabc");
  q.shrink_to(1);
  EXPECT_EQ(q.capacity(), 13u);
  q.shrink_to(grown);  // never grows
  EXPECT_EQ(q.capacity(), 13u);
  q.append("d", 1);
  EXPECT_EQ(q.size(), 14u);
}

}  // namespace
