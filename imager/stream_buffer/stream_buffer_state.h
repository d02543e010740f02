// What the imager stream buffer's two threads share: the queue of messages
// on their way from the logging thread to the server loop, the last
// description, the throttle, and the logging request and its result. Every
// operation takes the state's lock for its whole (short) duration; nothing
// waits or calls out while holding it.
#ifndef DULO_IMAGER_STREAM_BUFFER_STATE_H
#define DULO_IMAGER_STREAM_BUFFER_STATE_H

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "core/connection.h"
#include "foundation/thread.h"

// One queued message, already in the server connection's ids. The payload
// is owned by the node; whoever holds the node owns both.
struct dulo_Imager_Stream_Node {
  dulo_int32 type = -1;
  dulo_int32 sender = -1;
  timeval time{0, 0};
  dulo_int32 length = 0;
  char *payload = nullptr;  // malloc'd
  dulo_Imager_Stream_Node *next = nullptr;
};
// A node holding a copy of `length` bytes of `payload`, or null when memory
// runs out. Free it with dulo_free_stream_node.
dulo_Imager_Stream_Node *dulo_new_stream_node(dulo_int32 type, dulo_int32 sender, timeval time,
                                              dulo_int32 length, const char *payload);
void dulo_free_stream_node(dulo_Imager_Stream_Node *node);

// The four log names of a request or result (local in, local out, remote
// in, remote out); empty means off.
struct dulo_Imager_Log_Names {
  std::string name[4];
};

// The frames the logging thread may still pass on after a throttle request
// of n (below 0: no limit, -1) when it could pass `frames_to_send` before
// (-1: no limit) and `frames_in_queue` admitted frames wait in the queue:
// with no limit before, the queued frames count against the new n.
dulo_int32 dulo_stream_throttle(dulo_int32 frames_to_send, dulo_int32 n,
                                dulo_int32 frames_in_queue);

// Frames skipped since the last one passed on, counted up to 65535.
inline dulo_uint16 dulo_stream_count_discarded(dulo_uint16 count) {
  return count == 0xffff ? count : static_cast<dulo_uint16>(count + 1);
}

// At most this many admitted frames wait in the queue at once.
const dulo_int32 dulo_STREAM_MAX_QUEUED_FRAMES = 2;

class dulo_Imager_Stream_Shared_State {
 public:
  dulo_Imager_Stream_Shared_State();
  ~dulo_Imager_Stream_Shared_State();  // frees what is queued
  dulo_Imager_Stream_Shared_State(const dulo_Imager_Stream_Shared_State &) = delete;
  dulo_Imager_Stream_Shared_State &operator=(const dulo_Imager_Stream_Shared_State &) = delete;

  // Back to the state of construction: empties the queue (freeing every
  // node), drops the description, the request and the result and their
  // names, clears every flag, no throttle. Only while no logging thread runs.
  void reset();

  // Stop request for the logging thread; a fault the server loop must act on
  // (the logging thread ran out of memory).
  void request_stop();
  bool stop_requested();
  void set_fault();
  bool take_fault();

  // The description: three sizes (columns, rows, depth), the channel count
  // and the encoded channel records (`length` bytes, at most
  // kMaxDescription; a longer one is refused with false). A newer one
  // replaces an older one not yet taken.
  static const dulo_int32 kMaxDescription = 64000;
  bool set_description(const dulo_int32 sizes[3], dulo_int32 channel_count, const char *records,
                       dulo_int32 length);
  // True when a new one was waiting: moved into the arguments.
  bool take_description(dulo_int32 sizes[3], dulo_int32 *channel_count, std::string *records);

  // Logging requests are tagged, so that a result that comes after its
  // request gave up is never taken for a later request.
  dulo_uint32 set_logfile_request(const dulo_Imager_Log_Names &names);
  bool get_logfile_request(dulo_Imager_Log_Names *names, dulo_uint32 *tag);
  // Posts the outcome of the request `tag` (the names now being written:
  // what get_logfile_names reports from now on).
  void set_logfile_result(dulo_uint32 tag, const dulo_Imager_Log_Names &names);
  // True (and the result taken) only when the result of request `tag` waits.
  bool get_logfile_result(dulo_uint32 tag, dulo_Imager_Log_Names *names);
  void get_logfile_names(dulo_Imager_Log_Names *names);

  // The throttle request of a client, and its taking by the logging thread.
  void set_throttle(dulo_int32 n);
  bool take_throttle(dulo_int32 *n);

  // Admitted frames in the queue.
  dulo_int32 frames_in_queue();
  // Appends a node (owned by the queue from now on); `begin_frame` counts it
  // as an admitted frame.
  void push(dulo_Imager_Stream_Node *node, bool begin_frame);
  // Appends `node` unless `dulo_STREAM_MAX_QUEUED_FRAMES` frames wait
  // already: true when appended (and counted as a frame).
  bool push_frame(dulo_Imager_Stream_Node *node);
  // Takes the first node (the caller owns it), or null when empty.
  // `begin_frame_type` uncounts a frame when the node is of that type.
  dulo_Imager_Stream_Node *pop(dulo_int32 begin_frame_type);
  // Puts a node taken by pop back at the head (a message that could not be
  // sent waits for the next pass).
  void push_front(dulo_Imager_Stream_Node *node, dulo_int32 begin_frame_type);
  dulo_int32 queue_count();

 private:
  void clear_queue();

  dulo_Semaphore semaphore_{1};
  bool stop_requested_ = false;
  bool fault_ = false;
  bool description_updated_ = false;
  dulo_int32 description_sizes_[3] = {0, 0, 0};
  dulo_int32 description_channel_count_ = 0;
  std::string description_buffer_;
  bool request_pending_ = false;
  dulo_uint32 request_tag_ = 0;
  dulo_Imager_Log_Names request_names_;
  bool result_pending_ = false;
  dulo_uint32 result_tag_ = 0;
  dulo_Imager_Log_Names result_names_;
  bool throttle_pending_ = false;
  dulo_int32 throttle_count_ = -1;
  dulo_int32 frames_in_queue_ = 0;
  dulo_Imager_Stream_Node *queue_head_ = nullptr;
  dulo_Imager_Stream_Node *queue_tail_ = nullptr;
  dulo_int32 queue_count_ = 0;
};

#endif
