#include "core/batch_send.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef DULO_HAVE_IO_URING
#include <liburing.h>
#endif

namespace dulo_core {

#ifdef DULO_HAVE_IO_URING

namespace {

bool turned_off() {
  const char *v = std::getenv("DULO_NO_IO_URING");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

struct BatchSend::Ring {
  io_uring ring{};
  unsigned depth = 0;
  bool broken = false;
  ~Ring() { io_uring_queue_exit(&ring); }
};

std::unique_ptr<BatchSend> BatchSend::open(unsigned depth) {
  if (turned_off() || depth == 0) return nullptr;
  auto ring = std::make_unique<Ring>();
  // Every queued send is submitted even when one of them fails on the way
  // in (its failure comes back as its result), so that a failed submission
  // never leaves sends behind in the ring for a later one.
  io_uring_params params{};
  params.flags = IORING_SETUP_SUBMIT_ALL;
  if (io_uring_queue_init_params(depth, &ring->ring, &params) < 0) return nullptr;
  ring->depth = depth;
  std::unique_ptr<BatchSend> batch(new BatchSend);
  batch->ring_ = std::move(ring);
  return batch;
}

BatchSend::~BatchSend() = default;

bool BatchSend::add(int fd, const void *bytes, size_t n, void *tag) {
  if (ring_->broken || queued_ >= ring_->depth) return false;
  io_uring_sqe *sqe = io_uring_get_sqe(&ring_->ring);
  if (sqe == nullptr) return false;
  io_uring_prep_send(sqe, fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  io_uring_sqe_set_data(sqe, tag);
  ++queued_;
  return true;
}

long BatchSend::send(Done done, void *context) {
  if (ring_->broken) return -1;
  if (queued_ == 0) return 0;
  const size_t queued = queued_;
  queued_ = 0;
  int submitted = io_uring_submit(&ring_->ring);
  while (submitted == -EINTR) submitted = io_uring_submit(&ring_->ring);
  long given = 0;
  // The results of what went in: non-blocking sends have them at once, but
  // wait for them all, so that nothing stays in flight past this call.
  const long expected = submitted > 0 ? submitted : 0;
  while (given < expected) {
    io_uring_cqe *cqe = nullptr;
    const int r = io_uring_wait_cqe(&ring_->ring, &cqe);
    if (r == -EINTR) continue;
    if (r < 0) {
      ring_->broken = true;
      return -1;
    }
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_for_each_cqe(&ring_->ring, head, cqe) {
      done(context, io_uring_cqe_get_data(cqe), cqe->res);
      ++seen;
    }
    io_uring_cq_advance(&ring_->ring, seen);
    given += seen;
  }
  if (submitted < 0 || static_cast<size_t>(submitted) != queued) {
    // Sends the kernel did not take stay in the ring's queue, where the next
    // submission would make them late: this ring is done.
    ring_->broken = true;
    return -1;
  }
  return given;
}

#else  // no io_uring: the caller sends one by one

struct BatchSend::Ring {};

std::unique_ptr<BatchSend> BatchSend::open(unsigned) { return nullptr; }
BatchSend::~BatchSend() = default;
bool BatchSend::add(int, const void *, size_t, void *) { return false; }
long BatchSend::send(Done, void *) { return -1; }

#endif

}  // namespace dulo_core
