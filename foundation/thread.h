// Threads and counting semaphores: a semaphore with blocking and
// non-blocking acquire, a guard that holds one of its resources for a scope,
// a thread object that runs one function with one user pointer and knows
// whether it still runs, the processor count, and a self-test of them all.
#ifndef DULO_FOUNDATION_THREAD_H
#define DULO_FOUNDATION_THREAD_H

#include <pthread.h>
#include <semaphore.h>

#include <memory>

// A counting semaphore, private to the process. A count of 0 or less
// behaves like 1 (a plain lock) while numResources() still reports it.
// p(), v() and condP() may be called from any thread at once; init(),
// destroy(), reset() and destruction must not overlap with any other call.
class dulo_Semaphore {
 public:
  explicit dulo_Semaphore(int count = 1);
  ~dulo_Semaphore();
  dulo_Semaphore(const dulo_Semaphore &) = delete;
  dulo_Semaphore &operator=(const dulo_Semaphore &) = delete;

  // Creates the semaphore from resource_count (replacing one that exists).
  bool init();
  // Destroys the semaphore; true, also when there is none. False (the
  // semaphore stays) when the system refuses.
  bool destroy();
  // Stores a new count and creates the semaphore afresh with it.
  bool reset(int count);

  // Takes a resource, waiting until one is free (a signal does not end the
  // wait): 1. -1 on a system error or when there is no semaphore.
  int p();
  // Gives a resource back: 0, or -1.
  int v();
  // Takes a resource if one is free now: 1; none free: 0; error: -1.
  int condP();
  // The count given at construction or at the last reset().
  int numResources() const { return resource_count; }

 private:
  int resource_count;
  sem_t *handle = nullptr;
};

namespace dulo {

// Selects the guard constructor that does not wait.
struct try_to_lock_t {};

// Holds at most one resource of a semaphore and gives it back when it goes
// out of scope. A lock that fails is reported ("Lock error!") and leaves the
// guard unlocked; an unlocked guard never releases.
class SemaphoreGuard {
 public:
  explicit SemaphoreGuard(dulo_Semaphore &sem);
  SemaphoreGuard(dulo_Semaphore &sem, try_to_lock_t);
  ~SemaphoreGuard() { unlock(); }
  SemaphoreGuard(const SemaphoreGuard &) = delete;
  SemaphoreGuard &operator=(const SemaphoreGuard &) = delete;

  // Waits for a resource unless one is held already.
  void lock();
  // Takes a resource if one is free now (or one is held already); returns
  // whether the guard holds one.
  bool try_to_lock();
  // Gives the resource back if one is held.
  void unlock();

 private:
  void handleLockResult_(int result);

  dulo_Semaphore &semaphore;
  bool locked = false;
};

}  // namespace dulo

// The user's data for a thread function.
struct dulo_ThreadData {
  void *pvUD = nullptr;
};

typedef void (*dulo_THREAD_FUNC)(dulo_ThreadData &threadData);

// Runs one function on a detached POSIX thread.
//
// Ending a thread: POSIX offers no safe way to stop arbitrary code from the
// outside (cancelling or signalling it may leave locks, semaphores and heap
// state half-changed), so kill() and the destructor stop a thread
// cooperatively. They raise the thread's stop request, which the function
// reads with dulo_Thread::stop_requested() (or watches a flag of its own),
// and wait up to kKillGraceMsecs of deadline time for the function to
// return. A function that does not return in that time is not ended: kill()
// says so and returns false, and the thread object keeps reporting it as
// running until it does return. The destructor then leaves it running on its
// own; the thread keeps what it needs (its function and a copy of its
// dulo_ThreadData) apart from the object, so it may outlive it safely, but
// whatever its pvUD points to must stay valid until it returns.
//
// go(), kill() and destruction belong to the thread that owns the object;
// running() and pid() may be read from any thread.
class dulo_Thread {
 public:
  static constexpr double kKillGraceMsecs = 1000;  // deadline time

  dulo_Thread(dulo_THREAD_FUNC function, const dulo_ThreadData &data);
  // Ends a thread that still runs, as kill() does (silent when none runs).
  ~dulo_Thread();
  dulo_Thread(const dulo_Thread &) = delete;
  dulo_Thread &operator=(const dulo_Thread &) = delete;

  // Starts the function on a new thread with a copy of the thread data.
  // False when one already runs or the thread cannot be created.
  bool go();
  // Asks the running thread to stop and waits for it (see above). True when
  // it has ended; false when none ran or it did not end in time.
  bool kill();
  // Whether the function runs; false again as soon as it has returned.
  bool running() const;
  // The running thread's identifier; 0 when none runs.
  pthread_t pid() const;

  static bool available() { return true; }
  // The user pointer passed to the function by the next go().
  void userData(void *ud) { thread_data.pvUD = ud; }
  void *userData() const { return thread_data.pvUD; }

  // Called from inside a thread function: true once kill() or the
  // destructor has asked this thread to stop. False on other threads.
  static bool stop_requested();

  // The number of "processor" lines in /proc/cpuinfo (or in the given file
  // of the same format); 1 when it cannot be read or shows none.
  static unsigned number_of_processors();
  static unsigned number_of_processors(const char *cpuinfo_path);

  struct Run;  // the state one started thread shares with this object

 private:
  static void *threadFuncShellPosix(void *run);
  static void *threadFuncShell(void *run);
  // Raises the stop request and waits; true when the thread ended.
  bool stop_and_wait(const char *who);

  dulo_THREAD_FUNC thread_function;
  dulo_ThreadData thread_data;
  std::shared_ptr<Run> run_;  // the last started thread; null before go()
};

// Exercises the semaphores, the processor count and a thread; true when
// every check passed, else false after a "dulo_test_threads_and_semaphores(): "
// line on standard error.
bool dulo_test_threads_and_semaphores();

#endif
