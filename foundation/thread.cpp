/*
 * Wraps a POSIX unnamed semaphore as a counting semaphore, adds a guard that holds one count, runs
 * a function on a new thread, counts processors, and self-tests these together. dulo_Thread::go
 * copies the function and data into a shared Run record and passes a heap reference to the new
 * thread, which takes it over, runs the function, detaches itself and finally clears is_running.
 * kill() and the destructor set the stop flag and poll running() until the thread ends or the
 * grace time passes; the running function sees the flag through stop_requested(), which finds its
 * record through a thread-local pointer.
 */
#include "foundation/diagnostics.h"
#include "foundation/thread.h"

#include <errno.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

// What one dulo_Thread shares with the thread it started. The thread holds
// its own reference, so the record outlives an object destroyed while its
// thread still runs. At most one thread uses it at a time: go() refuses to
// start another while `is_running` is set.
struct dulo_Thread::Run {
  dulo_THREAD_FUNC function = nullptr;  // copied in by go()
  dulo_ThreadData data;                 // copied in by go()
  std::atomic<bool> is_running{false};  // set by go(), cleared by the thread at its end
  std::atomic<bool> stop{false};        // the stop request of kill() and the destructor
  std::atomic<pthread_t> thread_id{0};
};

namespace {

// The run record of the dulo_Thread function executing on this thread.
thread_local dulo_Thread::Run *t_current_run = nullptr;

void report_assertion(const char *message, const char *file, int line) {
  dulo_diagnostic("\nAssertion failed! \n %s (%s, %d)\n", message, file, line);
}

}  // namespace

// ---------------------------------------------------------------- semaphore

dulo_Semaphore::dulo_Semaphore(int count) : resource_count(count) {
  // resource_count is set by the initialiser first, because init() reads it.
  init();
}

dulo_Semaphore::~dulo_Semaphore() {
  if (handle == nullptr) return;
  if (sem_destroy(handle) != 0) {
    dulo_diagnostic("dulo_Semaphore::destroy: error destroying semaphore.\n");
    dulo_diagnostic("dulo_Semaphore::~dulo_Semaphore: error destroying semaphore.\n");
  }
  delete handle;
}

bool dulo_Semaphore::init() {
  // An existing semaphore is destroyed first; if that fails, the old one is kept and false is
  // returned.
  if (handle != nullptr && !destroy()) return false;
  sem_t *created = new (std::nothrow) sem_t;
  if (created == nullptr) {
    // A nothrow new that fails does not set errno, so it is set here for the message.
    errno = ENOMEM;
    dulo_perror("dulo_Semaphore::dulo_Semaphore: error initializing semaphore");
    return false;
  }
  // A count of zero or less still starts the semaphore at 1; dulo_Semaphore(0) has one count.
  const unsigned value = resource_count > 0 ? static_cast<unsigned>(resource_count) : 1u;
  // pshared 0: the semaphore is shared among this process's threads only.
  if (sem_init(created, 0, value) != 0) {
    dulo_perror("dulo_Semaphore::dulo_Semaphore: error initializing semaphore");
    delete created;
    return false;
  }
  handle = created;
  return true;
}

bool dulo_Semaphore::destroy() {
  if (handle == nullptr) return true;
  if (sem_destroy(handle) != 0) {
    dulo_diagnostic("dulo_Semaphore::destroy: error destroying semaphore.\n");
    return false;
  }
  delete handle;
  handle = nullptr;
  return true;
}

bool dulo_Semaphore::reset(int count) {
  // The new count is stored before destroy(), so init() uses it; when destroy() fails, the count
  // is changed but the old semaphore is kept.
  resource_count = count;
  if (!destroy()) {
    dulo_diagnostic("dulo_Semaphore::reset: error destroying semaphore.\n");
    return false;
  }
  if (!init()) {
    dulo_diagnostic("dulo_Semaphore::reset: error initializing semaphore.\n");
    return false;
  }
  return true;
}

// Returns 1 once a count is taken and -1 on error; a wait cut short by a signal is started again.
int dulo_Semaphore::p() {
  if (handle == nullptr) {
    dulo_diagnostic("dulo_Semaphore::p: semaphore not initialized\n");
    return -1;
  }
  while (sem_wait(handle) != 0) {
    if (errno == EINTR) continue;  // a signal handler ran; keep waiting
    dulo_perror("dulo_Semaphore::p: ");
    return -1;
  }
  return 1;
}

int dulo_Semaphore::v() {
  if (handle == nullptr) {
    dulo_diagnostic("dulo_Semaphore::v: semaphore not initialized\n");
    return -1;
  }
  if (sem_post(handle) != 0) {
    dulo_perror("dulo_Semaphore::v: cannot release semaphore");
    return -1;
  }
  return 0;
}

// Returns 1 when a count was taken, 0 when none was free, and -1 on error, without waiting.
int dulo_Semaphore::condP() {
  if (handle == nullptr) {
    dulo_diagnostic("dulo_Semaphore::condP: semaphore not initialized\n");
    return -1;
  }
  while (sem_trywait(handle) != 0) {
    if (errno == EAGAIN) return 0;
    if (errno == EINTR) continue;
    dulo_perror("dulo_Semaphore::condP: ");
    return -1;
  }
  return 1;
}

// -------------------------------------------------------------------- guard

namespace dulo {

SemaphoreGuard::SemaphoreGuard(dulo_Semaphore &sem) : semaphore(sem) { lock(); }

SemaphoreGuard::SemaphoreGuard(dulo_Semaphore &sem, try_to_lock_t) : semaphore(sem) {
  try_to_lock();
}

void SemaphoreGuard::lock() {
  if (locked) return;
  // p() gives 1 or -1; on -1 an assertion message is printed and the guard stays unlocked.
  handleLockResult_(semaphore.p());
}

bool SemaphoreGuard::try_to_lock() {
  if (locked) return true;
  // A 0 from condP leaves the guard unlocked without a message.
  handleLockResult_(semaphore.condP());
  return locked;
}

void SemaphoreGuard::unlock() {
  if (!locked) return;
  if (semaphore.v() != 0) report_assertion("failed to unlock semaphore!", __FILE__, __LINE__);
  // Cleared even when v() fails, so the guard never releases the same count twice.
  locked = false;
}

void SemaphoreGuard::handleLockResult_(int result) {
  if (result < 0) {
    report_assertion("Lock error!", __FILE__, __LINE__);
  } else if (result == 1) {
    locked = true;
  }
}

}  // namespace dulo

// ------------------------------------------------------------------- thread

dulo_Thread::dulo_Thread(dulo_THREAD_FUNC function, const dulo_ThreadData &data)
    : thread_function(function), thread_data(data), run_(std::make_shared<Run>()) {}

dulo_Thread::~dulo_Thread() {
  if (running()) stop_and_wait("dulo_Thread::~dulo_Thread");
}

bool dulo_Thread::go() {
  if (running()) {
    dulo_diagnostic("dulo_Thread::go: already running\n");
    return false;
  }
  if (thread_function == nullptr) {
    dulo_diagnostic("dulo_Thread::go: no thread function\n");
    return false;
  }
  // No thread uses the record now (a finished one has left its function).
  run_->function = thread_function;
  run_->data = thread_data;
  run_->stop.store(false);
  run_->thread_id.store(0);
  run_->is_running.store(true);
  // A heap-held reference travels through pthread_create's void pointer; the new thread takes it
  // over and deletes the holder, and a failed create deletes it here and clears is_running again.
  auto *handoff = new std::shared_ptr<Run>(run_);
  pthread_t id;
  const int result = pthread_create(&id, nullptr, &dulo_Thread::threadFuncShellPosix, handoff);
  if (result != 0) {
    delete handoff;
    run_->is_running.store(false);
    errno = result;
    dulo_perror("dulo_Thread::go:pthread_create: ");
    return false;
  }
  // The new thread stores the same id itself, so either store may come first.
  run_->thread_id.store(id);
  return true;
}

void *dulo_Thread::threadFuncShellPosix(void *run) { return threadFuncShell(run); }

void *dulo_Thread::threadFuncShell(void *run) {
  auto *handoff = static_cast<std::shared_ptr<Run> *>(run);
  // The reference is moved out before the holder is deleted, keeping the record alive for as long
  // as this thread runs.
  const std::shared_ptr<Run> mine = std::move(*handoff);
  delete handoff;
  mine->thread_id.store(pthread_self());
  t_current_run = mine.get();
  mine->function(mine->data);
  t_current_run = nullptr;
  // The thread detaches itself so that nothing has to join it, and clears is_running only
  // afterwards, once the function has returned.
  const int result = pthread_detach(pthread_self());
  if (result != 0) {
    errno = result;
    dulo_perror("dulo_Thread::threadFuncShell:pthread_detach: ");
  }
  mine->is_running.store(false);
  return nullptr;
}

bool dulo_Thread::kill() {
  if (!running()) {
    dulo_diagnostic("dulo_Thread::kill: thread is not currently alive.\n");
    return false;
  }
  return stop_and_wait("dulo_Thread::kill");
}

bool dulo_Thread::stop_and_wait(const char *who) {
  // The stop flag is set even when the caller is the thread itself, which then gets false at once
  // instead of waiting out the grace time for its own end.
  run_->stop.store(true);
  if (t_current_run == run_.get()) {
    dulo_diagnostic("%s: a thread cannot wait for its own end\n", who);
    return false;
  }
  const timeval deadline = dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(kKillGraceMsecs));
  // Polls every millisecond; the deadline is kKillGraceMsecs after the start on the deadline
  // clock.
  while (running()) {
    if (dulo_TimevalGreater(dulo_deadline_now(), deadline)) {
      dulo_diagnostic("%s: thread did not stop within %.0f ms; it is left running\n", who,
              kKillGraceMsecs);
      return false;
    }
    dulo_SleepMsecs(1);
  }
  return true;
}

bool dulo_Thread::running() const { return run_->is_running.load(); }

pthread_t dulo_Thread::pid() const {
  const pthread_t id = run_->thread_id.load();
  // 0 whenever the thread is not running, even when an id is still stored.
  return running() ? id : 0;
}

bool dulo_Thread::stop_requested() {
  // False when called outside a function started by dulo_Thread.
  return t_current_run != nullptr && t_current_run->stop.load();
}

unsigned dulo_Thread::number_of_processors() { return number_of_processors("/proc/cpuinfo"); }

unsigned dulo_Thread::number_of_processors(const char *cpuinfo_path) {
  FILE *file = fopen(cpuinfo_path, "r");
  if (file == nullptr) {
    dulo_perror("dulo_Thread::number_of_processors:fopen: ");
    return 1;
  }
  unsigned count = 0;
  char line[512];
  bool at_line_start = true;  // the piece read next begins a line
  while (fgets(line, sizeof line, file) != nullptr) {
    // 11 is the length of "processor\t:", and only a piece that begins a line is matched.
    if (at_line_start && strncmp(line, "processor\t:", 11) == 0) ++count;
    const size_t length = strlen(line);
    // A line longer than the buffer arrives in several pieces; the flag stays false until a piece
    // ends in a newline, so the later pieces are not taken for new lines.
    at_line_start = length > 0 && line[length - 1] == '\n';
  }
  fclose(file);
  // A file with no processor lines gives 1, as does a file that cannot be opened, so the result is
  // never 0.
  if (count == 0) {
    dulo_diagnostic("dulo_Thread::number_of_processors: Found zero, returning 1\n");
    return 1;
  }
  return count;
}

// ---------------------------------------------------------------- self-test

namespace {

void dulo_test_thread_body(dulo_ThreadData &data) {
  if (data.pvUD == nullptr) {
    dulo_diagnostic("dulo_test_thread_body(): pvUD is NULL\n");
    return;
  }
  // Posting the semaphore is how the thread shows it ran.
  static_cast<dulo_Semaphore *>(data.pvUD)->v();
}

bool self_test_failed(const char *message) {
  dulo_diagnostic("dulo_test_threads_and_semaphores(): %s", message);
  return false;
}

// Takes every one of five resources, then checks that a sixth is refused.
bool take_five(dulo_Semaphore &sem, const char *ran_out, const char *too_many) {
  // Each of the five condP calls must take a count, and a sixth must find none.
  for (int i = 0; i < 5; ++i) {
    if (sem.condP() != 1) return self_test_failed(ran_out);
  }
  if (sem.condP() != 0) return self_test_failed(too_many);
  return true;
}

}  // namespace

bool dulo_test_threads_and_semaphores() {
  // Checks counts twice: five taken, five released, five taken again.
  dulo_Semaphore five(5);
  if (!take_five(five, "Semaphore ran out of counts\n", "Semaphore had too many counts\n")) {
    return false;
  }
  for (int i = 0; i < 5; ++i) {
    if (five.v() != 0) return self_test_failed("Could not release Semaphore\n");
  }
  if (!take_five(five, "Semaphore ran out of counts, round 2\n",
                 "Semaphore had too many counts, round 2\n")) {
    return false;
  }
  if (dulo_Thread::number_of_processors() == 0) {
    return self_test_failed("dulo_Thread::number_of_processors() returned zero\n");
  }

  // On the heap: should the thread fail to end, it may still use it.
  std::unique_ptr<dulo_Semaphore> one(new dulo_Semaphore(1));
  // The only count is taken here, so a later condP can succeed only after the thread's v().
  if (one->p() != 1) return self_test_failed("thread-test Semaphore had no count\n");
  if (one->condP() != 0) return self_test_failed("thread-test Semaphore had too many counts\n");

  bool started = false;
  bool ran = false;
  // Starts true so that when no thread was started the semaphore is still deleted.
  bool ended = true;
  {
    dulo_ThreadData data;
    data.pvUD = one.get();
    dulo_Thread thread(dulo_test_thread_body, data);
    started = thread.go();
    if (started) {
      const timeval start = dulo_deadline_now();
      for (;;) {
        // Polls for up to 3 s for the count posted by the thread.
        if (one->condP() == 1) {
          ran = true;
          break;
        }
        if (dulo_TimevalDiff(dulo_deadline_now(), start).tv_sec >= 3) break;
        dulo_SleepMsecs(1);
      }
      // The body returns right after its v(); give it the same window to end
      // by itself, so kill() only meets a thread that is really stuck.
      while (thread.running() &&
             dulo_TimevalDiff(dulo_deadline_now(), start).tv_sec < 3) {
        dulo_SleepMsecs(1);
      }
      // kill() waits up to the grace time; `ended` records whether the thread really stopped.
      if (thread.running()) thread.kill();
      ended = !thread.running();
    }
  }
  if (!ended) one.release();  // left to the thread that would not stop
  if (!started) return self_test_failed("Could not start thread\n");
  if (!ran) return self_test_failed("Thread didn't run\n");
  return true;
}
