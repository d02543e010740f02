/*
 * Tests the vector time stamps and the clock through their public operations, reading counters
 * back by index to compare them with expected vectors. Stamps returned by the clock are held in
 * unique_ptr so each one is deleted. The stamp helper builds a time stamp from a vector literal.
 */
#include "foundation/lamport_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Stamp = std::unique_ptr<dulo_LamportTimestamp>;

std::vector<uint32_t> counters(const dulo_LamportTimestamp &t) {
  std::vector<uint32_t> out;
  for (int i = 0; i < t.size(); ++i) out.push_back(t[i]);
  return out;
}

// The constructor copies the counters, so the temporary vector may be destroyed right after.
dulo_LamportTimestamp stamp(std::vector<uint32_t> values) {
  return dulo_LamportTimestamp(static_cast<int>(values.size()), values.data());
}

TEST(LamportTimestampTest, HappenedBeforeOrder) {
  const struct {
    std::vector<uint32_t> a, b;
    bool less;
  } cases[] = {
      {{1, 0}, {1, 1}, true},
      {{1, 1}, {1, 0}, false},
      {{1, 0}, {0, 1}, false},  // concurrent: neither is less
      {{0, 1}, {1, 0}, false},
      {{1, 1}, {1, 1}, false},
      {{0, 0}, {5, 5}, true},
      {{2, 3, 4}, {2, 3, 5}, true},
      {{9, 9, 9}, {0, 0, 0, 0}, true},  // fewer hosts is less, whatever the counters
      {{0, 0, 0, 0}, {9, 9, 9}, false},
      {{}, {}, false},
  };
  // Each case applies operator< once; concurrent pairs are covered in both directions by swapping
  // the entries.
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.a) << " < "
                                      << ::testing::PrintToString(c.b));
    EXPECT_EQ(stamp(c.a) < stamp(c.b), c.less);
  }
}

TEST(LamportTimestampTest, IndexOutsideTheVectorReadsZero) {
  const auto t = stamp({7, 8});
  EXPECT_EQ(t[0], 7u);
  EXPECT_EQ(t[1], 8u);
  // Reads outside the vector give 0 rather than failing.
  EXPECT_EQ(t[-1], 0u);
  EXPECT_EQ(t[2], 0u);
}

TEST(LamportTimestampTest, WithoutInitialValuesCountersAreZero) {
  EXPECT_EQ(counters(dulo_LamportTimestamp(3)), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(dulo_LamportTimestamp(0).size(), 0);
  // A negative size is taken as empty.
  EXPECT_EQ(dulo_LamportTimestamp(-2).size(), 0);
}

TEST(LamportTimestampTest, CopiesAreDeep) {
  auto original = stamp({1, 2, 3});
  dulo_LamportTimestamp copied(original);
  auto assigned = stamp({9});
  // Assigning a size-3 stamp over a size-1 stamp reallocates it to size 3.
  assigned = original;
  const uint32_t fresh[] = {4, 5, 6};
  // Changing original afterwards shows that copied and assigned own separate counters.
  original.copy(fresh);
  EXPECT_EQ(counters(original), (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(counters(copied), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(counters(assigned), (std::vector<uint32_t>{1, 2, 3}));

  original.copy(nullptr);  // no source: unchanged
  EXPECT_EQ(counters(original), (std::vector<uint32_t>{4, 5, 6}));

  auto &self = original;
  original = self;  // self-assignment keeps the counters
  EXPECT_EQ(counters(original), (std::vector<uint32_t>{4, 5, 6}));

  dulo_LamportTimestamp empty(0);
  // An empty stamp grows to hold the copied counters.
  empty = original;
  EXPECT_EQ(counters(empty), (std::vector<uint32_t>{4, 5, 6}));
  // Assigning an empty stamp leaves size 0 with no counters.
  original = dulo_LamportTimestamp(0);
  EXPECT_EQ(original.size(), 0);
}

TEST(LamportClockTest, StampsAdvanceTheOwnCounter) {
  dulo_LamportClock a(2, 0);
  Stamp first(a.getTimestampAndAdvance());
  Stamp second(a.getTimestampAndAdvance());
  ASSERT_TRUE(first && second);
  // Index 0 is incremented by each call before the stamp is taken, so the results are {1,0} and
  // then {2,0}.
  EXPECT_EQ(counters(*first), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(counters(*second), (std::vector<uint32_t>{2, 0}));
  EXPECT_TRUE(*first < *second);

  dulo_LamportClock c(3, 2);
  Stamp third(c.getTimestampAndAdvance());
  EXPECT_EQ(counters(*third), (std::vector<uint32_t>{0, 0, 1}));
}

TEST(LamportClockTest, ReceiveMergesTheLargerCounters) {
  dulo_LamportClock a(2, 0);
  dulo_LamportClock b(2, 1);
  Stamp a1(a.getTimestampAndAdvance());
  Stamp b1(b.getTimestampAndAdvance());
  // a1 is {1,0} and b1 is {0,1}; each has one larger counter, so neither is less than the other.
  EXPECT_FALSE(*a1 < *b1);  // independent events are concurrent
  EXPECT_FALSE(*b1 < *a1);
  a.receive(*b1);
  Stamp a2(a.getTimestampAndAdvance());
  // After merging, a holds {1,1}; advancing its own counter gives {2,1}.
  EXPECT_EQ(counters(*a2), (std::vector<uint32_t>{2, 1}));
  EXPECT_TRUE(*b1 < *a2);

  // A stale stamp lowers nothing.
  a.receive(stamp({0, 0}));
  // b holds {0,1}; merging {2,1} and advancing index 1 gives {2,2}.
  b.receive(*a2);
  Stamp b2(b.getTimestampAndAdvance());
  EXPECT_EQ(counters(*b2), (std::vector<uint32_t>{2, 2}));
}

TEST(LamportClockTest, StampOfOtherSizeIsIgnored) {
  dulo_LamportClock a(2, 0);
  // Sizes 3, 1 and 0 all differ from 2, so none of them changes the counters.
  a.receive(stamp({5, 6, 7}));
  a.receive(stamp({5}));
  a.receive(dulo_LamportTimestamp(0));
  Stamp next(a.getTimestampAndAdvance());
  EXPECT_EQ(counters(*next), (std::vector<uint32_t>{1, 0}));
}

TEST(LamportClockTest, OwnIndexOutsideTheHostsNeverAdvances) {
  for (int index : {-1, 2, 1000}) {
    SCOPED_TRACE(index);
    dulo_LamportClock odd(2, index);
    Stamp first(odd.getTimestampAndAdvance());
    ASSERT_TRUE(first);
    EXPECT_EQ(counters(*first), (std::vector<uint32_t>{0, 0}));
    odd.receive(stamp({3, 4}));
    Stamp second(odd.getTimestampAndAdvance());
    // The clock still merges: the maximum of {0,0} and {3,4}, with no advance added.
    EXPECT_EQ(counters(*second), (std::vector<uint32_t>{3, 4}));
  }
}

TEST(LamportClockTest, ClockOfNoHosts) {
  dulo_LamportClock none(0, 0);
  none.receive(dulo_LamportTimestamp(0));
  Stamp t(none.getTimestampAndAdvance());
  // With zero hosts the stamp size matches the host count, so a non-null empty stamp comes back.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 0);
}

}  // namespace
