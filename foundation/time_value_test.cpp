/*
 * Checks the timeval arithmetic helpers, millisecond conversions, comparisons, durations, double
 * byte-order conversion and scaled sleeping. The table-driven tests build inputs with tv, which
 * keeps fields as given so unnormalized and mixed-sign values reach the code, and judge results
 * with same, which compares both fields exactly. The sleep tests time real calls on the steady
 * clock and reset the global time scale around each test.
 */
#include "foundation/time_value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include "foundation/time_seam.h"

namespace {

// Stores both fields without normalizing, so a case can pass a microsecond count of a million or
// more, or fields of opposite sign.
timeval tv(int64_t sec, int64_t usec) {
  timeval t;
  t.tv_sec = sec;
  t.tv_usec = usec;
  return t;
}

::testing::AssertionResult same(const timeval &got, const timeval &want) {
  // Field-by-field equality, so {1, 0} and {0, 1000000} differ although they denote the same time;
  // a result must come back in exactly the expected form.
  if (got.tv_sec == want.tv_sec && got.tv_usec == want.tv_usec) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got {" << got.tv_sec << ", " << got.tv_usec
                                       << "}, want {" << want.tv_sec << ", " << want.tv_usec
                                       << "}";
}

// One row of a binary-operation table: want is the expected result of combining a and b.
struct BinaryCase {
  timeval a, b, want;
};

TEST(TimeValueTest, Sum) {
  // Results keep microseconds within ±999999 and with the sign of the seconds: {3,200000} +
  // {-1,-500000} is 3.2 s - 1.5 s = 1.7 s, so {1,700000}, and {1,0} + {-2,-300000} is -1.3 s, so
  // {-1,-300000}.
  const BinaryCase cases[] = {
      {tv(1, 600000), tv(0, 500000), tv(2, 100000)},
      {tv(0, 600000), tv(0, 500000), tv(1, 100000)},  // carry out of a zero-second sum
      {tv(0, -600000), tv(0, -500000), tv(-1, -100000)},
      {tv(0, 0), tv(0, 0), tv(0, 0)},
      {tv(0, 999999), tv(0, 1), tv(1, 0)},
      {tv(2, 0), tv(-1, -300000), tv(0, 700000)},
      {tv(1, 0), tv(-2, -300000), tv(-1, -300000)},
      {tv(-1, -600000), tv(-1, -500000), tv(-3, -100000)},
      {tv(3, 200000), tv(-1, -500000), tv(1, 700000)},
  };
  for (const auto &c : cases) {
    // Labels any failure with its operands, since one loop runs every row.
    SCOPED_TRACE(::testing::Message() << "{" << c.a.tv_sec << "," << c.a.tv_usec << "} + {"
                                      << c.b.tv_sec << "," << c.b.tv_usec << "}");
    EXPECT_TRUE(same(dulo_TimevalSum(c.a, c.b), c.want));
  }
}

TEST(TimeValueTest, Diff) {
  // {10,100000} - {3,900000} is 10.1 s - 3.9 s = 6.2 s, so {6,200000}; swapping the operands makes
  // both fields negative.
  const BinaryCase cases[] = {
      {tv(1, 0), tv(0, 500000), tv(0, 500000)},
      {tv(0, 500000), tv(1, 0), tv(0, -500000)},
      {tv(0, 0), tv(1, 500000), tv(-1, -500000)},
      {tv(0, 500000), tv(0, -600000), tv(1, 100000)},
      {tv(0, -500000), tv(0, 600000), tv(-1, -100000)},
      {tv(5, 250000), tv(5, 250000), tv(0, 0)},
      {tv(10, 100000), tv(3, 900000), tv(6, 200000)},
      {tv(3, 900000), tv(10, 100000), tv(-6, -200000)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "{" << c.a.tv_sec << "," << c.a.tv_usec << "} - {"
                                      << c.b.tv_sec << "," << c.b.tv_usec << "}");
    EXPECT_TRUE(same(dulo_TimevalDiff(c.a, c.b), c.want));
  }
}

TEST(TimeValueTest, Normalize) {
  // {-4,-7000001} is -11.000001 s, so {-11,-1}; {2,-2500000} is -0.5 s and, with zero seconds, the
  // sign sits on the microseconds.
  const struct {
    timeval in, want;
  } cases[] = {
      {tv(1, 2500000), tv(3, 500000)},
      {tv(2, -2500000), tv(0, -500000)},
      {tv(0, 999999), tv(0, 999999)},
      {tv(0, -1000000), tv(-1, 0)},
      {tv(-4, -7000001), tv(-11, -1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "{" << c.in.tv_sec << "," << c.in.tv_usec << "}");
    EXPECT_TRUE(same(dulo_TimevalNormalize(c.in), c.want));
  }
}

TEST(TimeValueTest, Scale) {
  // {2,0} times -0.75 is -1.5 s, giving {-1,-500000}; a factor of 0 gives {0,0}.
  const struct {
    timeval in;
    double factor;
    timeval want;
  } cases[] = {
      {tv(1, 500000), 0.5, tv(0, 750000)},
      {tv(3, 0), 2.5, tv(7, 500000)},
      {tv(0, 800000), 2.0, tv(1, 600000)},
      {tv(2, 250000), 1.0, tv(2, 250000)},
      {tv(2, 0), -0.75, tv(-1, -500000)},
      {tv(4, 0), 0.0, tv(0, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "{" << c.in.tv_sec << "," << c.in.tv_usec << "} x "
                                      << c.factor);
    EXPECT_TRUE(same(dulo_TimevalScale(c.in, c.factor), c.want));
  }
}

TEST(TimeValueTest, MsecsConversions) {
  // From milliseconds the seconds are floored and the microseconds kept non-negative: -1500 ms is
  // {-2, 500000} and -250 ms is {-1, 750000}. The reverse conversion, checked after the loop,
  // reads the sign-matched {-1,-300000} as -1300 ms.
  const struct {
    double ms;
    timeval want;
  } cases[] = {
      {2500.0, tv(2, 500000)}, {-1500.0, tv(-2, 500000)}, {0.0, tv(0, 0)},
      {1.0, tv(0, 1000)},      {-250.0, tv(-1, 750000)},  {60000.0, tv(60, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ms << " ms");
    EXPECT_TRUE(same(dulo_MsecsTimeval(c.ms), c.want));
  }
  EXPECT_DOUBLE_EQ(dulo_TimevalMsecs(tv(2, 500000)), 2500.0);
  EXPECT_DOUBLE_EQ(dulo_TimevalMsecs(tv(-1, -300000)), -1300.0);
  EXPECT_DOUBLE_EQ(dulo_TimevalMsecs(tv(0, 1)), 0.001);
}

TEST(TimeValueTest, Comparisons) {
  EXPECT_FALSE(dulo_TimevalGreater(tv(5, 10), tv(5, 10)));
  EXPECT_TRUE(dulo_TimevalGreater(tv(5, 11), tv(5, 10)));
  EXPECT_FALSE(dulo_TimevalGreater(tv(5, 10), tv(5, 11)));
  EXPECT_TRUE(dulo_TimevalGreater(tv(6, 0), tv(5, 999999)));
  // {-1,0} is -1 s and {0,-999999} is -0.999999 s, so the first is smaller despite its larger
  // microsecond field.
  EXPECT_FALSE(dulo_TimevalGreater(tv(-1, 0), tv(0, -999999)));

  EXPECT_TRUE(dulo_TimevalEqual(tv(5, 10), tv(5, 10)));
  EXPECT_FALSE(dulo_TimevalEqual(tv(5, 10), tv(5, 11)));
  EXPECT_FALSE(dulo_TimevalEqual(tv(4, 10), tv(5, 10)));
}

TEST(TimeValueTest, Durations) {
  // The result is end minus start in whole microseconds as an unsigned 64-bit count: 3.2 s - 1.7 s
  // gives 1500000.
  EXPECT_EQ(dulo_TimevalDuration(tv(3, 200000), tv(1, 700000)), 1500000u);
  EXPECT_EQ(dulo_TimevalDuration(tv(7, 0), tv(7, 0)), 0u);
  // An end one microsecond before the start wraps around.
  EXPECT_EQ(dulo_TimevalDuration(tv(7, 0), tv(7, 1)), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(dulo_TimevalDuration(tv(6, 999999), tv(7, 0)), std::numeric_limits<uint64_t>::max());
  // A time stamp of today against the epoch.
  EXPECT_EQ(dulo_TimevalDuration(tv(1700000000, 5), tv(0, 0)), 1700000000000005ull);

  // The seconds form is signed, so swapping the arguments gives -1.5 rather than a wrapped value.
  EXPECT_DOUBLE_EQ(dulo_TimevalDurationSeconds(tv(3, 200000), tv(1, 700000)), 1.5);
  EXPECT_DOUBLE_EQ(dulo_TimevalDurationSeconds(tv(1, 700000), tv(3, 200000)), -1.5);
}

TEST(TimeValueTest, DoubleByteOrder) {
  // On this little-endian host dulo_htond must turn 42.1 into exactly the bytes in want, and
  // dulo_ntohd must bring both that value and -0.0 back.
  EXPECT_FALSE(dulo_big_endian);  // x86-64
  const unsigned char want[8] = {0x40, 0x45, 0x0C, 0xCC, 0xCC, 0xCC, 0xCC, 0xCD};
  const double wire = dulo_htond(42.1);
  unsigned char bytes[8];
  std::memcpy(bytes, &wire, sizeof bytes);
  EXPECT_EQ(0, std::memcmp(bytes, want, sizeof want));
  EXPECT_EQ(dulo_ntohd(wire), 42.1);
  EXPECT_EQ(dulo_ntohd(dulo_htond(-0.0)), -0.0);
}

// Real milliseconds that a call takes.
template <typename F>
double elapsed_ms(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The time scale is global state, so it is reset before and after each test; a test that slows or
// speeds the clock cannot leak its setting into the next one.
class SleepTest : public ::testing::Test {
 protected:
  void SetUp() override { dulo_set_time_scale(1.0); }
  void TearDown() override { dulo_set_time_scale(1.0); }
};

TEST_F(SleepTest, SleepsTheTimeAsked) {
  const double ms = elapsed_ms([] { dulo_SleepMsecs(60); });
  // The lower bound allows a millisecond of timer granularity; the upper bound is loose so a
  // loaded machine does not fail the test.
  EXPECT_GE(ms, 59.0);
  EXPECT_LT(ms, 1000.0);
  // A zero or negative request must return without sleeping.
  EXPECT_LT(elapsed_ms([] { dulo_SleepMsecs(0); }), 50.0);
  EXPECT_LT(elapsed_ms([] { dulo_SleepMsecs(-500); }), 50.0);
}

TEST_F(SleepTest, WholeSecondsAndMicrosecondsBothCount) {
  // 2100 ms at half speed is 1050 ms: one second and 50 000 microseconds.
  dulo_set_time_scale(0.5);
  const double ms = elapsed_ms([] { dulo_SleepMsecs(2100); });
  // 1049 allows the same millisecond of slack; a sleep that dropped either the whole second or the
  // 50 000 microseconds would end far below it.
  EXPECT_GE(ms, 1049.0);
  EXPECT_LT(ms, 2000.0);
}

TEST_F(SleepTest, HonoursTheTimeScale) {
  dulo_set_time_scale(0.01);
  const double ms = elapsed_ms([] { dulo_SleepMsecs(3000); });  // 30 ms of real time
  EXPECT_GE(ms, 29.0);
  EXPECT_LT(ms, 1000.0);
}

}  // namespace
