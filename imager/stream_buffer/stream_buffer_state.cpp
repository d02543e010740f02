/*
 * Holds the state that the stream buffer's server loop and logging thread share, plus helpers for
 * queued message nodes and throttle counts. Each public method of dulo_Imager_Stream_Shared_State
 * holds semaphore_ while it reads or changes shared fields, so each such step is atomic against
 * the other thread. Three one-slot mailboxes carry the newest imager description, logging request
 * and throttle count. A pending flag marks each slot and the taker clears it, so a second set
 * before a take replaces the first. Message nodes travel in a singly linked FIFO, and
 * frames_in_queue_ counts the begin-frame nodes in it.
 */
#include "imager/stream_buffer/stream_buffer_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Copies the payload into a malloc'd buffer that the node owns apart from the caller. Returns null
// on a negative length or on any failed allocation, deleting the node when only the payload
// allocation fails. With length 0 nothing is allocated or copied.
dulo_Imager_Stream_Node *dulo_new_stream_node(dulo_int32 type, dulo_int32 sender, timeval time,
                                              dulo_int32 length, const char *payload) {
  if (length < 0) return nullptr;
  auto *node = new (std::nothrow) dulo_Imager_Stream_Node;
  if (node == nullptr) return nullptr;
  if (length > 0) {
    node->payload = static_cast<char *>(std::malloc(static_cast<size_t>(length)));
    if (node->payload == nullptr) {
      delete node;
      return nullptr;
    }
    std::memcpy(node->payload, payload, static_cast<size_t>(length));
  }
  node->type = type;
  node->sender = sender;
  node->time = time;
  node->length = length;
  return node;
}

// Accepts null; the payload is released with free to match the malloc in dulo_new_stream_node.
void dulo_free_stream_node(dulo_Imager_Stream_Node *node) {
  if (node == nullptr) return;
  std::free(node->payload);
  delete node;
}

// Computes the new send limit after a throttle request of n frames, where -1 means no limit. A
// negative n lifts the limit. From no limit, frames already queued count against n: n 5 with 2
// queued gives 3, but n 1 with 2 queued gives 1 unchanged. Otherwise n adds to the remaining
// limit, so 3 and 4 give 7.
dulo_int32 dulo_stream_throttle(dulo_int32 frames_to_send, dulo_int32 n,
                                dulo_int32 frames_in_queue) {
  if (n < 0) return -1;
  if (frames_to_send == -1) return n >= frames_in_queue ? n - frames_in_queue : n;
  // Adding without overflow: a limit past the int32 range is no limit.
  const long long sum = static_cast<long long>(frames_to_send) + n;
  return sum > INT32_MAX ? -1 : static_cast<dulo_int32>(sum);
}

dulo_Imager_Stream_Shared_State::dulo_Imager_Stream_Shared_State() = default;

dulo_Imager_Stream_Shared_State::~dulo_Imager_Stream_Shared_State() { clear_queue(); }

// Does not take the semaphore itself: the destructor calls it when no other thread can use the
// state, and reset calls it under the lock.
void dulo_Imager_Stream_Shared_State::clear_queue() {
  while (queue_head_ != nullptr) {
    dulo_Imager_Stream_Node *next = queue_head_->next;
    dulo_free_stream_node(queue_head_);
    queue_head_ = next;
  }
  queue_tail_ = nullptr;
  queue_count_ = 0;
  frames_in_queue_ = 0;
}

// Returns the state to its initial values and drops queued nodes. request_tag_ and result_tag_
// keep their values, so tags stay distinct across resets.
void dulo_Imager_Stream_Shared_State::reset() {
  dulo::SemaphoreGuard guard(semaphore_);
  clear_queue();
  stop_requested_ = false;
  fault_ = false;
  description_updated_ = false;
  description_sizes_[0] = description_sizes_[1] = description_sizes_[2] = 0;
  description_channel_count_ = 0;
  // Swapping with an empty string releases the buffer's memory, which clear would keep.
  std::string().swap(description_buffer_);
  request_pending_ = false;
  request_names_ = dulo_Imager_Log_Names();
  result_pending_ = false;
  result_names_ = dulo_Imager_Log_Names();
  throttle_pending_ = false;
  throttle_count_ = -1;
}

void dulo_Imager_Stream_Shared_State::request_stop() {
  dulo::SemaphoreGuard guard(semaphore_);
  stop_requested_ = true;
}

bool dulo_Imager_Stream_Shared_State::stop_requested() {
  dulo::SemaphoreGuard guard(semaphore_);
  return stop_requested_;
}

// A fault also requests a stop, so a thread that checks only stop_requested still ends.
void dulo_Imager_Stream_Shared_State::set_fault() {
  dulo::SemaphoreGuard guard(semaphore_);
  fault_ = true;
  stop_requested_ = true;
}

// Reads and clears in one locked step, so each fault is reported once.
bool dulo_Imager_Stream_Shared_State::take_fault() {
  dulo::SemaphoreGuard guard(semaphore_);
  const bool f = fault_;
  fault_ = false;
  return f;
}

bool dulo_Imager_Stream_Shared_State::set_description(const dulo_int32 sizes[3],
                                                      dulo_int32 channel_count,
                                                      const char *records, dulo_int32 length) {
  // The copy is made before the semaphore is taken, which keeps the lock short; a failed copy
  // leaves the previous description in place.
  if (length < 0 || length > kMaxDescription || channel_count < 0) return false;
  std::string copy;
  try {
    copy.assign(records, static_cast<size_t>(length));
  } catch (const std::bad_alloc &) {
    return false;
  }
  dulo::SemaphoreGuard guard(semaphore_);
  for (int i = 0; i < 3; ++i) description_sizes_[i] = sizes[i];
  description_channel_count_ = channel_count;
  description_buffer_.swap(copy);
  description_updated_ = true;
  return true;
}

bool dulo_Imager_Stream_Shared_State::take_description(dulo_int32 sizes[3],
                                                       dulo_int32 *channel_count,
                                                       std::string *records) {
  dulo::SemaphoreGuard guard(semaphore_);
  if (!description_updated_) return false;
  for (int i = 0; i < 3; ++i) sizes[i] = description_sizes_[i];
  *channel_count = description_channel_count_;
  // The swap hands over the records without copying; the clear then drops whatever the caller's
  // string held before.
  records->swap(description_buffer_);
  description_buffer_.clear();
  description_updated_ = false;
  return true;
}

dulo_uint32 dulo_Imager_Stream_Shared_State::set_logfile_request(
    const dulo_Imager_Log_Names &names) {
  dulo::SemaphoreGuard guard(semaphore_);
  request_names_ = names;
  request_pending_ = true;
  // Each request gets the next tag; being unsigned, the tag wraps to 0 after its maximum.
  return ++request_tag_;
}

bool dulo_Imager_Stream_Shared_State::get_logfile_request(dulo_Imager_Log_Names *names,
                                                          dulo_uint32 *tag) {
  dulo::SemaphoreGuard guard(semaphore_);
  // Only the newest request is returned; one replaced before this call is never returned.
  if (!request_pending_) return false;
  *names = std::move(request_names_);
  request_names_ = dulo_Imager_Log_Names();
  *tag = request_tag_;
  request_pending_ = false;
  return true;
}

void dulo_Imager_Stream_Shared_State::set_logfile_result(dulo_uint32 tag,
                                                         const dulo_Imager_Log_Names &names) {
  dulo::SemaphoreGuard guard(semaphore_);
  result_names_ = names;
  result_tag_ = tag;
  result_pending_ = true;
}

bool dulo_Imager_Stream_Shared_State::get_logfile_result(dulo_uint32 tag,
                                                         dulo_Imager_Log_Names *names) {
  dulo::SemaphoreGuard guard(semaphore_);
  // A result carrying another request's tag stays pending, so a waiter never takes the answer to a
  // different request.
  if (!result_pending_ || result_tag_ != tag) return false;
  *names = result_names_;
  result_pending_ = false;
  return true;
}

// Reads the last result without consuming it, even after get_logfile_result has taken it.
void dulo_Imager_Stream_Shared_State::get_logfile_names(dulo_Imager_Log_Names *names) {
  dulo::SemaphoreGuard guard(semaphore_);
  *names = result_names_;
}

void dulo_Imager_Stream_Shared_State::set_throttle(dulo_int32 n) {
  dulo::SemaphoreGuard guard(semaphore_);
  throttle_count_ = n;
  throttle_pending_ = true;
}

bool dulo_Imager_Stream_Shared_State::take_throttle(dulo_int32 *n) {
  dulo::SemaphoreGuard guard(semaphore_);
  if (!throttle_pending_) return false;
  throttle_pending_ = false;
  *n = throttle_count_;
  return true;
}

dulo_int32 dulo_Imager_Stream_Shared_State::frames_in_queue() {
  dulo::SemaphoreGuard guard(semaphore_);
  return frames_in_queue_;
}

// next is cleared before linking so a reused node cannot bring an old chain into the queue;
// begin_frame nodes count toward the frame limit.
void dulo_Imager_Stream_Shared_State::push(dulo_Imager_Stream_Node *node, bool begin_frame) {
  node->next = nullptr;
  dulo::SemaphoreGuard guard(semaphore_);
  if (queue_tail_ == nullptr) {
    queue_head_ = queue_tail_ = node;
  } else {
    queue_tail_->next = node;
    queue_tail_ = node;
  }
  ++queue_count_;
  if (begin_frame) ++frames_in_queue_;
}

bool dulo_Imager_Stream_Shared_State::push_frame(dulo_Imager_Stream_Node *node) {
  {
    dulo::SemaphoreGuard guard(semaphore_);
    if (frames_in_queue_ >= dulo_STREAM_MAX_QUEUED_FRAMES) return false;
  }
  // Only the logging thread pushes, so the count cannot grow in between.
  push(node, true);
  return true;
}

// The > 0 guard keeps the frame count from going negative when a node of begin_frame_type was
// pushed without begin_frame.
dulo_Imager_Stream_Node *dulo_Imager_Stream_Shared_State::pop(dulo_int32 begin_frame_type) {
  dulo::SemaphoreGuard guard(semaphore_);
  dulo_Imager_Stream_Node *node = queue_head_;
  if (node == nullptr) return nullptr;
  queue_head_ = node->next;
  if (queue_head_ == nullptr) queue_tail_ = nullptr;
  node->next = nullptr;
  --queue_count_;
  if (node->type == begin_frame_type && frames_in_queue_ > 0) --frames_in_queue_;
  return node;
}

// Returns a node to the head and re-counts a frame by the same type test that pop uses.
void dulo_Imager_Stream_Shared_State::push_front(dulo_Imager_Stream_Node *node,
                                                 dulo_int32 begin_frame_type) {
  dulo::SemaphoreGuard guard(semaphore_);
  node->next = queue_head_;
  queue_head_ = node;
  if (queue_tail_ == nullptr) queue_tail_ = node;
  ++queue_count_;
  if (node->type == begin_frame_type) ++frames_in_queue_;
}

dulo_int32 dulo_Imager_Stream_Shared_State::queue_count() {
  dulo::SemaphoreGuard guard(semaphore_);
  return queue_count_;
}
