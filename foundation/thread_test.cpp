/*
 * Google Test cases for the semaphore's counting, waiting and error paths, the guard's
 * hold-and-release rules, the thread object's start, cooperative stop and tracking of a thread
 * that will not stop, the processor-count parser and the self-test. Each test builds its own
 * objects, and helpers poll in real time or count free resources by draining a semaphore. Tests
 * whose kill must time out shrink the deadline clock with ScopedTimeScale, so the 1000 ms grace
 * passes in about 10 ms of real time. Captured standard error is compared exactly, so the message
 * texts are part of what these tests pin down.
 */
#include "foundation/thread.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls `condition` for up to `timeout_ms` of real time.
template <typename F>
bool eventually(F condition, int timeout_ms = 5000) {
  // Uses steady_clock, real time, rather than the deadline clock, so a ScopedTimeScale in the same
  // test does not shorten this timeout.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Free resources of `sem` now, counted by taking them all (and giving them
// back).
int free_resources(dulo_Semaphore &sem) {
  // Counts by draining with condP(), so for a moment the semaphore looks exhausted to any other
  // thread. With a count of 2 and one resource held, the loop takes 1, gives it back and returns
  // 1.
  int n = 0;
  while (sem.condP() == 1) ++n;
  for (int i = 0; i < n; ++i) sem.v();
  return n;
}

// Restores scale 1.0 when the scope ends, so later tests see unscaled time even when an assertion
// leaves the test early.
struct ScopedTimeScale {
  explicit ScopedTimeScale(double scale) { dulo_set_time_scale(scale); }
  ~ScopedTimeScale() { dulo_set_time_scale(1.0); }
};

// ---------------------------------------------------------------- semaphore

TEST(SemaphoreTest, CountOfZeroOrLessActsAsOneAndIsReportedAsGiven) {
  // Both counts act as a single resource: the first condP() takes it and the second finds none,
  // while numResources() still reports 0 or -3.
  for (int count : {0, -3}) {
    SCOPED_TRACE(count);
    dulo_Semaphore sem(count);
    EXPECT_EQ(sem.numResources(), count);
    EXPECT_EQ(sem.condP(), 1);
    EXPECT_EQ(sem.condP(), 0);
  }
}

TEST(SemaphoreTest, CountsResources) {
  dulo_Semaphore sem(3);
  EXPECT_EQ(sem.numResources(), 3);
  // After all 3 are taken, a v() frees one, so the following p() returns at once instead of
  // blocking the test.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sem.condP(), 1);
  EXPECT_EQ(sem.condP(), 0);
  EXPECT_EQ(sem.v(), 0);
  EXPECT_EQ(sem.p(), 1);
  EXPECT_EQ(sem.condP(), 0);
}

TEST(SemaphoreTest, ResetGivesFreshResources) {
  dulo_Semaphore sem(1);
  // The resource taken here is not given back; reset() builds a new semaphore, so all 3 are free
  // afterwards.
  ASSERT_EQ(sem.p(), 1);
  EXPECT_TRUE(sem.reset(3));
  EXPECT_EQ(sem.numResources(), 3);
  EXPECT_EQ(free_resources(sem), 3);
}

TEST(SemaphoreTest, DestroyedSemaphoreRefusesAndCanBeRebuilt) {
  dulo_Semaphore sem(2);
  EXPECT_TRUE(sem.destroy());
  EXPECT_TRUE(sem.destroy());  // nothing left to destroy
  // Each call on a destroyed semaphore prints its own line, in call order, and returns -1 without
  // blocking.
  testing::internal::CaptureStderr();
  EXPECT_EQ(sem.p(), -1);
  EXPECT_EQ(sem.v(), -1);
  EXPECT_EQ(sem.condP(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_Semaphore::p: semaphore not initialized\n"
            "dulo_Semaphore::v: semaphore not initialized\n"
            "dulo_Semaphore::condP: semaphore not initialized\n");
  // init() rebuilds from the stored count of 2, which destroy() left in place.
  EXPECT_TRUE(sem.init());
  EXPECT_EQ(free_resources(sem), 2);
}

TEST(SemaphoreTest, InitReplacesAnExistingSemaphore) {
  dulo_Semaphore sem(2);
  ASSERT_EQ(sem.p(), 1);
  ASSERT_EQ(sem.p(), 1);
  // Both resources are still held here, yet the new semaphore starts with its full count of 2.
  EXPECT_TRUE(sem.init());
  EXPECT_EQ(free_resources(sem), 2);
}

TEST(SemaphoreTest, PWaitsForV) {
  dulo_Semaphore sem(1);
  ASSERT_EQ(sem.p(), 1);
  std::atomic<int> got{0};
  std::thread waiter([&] { got = sem.p(); });
  // The 50 ms pause gives the waiter time to block in p(). A result still at 0 shows p() had not
  // returned while no resource was free.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), 0);
  EXPECT_EQ(sem.v(), 0);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
}

void ignore_signal(int) {}

TEST(SemaphoreTest, SignalDoesNotEndAWaitingP) {
  struct sigaction sa {}, old {};
  sa.sa_handler = ignore_signal;  // no SA_RESTART: sem_wait fails with EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  dulo_Semaphore sem(1);
  ASSERT_EQ(sem.p(), 1);
  std::atomic<int> got{0};
  std::thread waiter([&] { got = sem.p(); });
  // Five signals over about 50 ms reach the blocked waiter. p() must resume waiting after each
  // interrupted wait, so got stays 0 until the v() below.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got.load(), 0);
  sem.v();
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  // Puts back the previous SIGUSR1 handler so that later tests are unaffected.
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(SemaphoreTest, ExcludesConcurrentWriters) {
  dulo_Semaphore sem(1);
  long counter = 0;  // guarded by sem only
  std::vector<std::thread> workers;
  // 4 workers × 20000 increments gives 80000; any increment made without the guard's exclusion
  // could be lost and leave the total short.
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        dulo::SemaphoreGuard guard(sem);
        ++counter;
      }
    });
  }
  for (std::thread &w : workers) w.join();
  EXPECT_EQ(counter, 80000);
}

// -------------------------------------------------------------------- guard

TEST(SemaphoreGuardTest, HoldsOneResourceForItsScope) {
  dulo_Semaphore sem(2);
  {
    dulo::SemaphoreGuard guard(sem);
    EXPECT_EQ(free_resources(sem), 1);
    guard.lock();  // already held: takes no second one
    EXPECT_EQ(free_resources(sem), 1);
    guard.unlock();
    EXPECT_EQ(free_resources(sem), 2);
    guard.unlock();  // not held: gives nothing back
    EXPECT_EQ(free_resources(sem), 2);
    // The second try_to_lock() reports true without taking a second resource, so 1 of the 2 stays
    // free.
    EXPECT_TRUE(guard.try_to_lock());
    EXPECT_TRUE(guard.try_to_lock());
    EXPECT_EQ(free_resources(sem), 1);
  }
  EXPECT_EQ(free_resources(sem), 2);
}

TEST(SemaphoreGuardTest, TryToLockOnAnExhaustedSemaphoreStaysUnlocked) {
  dulo_Semaphore sem(1);
  ASSERT_EQ(sem.p(), 1);
  {
    // The try constructor does not wait, and on an exhausted semaphore the guard stays unlocked.
    // Its destructor therefore gives nothing back.
    dulo::SemaphoreGuard guard(sem, dulo::try_to_lock_t());
    EXPECT_FALSE(guard.try_to_lock());
  }
  EXPECT_EQ(free_resources(sem), 0);  // the guard released nothing
}

TEST(SemaphoreGuardTest, TwoOfTwoLockAndAThirdDoesNot) {
  dulo_Semaphore sem(2);
  {
    dulo::SemaphoreGuard first(sem);
    dulo::SemaphoreGuard second(sem);
    // first and second hold both resources, so third cannot take one.
    dulo::SemaphoreGuard third(sem, dulo::try_to_lock_t());
    EXPECT_FALSE(third.try_to_lock());
    EXPECT_EQ(free_resources(sem), 0);
  }
  EXPECT_EQ(free_resources(sem), 2);
}

TEST(SemaphoreGuardTest, LockAndUnlockFailuresAreReported) {
  dulo_Semaphore sem(1);
  {
    dulo::SemaphoreGuard holder(sem);
    // The semaphore is destroyed while holder still counts as locked. The next guard's p() then
    // fails, and the guard reports it instead of blocking.
    ASSERT_TRUE(sem.destroy());
    testing::internal::CaptureStderr();
    dulo::SemaphoreGuard refused(sem);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at offset 0, so this checks that the message starts with
    // the p() error followed by the assertion text.
    EXPECT_EQ(err.rfind("dulo_Semaphore::p: semaphore not initialized\n"
                        "\nAssertion failed! \n Lock error! (",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("thread.cpp, "), std::string::npos) << err;
    testing::internal::CaptureStderr();
    refused.unlock();  // not locked: says nothing
    // v() fails because the semaphore is gone, which produces the "failed to unlock" report.
    holder.unlock();   // locked, but the semaphore is gone
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nAssertion failed! \n failed to unlock semaphore! ("), std::string::npos)
        << err;
    testing::internal::CaptureStderr();
    // A failed unlock still clears the guard's locked flag, so this second call, and the
    // destructor, stay silent.
    holder.unlock();  // no longer counts as locked
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// ------------------------------------------------------------------- thread

// A thread function that blocks on `gate` and counts its runs.
struct Gated {
  // A count of 0 acts as one resource, and the constructor takes it. body() therefore blocks at
  // gate.p() until the test calls v(). body() then passes the resource on with v(), so the gate
  // stays open for later runs.
  dulo_Semaphore gate{0};  // taken by the constructor below: closed
  std::atomic<int> runs{0};
  // Set by the thread itself, so the test can compare it with pid() once it is non-zero.
  std::atomic<pthread_t> self{0};
  Gated() { gate.p(); }
  static void body(dulo_ThreadData &data) {
    auto *g = static_cast<Gated *>(data.pvUD);
    g->self = pthread_self();
    g->gate.p();
    g->gate.v();
    ++g->runs;
  }
};

TEST(ThreadTest, RunsTheFunctionAndReportsWhenItEnds) {
  Gated g;
  dulo_ThreadData data;
  data.pvUD = &g;
  dulo_Thread thread(Gated::body, data);
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(thread.pid(), 0u);
  ASSERT_TRUE(thread.go());
  // go() must report running() as true as soon as it returns, even before the function has
  // necessarily started.
  EXPECT_TRUE(thread.running());
  // Waits until body() has stored its own id, so pid() is known to name a live thread.
  ASSERT_TRUE(eventually([&] { return g.self.load() != 0; }));
  EXPECT_NE(thread.pid(), 0u);
  EXPECT_TRUE(pthread_equal(thread.pid(), g.self.load()));

  testing::internal::CaptureStderr();
  EXPECT_FALSE(thread.go());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dulo_Thread::go: already running\n");

  // Opening the gate lets body() finish. Because body() gives the resource back, the second run at
  // the go() below does not block.
  g.gate.v();
  ASSERT_TRUE(eventually([&] { return !thread.running(); }));
  EXPECT_EQ(g.runs.load(), 1);
  EXPECT_EQ(thread.pid(), 0u);

  ASSERT_TRUE(thread.go());  // and again, once idle
  ASSERT_TRUE(eventually([&] { return !thread.running(); }));
  EXPECT_EQ(g.runs.load(), 2);
}

TEST(ThreadTest, UserDataReachesTheNextRun) {
  Gated g;
  // A single v() opens the gate for good, so body() runs straight through.
  g.gate.v();  // open
  // The data holds a null pvUD here; userData() below sets the pointer that the next go() copies
  // into the thread.
  dulo_Thread thread(Gated::body, dulo_ThreadData());
  EXPECT_EQ(thread.userData(), nullptr);
  thread.userData(&g);
  EXPECT_EQ(thread.userData(), &g);
  ASSERT_TRUE(thread.go());
  ASSERT_TRUE(eventually([&] { return !thread.running(); }));
  EXPECT_EQ(g.runs.load(), 1);
}

TEST(ThreadTest, KillOfAnIdleThreadSaysSo) {
  dulo_Thread thread(Gated::body, dulo_ThreadData());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(thread.kill());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_Thread::kill: thread is not currently alive.\n");
}

TEST(ThreadTest, GoWithoutAFunctionFails) {
  dulo_Thread thread(nullptr, dulo_ThreadData());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(thread.go());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dulo_Thread::go: no thread function\n");
  EXPECT_FALSE(thread.running());
}

// Holds a guard on the semaphore in pvUD until asked to stop.
void cooperative_body(dulo_ThreadData &data) {
  // The guard holds state's only resource while the loop runs and frees it when the function
  // returns. After kill(), a free count of 1 shows the function really returned.
  dulo::SemaphoreGuard guard(*static_cast<dulo_Semaphore *>(data.pvUD));
  while (!dulo_Thread::stop_requested()) dulo_SleepMsecs(1);
}

TEST(ThreadTest, KillStopsACooperativeThreadAndItsGuardIsReleased) {
  dulo_Semaphore state(1);
  dulo_ThreadData data;
  data.pvUD = &state;
  dulo_Thread thread(cooperative_body, data);
  // Called from the test's own thread, not from inside a thread function.
  EXPECT_FALSE(dulo_Thread::stop_requested());  // not a dulo_Thread here
  ASSERT_TRUE(thread.go());
  // Waits until the thread has taken the resource, which shows it is inside its loop.
  ASSERT_TRUE(eventually([&] { return free_resources(state) == 0; }));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(thread.kill());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(free_resources(state), 1);
  ASSERT_TRUE(thread.go());  // the stop request does not carry over
  ASSERT_TRUE(eventually([&] { return free_resources(state) == 0; }));
  EXPECT_TRUE(thread.running());
}  // the destructor stops it, silently

TEST(ThreadTest, KillOfAThreadThatWillNotStopFailsAndKeepsTrackingIt) {
  // Gated::body ignores the stop request and blocks on the gate. At scale 0.01, kill() gives up
  // after 1000 ms of deadline time, about 10 ms of real time.
  ScopedTimeScale fast(0.01);
  Gated g;
  dulo_ThreadData data;
  data.pvUD = &g;
  dulo_Thread thread(Gated::body, data);
  ASSERT_TRUE(thread.go());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(thread.kill());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_Thread::kill: thread did not stop within 1000 ms; it is left running\n");
  EXPECT_TRUE(thread.running());
  testing::internal::CaptureStderr();
  // Refused because the stuck thread still counts as running; the captured message is discarded.
  EXPECT_FALSE(thread.go());
  testing::internal::GetCapturedStderr();
  g.gate.v();
  EXPECT_TRUE(eventually([&] { return !thread.running(); }));
  EXPECT_EQ(g.runs.load(), 1);
}

TEST(ThreadTest, DestroyedObjectLeavesAStuckThreadRunningSafely) {
  ScopedTimeScale fast(0.01);
  Gated g;
  dulo_ThreadData data;
  data.pvUD = &g;
  // Allocated on the heap so it can be deleted while g, the thread's pvUD, lives on until the test
  // ends.
  auto *thread = new dulo_Thread(Gated::body, data);
  ASSERT_TRUE(thread->go());
  ASSERT_TRUE(eventually([&] { return g.self.load() != 0; }));
  testing::internal::CaptureStderr();
  delete thread;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_Thread::~dulo_Thread: thread did not stop within 1000 ms; it is left running\n");
  // The thread reaches its function through its own copy of the function and data, not through the
  // deleted object. Only g, which is still alive, is touched.
  g.gate.v();  // the thread finishes after its object is gone
  EXPECT_TRUE(eventually([&] { return g.runs.load() == 1; }));
  // Gives the detached thread time to complete its return before the test, and g, go away.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct SelfKill {
  dulo_Thread *thread = nullptr;
  // -1 means the thread has not called kill() yet. The body stores 1 or 0 depending on kill()'s
  // result.
  std::atomic<int> kill_result{-1};
  std::atomic<bool> saw_stop{false};
};

void self_kill_body(dulo_ThreadData &data) {
  auto *s = static_cast<SelfKill *>(data.pvUD);
  // kill() from inside its own thread cannot wait for itself, so it returns false. It still raises
  // the stop request, which the next line observes.
  s->kill_result = s->thread->kill() ? 1 : 0;
  s->saw_stop = dulo_Thread::stop_requested();
}

TEST(ThreadTest, KillFromTheThreadItselfOnlyRequestsTheStop) {
  SelfKill s;
  dulo_Thread thread(self_kill_body, dulo_ThreadData());
  s.thread = &thread;
  thread.userData(&s);
  // Capture starts before go(), because the message is written by the new thread.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(thread.go());
  ASSERT_TRUE(eventually([&] { return !thread.running(); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_Thread::kill: a thread cannot wait for its own end\n");
  EXPECT_EQ(s.kill_result.load(), 0);
  EXPECT_TRUE(s.saw_stop.load());
}

TEST(ThreadTest, IsAvailable) { EXPECT_TRUE(dulo_Thread::available()); }

// --------------------------------------------------------- processor count

TEST(ProcessorCountTest, CountsProcessorLines) {
  dulo_test::TempDir dir;
  std::string eight;
  for (int i = 0; i < 8; ++i) {
    // Eight entries, each opened by a "processor\t: n" line among other fields, as /proc/cpuinfo
    // lays them out.
    eight += "processor\t: " + std::to_string(i) + "\nvendor_id\t: Test\nflags\t\t: fpu\n\n";
  }
  std::string long_line(600, 'x');
  // The text replaces bytes 511 to 521 of a 600-byte line. Since the expected count stays 1, text
  // that begins mid-line must not be counted.
  long_line.replace(511, 11, "processor\t:");  // lands at the start of a 511-byte piece
  struct Case {
    const char *name;
    std::string contents;
    unsigned expected;
    const char *message;
  };
  const Case cases[] = {
      {"eight", eight, 8, ""},
      {"one", "processor\t: 0\n", 1, ""},
      {"no tab", "processor : 0\nprocessor: 1\n", 1,
       "dulo_Thread::number_of_processors: Found zero, returning 1\n"},
      {"empty", "", 1, "dulo_Thread::number_of_processors: Found zero, returning 1\n"},
      {"long line", "processor\t: 0\n" + long_line + "\n", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.contents);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dulo_Thread::number_of_processors(path.c_str()), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(ProcessorCountTest, UnreadableFileGivesOne) {
  testing::internal::CaptureStderr();
  // A missing file also yields 1, after a report carrying the system's error text.
  EXPECT_EQ(dulo_Thread::number_of_processors("/nonexistent/cpuinfo"), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dulo_Thread::number_of_processors:fopen: : No such file or directory\n");
}

TEST(ProcessorCountTest, ThisMachineHasAtLeastOne) {
  EXPECT_GE(dulo_Thread::number_of_processors(), 1u);
}

// ---------------------------------------------------------------- self-test

TEST(SelfTest, Passes) {
  testing::internal::CaptureStderr();
  // The self-test must pass and write nothing to standard error.
  EXPECT_TRUE(dulo_test_threads_and_semaphores());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
