// The output of many peers in one system call. A server whose devices report
// to a thousand clients sends to each of them in the same pass; one send()
// per client costs a system call's entry and exit each time, which on a busy
// server outweighs the work of the send itself. A BatchSend collects the
// sends of a pass and hands them to the kernel together (an io_uring
// submission), then gives back each one's result.
//
// Contract:
//   - Every send is non-blocking (MSG_DONTWAIT | MSG_NOSIGNAL): a socket
//     without room answers -EAGAIN at once, so send() returns only when every
//     send it submitted has its result; nothing is left in flight, and the
//     bytes need to stay put only for the call.
//   - A result is what send(2) would have given: bytes taken (possibly fewer
//     than offered), or minus the errno.
//   - No allocation per send: the rings are sized once, when opened.
//   - Where the system has no such facility (built without it, refused by the
//     kernel or a sandbox, or turned off with the environment variable
//     DULO_NO_IO_URING set to anything but "" or "0"), open() gives null and
//     the caller sends one by one as before. Should the facility fail in use,
//     send() says so with -1 and the sends without a result are the caller's
//     to make again.
#ifndef DULO_CORE_BATCH_SEND_H
#define DULO_CORE_BATCH_SEND_H

#include <cstddef>
#include <memory>

namespace dulo_core {

class BatchSend {
 public:
  // Called once per send with the tag it was added with and its result.
  using Done = void (*)(void *context, void *tag, long result);

  // Room for `depth` sends between two send() calls. Null where the system
  // cannot batch (see above).
  static std::unique_ptr<BatchSend> open(unsigned depth);
  ~BatchSend();
  BatchSend(const BatchSend &) = delete;
  BatchSend &operator=(const BatchSend &) = delete;

  // Queues a send of `n` bytes at `bytes` on `fd`. False when `depth` sends
  // are already queued (send() them first).
  bool add(int fd, const void *bytes, size_t n, void *tag);
  size_t queued() const { return queued_; }
  // Sends everything queued and calls `done` for each with its result.
  // Returns how many results were given, or -1 when the facility failed:
  // the sends without a result were not made (the caller makes them its own
  // way), and this BatchSend refuses all further work (open another).
  long send(Done done, void *context);

 private:
  BatchSend() = default;
  struct Ring;
  std::unique_ptr<Ring> ring_;
  size_t queued_ = 0;
};

}  // namespace dulo_core

#endif
