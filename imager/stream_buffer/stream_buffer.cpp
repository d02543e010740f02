/*
 * Relays an imager's stream through a device of its own, with a logging thread that talks to the
 * imager's server while the server loop serves clients. The thread opens a connection to the
 * "@host" part of the imager name, logging into the server's remote-log directory. It checks and
 * throttles frames, re-tags each message with the server connection's type ids and this device's
 * sender, and queues it in the shared context. The server loop pops queued nodes and packs them
 * reliably, and sends the description once the thread has posted it. Throttle and log-file
 * requests pass through the same shared state, with log requests matched by tag. A first client
 * starts the thread, and a dropped last client stops it.
 */
#include "imager/stream_buffer/stream_buffer.h"

#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/text.h"
#include "foundation/buffer.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "server/device_registry.h"

namespace {

// The names the logging thread translates, in the order of the type table.
const int kTypeCount = 11;
// Indexes kTypeNames, log_types_ and the context's server_types alike, so the order must match
// both tables. The four region kinds must stay contiguous from kRegionu8, because region_is_sound
// indexes its value types with type_index - kRegionu8.
enum TypeIndex {
  kDescription,
  kBeginFrame,
  kEndFrame,
  kDiscardedFrames,
  kRegionu8,
  kRegionu12in16,
  kRegionu16,
  kRegionf32,
  kText,
  kPing,
  kPong,
};
// Names registered on the logging connection; the last three are base message names rather than
// imager ones.
const char *const kTypeNames[kTypeCount] = {
    dulo_IMAGER_DESCRIPTION_NAME, dulo_IMAGER_BEGIN_FRAME_NAME,  dulo_IMAGER_END_FRAME_NAME,
    dulo_IMAGER_DISCARDED_FRAMES_NAME, dulo_IMAGER_REGIONU8_NAME, dulo_IMAGER_REGIONU12IN16_NAME,
    dulo_IMAGER_REGIONU16_NAME, dulo_IMAGER_REGIONF32_NAME, "dulo_Base text_message",
    "dulo_Base ping_message", "dulo_Base pong_message"};

// Wall-clock time, which is not scaled; it feeds the real-time floor of Stopwatch and the times of
// text messages.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Measures a wait on the deadline clock. Under a time scale below 0.1 a
// wait still lasts at least a tenth of its real length, so that a
// connection has the time to come up in tests that speed time up.
class Stopwatch {
 public:
  Stopwatch() : start_(dulo_deadline_now()), real_start_(now()) {}
  double seconds() const { return dulo_TimevalDurationSeconds(dulo_deadline_now(), start_); }
  // True once `secs` have passed (with the floor above).
  bool passed(double secs) const {
    // For example, passed(3) needs 3 s on the deadline clock and also 0.3 s of wall time, so a
    // heavily sped-up clock cannot end the wait sooner than that.
    return seconds() >= secs && dulo_TimevalDurationSeconds(now(), real_start_) >= secs * 0.1;
  }

 private:
  timeval start_;
  timeval real_start_;
};

}  // namespace

// What the logging thread needs from the buffer, kept alive by whichever
// thread holds it last.
struct dulo_Imager_Stream_Context {
  // Holds everything both threads touch; the buffer and the logging thread each hold a shared_ptr,
  // so it outlives whichever ends first.
  dulo_Imager_Stream_Shared_State state;
  std::string imager_server_name;
  dulo_int32 sender_id = -1;               // the buffer's sender on the server connection
  dulo_int32 server_types[kTypeCount] = {};  // server-connection ids, table order
  int log_dir_fd = -1;                     // the server's remote-log directory (owned)
  // May run on the logging thread, if that thread releases the last reference.
  ~dulo_Imager_Stream_Context() {
    if (log_dir_fd >= 0) close(log_dir_fd);
  }
};

namespace {

// One run of the logging thread: from the first client until it stops.
class LoggingRun {
 public:
  explicit LoggingRun(std::shared_ptr<dulo_Imager_Stream_Context> ctx) : ctx_(std::move(ctx)) {}
  ~LoggingRun();
  void run();

 private:
  // Stops on a stop of the thread object (kill path) or on a stop posted through the shared state.
  bool stopping() { return dulo_Thread::stop_requested() || ctx_->state.stop_requested(); }
  dulo_Connection *open_new_log_connection(const dulo_Imager_Log_Names &names);
  void setup_handlers_for_logging_connection(dulo_Connection *c);
  bool teardown_handlers_for_logging_connection(dulo_Connection *c);
  bool make_new_logging_connection(const dulo_Imager_Log_Names &names);
  void take_throttle();
  void release(dulo_Connection *c);
  static int handle_server_messages(void *userdata, dulo_HANDLERPARAM p);
  static void handle_image_description(void *userdata, const timeval time);
  int handle_message(const dulo_HANDLERPARAM &p);
  bool transcode_and_send(const dulo_HANDLERPARAM &p, dulo_int32 type_index);
  int type_index_of(dulo_int32 log_type) const;
  bool region_is_sound(const dulo_HANDLERPARAM &p, dulo_int32 type_index);

  std::shared_ptr<dulo_Imager_Stream_Context> ctx_;
  // The connection being logged into, holding one reference; replaced only after a new one has
  // proved itself.
  dulo_Connection *log_connection_ = nullptr;
  // Owned; bound to whichever connection last had its handlers set up.
  dulo_Imager_Remote *log_imager_ = nullptr;
  dulo_int32 log_types_[kTypeCount] = {};
  dulo_int32 imager_sender_ = -1;
  // Frames skipped since the last queued begin-frame; while non-zero, the ends and regions that
  // follow are dropped as parts of skipped frames.
  dulo_uint16 frames_discarded_ = 0;
  // Frames still allowed by the throttle; -1 passes every frame, 0 discards them.
  dulo_int32 frames_to_send_ = -1;
  // Set by the description handler, and cleared before a switch so that only a description heard
  // on the new connection counts.
  bool got_description_ = false;
  bool warned_region_ = false;
};

// Tears down only when both a remote and a connection exist; release then saves the log and drops
// the reference (release ignores null).
LoggingRun::~LoggingRun() {
  if (log_imager_ != nullptr && log_connection_ != nullptr) {
    teardown_handlers_for_logging_connection(log_connection_);
  }
  delete log_imager_;
  release(log_connection_);
}

void LoggingRun::release(dulo_Connection *c) {
  if (c == nullptr) return;
  c->save_log_so_far();
  // The reference is dropped after the save, so the log is written up to this point before the
  // connection goes.
  c->removeReference();  // closes (and so flushes) its logs
}

// Passes the tail of the imager name from its last '@' onward, '@' included; a name without '@'
// yields no connection. A connection that is not doing okay has its reference dropped here, and
// nullptr comes back.
dulo_Connection *LoggingRun::open_new_log_connection(const dulo_Imager_Log_Names &names) {
  const char *at = std::strrchr(ctx_->imager_server_name.c_str(), '@');
  dulo_Connection *c =
      at == nullptr ? nullptr
                    : dulo_get_connection_logging_into(
                          ctx_->log_dir_fd, at, names.name[0].c_str(), names.name[1].c_str(),
                          names.name[2].c_str(), names.name[3].c_str());
  if (c == nullptr || !c->doing_okay()) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::open_new_log_connection: Could not create "
                    "connection (files already exist?)");
    if (c != nullptr) c->removeReference();
    return nullptr;
  }
  return c;
}

// Builds a new remote for c and routes every message type from the imager's device sender to
// handle_message. The ids in log_types_ are taken from c, so they are valid only for this
// connection.
void LoggingRun::setup_handlers_for_logging_connection(dulo_Connection *c) {
  log_imager_ = new dulo_Imager_Remote(ctx_->imager_server_name.c_str(), c);
  log_imager_->register_description_handler(this, handle_image_description);
  for (int i = 0; i < kTypeCount; ++i) log_types_[i] = c->register_message_type(kTypeNames[i]);
  char device[256];
  imager_sender_ = dulo_device_part_of_name(ctx_->imager_server_name.c_str(), device,
                                            sizeof device) == 0
                       ? c->register_sender(device)
                       : -1;
  c->register_handler(dulo_ANY_TYPE, handle_server_messages, this, imager_sender_);
}

// Returns false with nothing changed when there is no remote or its description handler cannot be
// removed; on success log_imager_ is nullptr.
bool LoggingRun::teardown_handlers_for_logging_connection(dulo_Connection *c) {
  if (log_imager_ == nullptr) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::teardown_handlers_for_logging_connection(): No "
                    "imager remote\n");
    return false;
  }
  if (log_imager_->unregister_description_handler(this, handle_image_description) != 0) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::teardown_handlers_for_logging_connection(): "
                    "Cannot unregister handler\n");
    return false;
  }
  c->unregister_handler(dulo_ANY_TYPE, handle_server_messages, this, imager_sender_);
  delete log_imager_;
  log_imager_ = nullptr;
  return true;
}

// Does nothing unless the server side has posted a new throttle since the last take.
void LoggingRun::take_throttle() {
  dulo_int32 n;
  if (!ctx_->state.take_throttle(&n)) return;
  frames_to_send_ = dulo_stream_throttle(frames_to_send_, n, ctx_->state.frames_in_queue());
}

// Starts with an empty set of log names. Each pass of about 1 ms does four things in order: takes
// the throttle, serves any log-file request, pumps the remote and the connection, and saves the
// log. Cleanup is left to the destructor.
void LoggingRun::run() {
  log_connection_ = open_new_log_connection(dulo_Imager_Log_Names());
  if (log_connection_ == nullptr) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::logging_thread_func(): Cannot open connection\n");
    return;
  }
  setup_handlers_for_logging_connection(log_connection_);
  while (!stopping()) {
    take_throttle();
    dulo_Imager_Log_Names names;
    dulo_uint32 tag;
    if (ctx_->state.get_logfile_request(&names, &tag)) {
      const bool ok = make_new_logging_connection(names);
      // The tag lets the waiting handle_request_logging pick out its own answer; empty names
      // report failure.
      ctx_->state.set_logfile_result(tag, ok ? names : dulo_Imager_Log_Names());
    }
    if (log_imager_ != nullptr) log_imager_->mainloop();
    if (log_connection_ != nullptr) {
      log_connection_->mainloop(nullptr);
      log_connection_->save_log_so_far();
    }
    dulo_SleepMsecs(1);
  }
}

// Moves the handlers to a fresh connection and waits for it to prove itself. Success needs both a
// description on the fresh connection and a grant of the remote log (granted == 1); only then is
// the old connection released and replaced. Any other granted value keeps the wait going.
bool LoggingRun::make_new_logging_connection(const dulo_Imager_Log_Names &names) {
  dulo_Connection *fresh = open_new_log_connection(names);
  if (fresh == nullptr) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::make_new_logging_connection(): Cannot open "
                    "connection\n");
    return false;
  }
  // On failure the old handlers stay in place and the fresh connection is dropped without saving
  // its log.
  if (!teardown_handlers_for_logging_connection(log_connection_)) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::make_new_logging_connection(): Cannot teardown "
                    "connection\n");
    fresh->removeReference();
    return false;
  }
  setup_handlers_for_logging_connection(fresh);
  got_description_ = false;
  const Stopwatch watch;
  bool refused = false;
  // Whole seconds above kSwitchSecs: up to kSwitchSecs + 1 seconds.
  while (!watch.passed(std::floor(dulo_Imager_Stream_Buffer::kSwitchSecs) + 1) && !stopping()) {
    fresh->mainloop(nullptr);
    fresh->save_log_so_far();
    // The old connection keeps being pumped and saved, so its log goes on recording until the
    // switch.
    log_connection_->mainloop(nullptr);
    log_connection_->save_log_so_far();
    const int granted = dulo_remote_logs_granted(fresh);
    if (granted == 0) {
      refused = true;
      break;
    }
    if (got_description_ && granted == 1) {
      release(log_connection_);
      log_connection_ = fresh;
      return true;
    }
    dulo_SleepMsecs(1);
  }
  if (refused) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::make_new_logging_connection(): the imager's "
                    "server refused a remote log\n");
  } else {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::make_new_logging_connection(): Could not "
                    "connect new logging connection\n");
  }
  // Puts the handlers back on the old connection before the fresh one is released.
  teardown_handlers_for_logging_connection(fresh);
  setup_handlers_for_logging_connection(log_connection_);
  release(fresh);
  // A refused log leaves the stream as it was; a connection that never
  // answered ends the thread (the next first client starts it again).
  if (!refused) ctx_->state.request_stop();
  return false;
}

// A type the server connection never registered (id < 0) counts as unknown and gets -1, which
// handle_message turns into an error text.
int LoggingRun::type_index_of(dulo_int32 log_type) const {
  for (int i = 0; i < kTypeCount; ++i) {
    if (log_types_[i] == log_type && ctx_->server_types[i] >= 0) return i;
  }
  return -1;
}

// Copies the payload into a node carrying the server-connection type id and this device's sender.
// A failed allocation sets the fault, and the server loop then switches the device off.
bool LoggingRun::transcode_and_send(const dulo_HANDLERPARAM &p, dulo_int32 type_index) {
  if (type_index < 0) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::transcode_and_send(): Unknown type (%d)\n", p.type);
    return false;
  }
  dulo_Imager_Stream_Node *node =
      dulo_new_stream_node(ctx_->server_types[type_index], ctx_->sender_id, p.msg_time,
                           p.payload_len, p.buffer);
  if (node == nullptr) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::transcode_and_send(): Out of memory\n");
    ctx_->state.set_fault();
    return false;
  }
  // The flag marks a begin-frame, the event that the shared state's frame count is based on.
  ctx_->state.push(node, type_index == kBeginFrame);
  return true;
}

// Decodes with the value type of this region kind and checks the region against the dimensions of
// the current description. Without a remote, every region is refused. Only the first refusal in a
// run is reported.
bool LoggingRun::region_is_sound(const dulo_HANDLERPARAM &p, dulo_int32 type_index) {
  static const dulo_int32 kValueTypes[] = {dulo_IMAGER_VALTYPE_UINT8,
                                           dulo_IMAGER_VALTYPE_UINT12IN16,
                                           dulo_IMAGER_VALTYPE_UINT16,
                                           dulo_IMAGER_VALTYPE_FLOAT32};
  dulo_Imager_Region r;
  const bool ok =
      dulo_decode_imager_region(p.buffer, p.payload_len, kValueTypes[type_index - kRegionu8],
                                &r) == 0 &&
      log_imager_ != nullptr &&
      dulo_imager_region_fits(r, log_imager_->nCols(), log_imager_->nRows(),
                              log_imager_->nDepth(), log_imager_->nChannels());
  if (!ok && !warned_region_) {
    warned_region_ = true;
    dulo_diagnostic("dulo_Imager_Stream_Buffer: dropped a malformed region from %s (%d bytes); "
                    "further ones are dropped silently\n",
                    ctx_->imager_server_name.c_str(), p.payload_len);
  }
  return ok;
}

int LoggingRun::handle_server_messages(void *userdata, dulo_HANDLERPARAM p) {
  return static_cast<LoggingRun *>(userdata)->handle_message(p);
}

// Returns -1 only when a message that should be queued cannot be; every dropped or skipped message
// returns 0.
int LoggingRun::handle_message(const dulo_HANDLERPARAM &p) {
  const int index = type_index_of(p.type);
  bool queued = true;
  switch (index) {
    case kBeginFrame: {
      // A frame is also discarded while the queue already holds dulo_STREAM_MAX_QUEUED_FRAMES
      // frames.
      if (frames_to_send_ == 0 || ctx_->state.frames_in_queue() >= dulo_STREAM_MAX_QUEUED_FRAMES) {
        frames_discarded_ = dulo_stream_count_discarded(frames_discarded_);
        return 0;
      }
      if (frames_discarded_ != 0) {
        // Two bytes, the encoded size of the count; the message reuses the time and sender of the
        // frame it precedes.
        char buf[2];
        dulo_encode_imager_discarded(buf, frames_discarded_);
        dulo_HANDLERPARAM d = p;
        d.payload_len = 2;
        d.buffer = buf;
        if (!transcode_and_send(d, kDiscardedFrames)) {
          dulo_diagnostic("dulo_Imager_Stream_Buffer::handle_server_messages: Can't send "
                          "discarded frames count\n");
          return -1;
        }
        frames_discarded_ = 0;
      }
      // For example, a throttle of 3 lets three begin-frames through and discards the fourth,
      // since the count is then 0; -1 is never decremented.
      if (frames_to_send_ > 0) --frames_to_send_;
      queued = transcode_and_send(p, index);
      break;
    }
    case kEndFrame:
    case kRegionu8:
    case kRegionu12in16:
    case kRegionu16:
    case kRegionf32:
      if (frames_discarded_ != 0) return 0;  // part of a skipped frame
      if (index != kEndFrame && !region_is_sound(p, index)) return 0;
      queued = transcode_and_send(p, index);
      break;
    case kDescription:
    case kDiscardedFrames:
    case kText:
    case kPong:
      queued = transcode_and_send(p, index);
      break;
    // Pings from the imager's server are never forwarded.
    case kPing:
      return 0;
    // An unmapped type is reported to clients as an error text in place of the message itself.
    default: {
      char text[dulo_MAX_TEXT_LEN];
      std::snprintf(text, sizeof text, "Unknown message type from server: %d", p.type);
      char buf[dulo_TEXT_MAX_PAYLOAD];
      dulo_HANDLERPARAM t = p;
      t.payload_len = dulo_encode_text_message(buf, text, dulo_TEXT_ERROR, 0);
      t.buffer = buf;
      if (!transcode_and_send(t, kText)) {
        dulo_diagnostic("dulo_Imager_Stream_Buffer::handle_server_messages: Can't transcode "
                        "text message\n");
        return -1;
      }
      return 0;
    }
  }
  if (!queued) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::handle_server_messages: Can't transcode and "
                    "send\n");
    return -1;
  }
  return 0;
}

// Packs every channel into one record string, sized nChannels times the record size, and posts it
// with the dimensions. got_description_ is set only when the shared state accepts it.
void LoggingRun::handle_image_description(void *userdata, const timeval) {
  auto *self = static_cast<LoggingRun *>(userdata);
  const dulo_Imager_Remote *imager = self->log_imager_;
  if (imager == nullptr) return;
  std::string records;
  try {
    records.resize(static_cast<size_t>(imager->nChannels()) * dulo_IMAGER_CHANNEL_RECORD);
  } catch (const std::bad_alloc &) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::handle_image_description(): Out of memory\n");
    self->ctx_->state.set_fault();
    return;
  }
  // With no channels the cursor is nullptr, and the loop below does not run.
  char *cursor = records.empty() ? nullptr : &records[0];
  dulo_int32 left = static_cast<dulo_int32>(records.size());
  for (int i = 0; i < imager->nChannels(); ++i) {
    dulo_encode_imager_channel(&cursor, &left, *imager->channel(i));
  }
  const dulo_int32 sizes[3] = {imager->nCols(), imager->nRows(), imager->nDepth()};
  if (!self->ctx_->state.set_description(sizes, imager->nChannels(), records.data(),
                                         static_cast<dulo_int32>(records.size()))) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::handle_image_description(): description too "
                    "large; dropped\n");
    return;
  }
  self->got_description_ = true;
}

// The heap-held shared_ptr made in handle_got_first_connection is moved out and freed here, so
// after a successful start it is freed by this thread.
void logging_thread_func(dulo_ThreadData &data) {
  // The thread takes over its own reference to the context.
  auto *held = static_cast<std::shared_ptr<dulo_Imager_Stream_Context> *>(data.pvUD);
  std::shared_ptr<dulo_Imager_Stream_Context> ctx = std::move(*held);
  delete held;
  LoggingRun run(ctx);
  run.run();
}

}  // namespace

// ---- the server loop's side

dulo_Imager_Stream_Buffer::dulo_Imager_Stream_Buffer(const char *name,
                                                     const char *imager_server_name,
                                                     dulo_Connection *c)
    : dulo_Auxiliary_Logger_Server(name, c), dulo_Imager_Server(name, c, 0, 0, 1) {
  static const char *const kWho = "dulo_Imager_Stream_Buffer::dulo_Imager_Stream_Buffer";
  // Without "device@host" there is no server to log from: connection is set to nullptr, context_
  // stays empty and ready_ stays false.
  if (imager_server_name == nullptr || std::strchr(imager_server_name, '@') == nullptr) {
    dulo_diagnostic("%s: the imager server name '%s' names no host (device@host); the device "
                    "is off\n",
                    kWho, imager_server_name != nullptr ? imager_server_name : "(null)");
    connection = nullptr;
    return;
  }
  if (connection == nullptr) return;
  imager_server_name_ = imager_server_name;
  context_ = std::make_shared<dulo_Imager_Stream_Context>();
  context_->imager_server_name = imager_server_name_;
  context_->sender_id = sender_id;
  // Must follow TypeIndex order; the thread maps its own ids onto these by index.
  const dulo_int32 server_types[kTypeCount] = {
      imager_types.description, imager_types.begin_frame, imager_types.end_frame,
      imager_types.discarded_frames, imager_types.regionu8, imager_types.regionu12in16,
      imager_types.regionu16, imager_types.regionf32, text_message_type, ping_message_type,
      pong_message_type};
  for (int i = 0; i < kTypeCount; ++i) context_->server_types[i] = server_types[i];
  // The duplicate belongs to the context and is closed in its destructor.
  context_->log_dir_fd = dulo_dup_remote_log_directory(connection);

  got_first_connection_type_ = connection->register_message_type(dulo_got_first_connection);
  if (got_first_connection_type_ < 0) {
    dulo_diagnostic("%s: can't register got first connection type\n", kWho);
    connection = nullptr;
    return;
  }
  bool ok = true;
  if (register_autodeleted_handler(got_first_connection_type_,
                                   handle_got_first_connection_message, this,
                                   dulo_ANY_SENDER) != 0) {
    dulo_diagnostic("%s: can't register got first connection handler\n", kWho);
    ok = false;
  }
  if (register_autodeleted_handler(throttle_request_type, handle_throttle_message, this,
                                   dulo_ANY_SENDER) != 0) {
    dulo_diagnostic("%s: can't register throttle handler\n", kWho);
    ok = false;
  }
  if (!ok) {
    connection = nullptr;
    return;
  }
  // ready_ is set only when the context exists and both handlers are in place; every other handler
  // and mainloop check it first.
  ready_ = true;
}

// A thread that will not stop keeps its own reference to the context, so resetting the thread
// object here leaves that state alive.
dulo_Imager_Stream_Buffer::~dulo_Imager_Stream_Buffer() {
  if (logging_thread_ != nullptr) {
    stop_logging_thread();
    if (logging_thread_->running()) {
      dulo_diagnostic("dulo_Imager_Stream_Buffer: the logging thread of %s did not stop; it "
                      "keeps its own state and ends on its own\n",
                      dulo_Imager_Server::device_name());
    }
    logging_thread_.reset();
  }
}

bool dulo_Imager_Stream_Buffer::logging_thread_running() const {
  return logging_thread_ != nullptr && logging_thread_->running();
}

int dulo_Imager_Stream_Buffer::handle_got_first_connection_message(void *userdata,
                                                                   dulo_HANDLERPARAM) {
  static_cast<dulo_Imager_Stream_Buffer *>(userdata)->handle_got_first_connection();
  return 0;
}

// A malformed throttle is ignored; a valid one waits in the shared state until take_throttle picks
// it up.
int dulo_Imager_Stream_Buffer::handle_throttle_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Imager_Stream_Buffer *>(userdata);
  dulo_int32 n;
  if (dulo_decode_imager_throttle(p.buffer, p.payload_len, &n) != 0) return 0;
  self->context_->state.set_throttle(n);
  return 0;
}

// Returns false when no new description is pending. Channels are decoded up to the posted count
// and dulo_IMAGER_MAX_CHANNELS, stopping at the first that fails to decode, and d_nChannels is the
// number decoded.
bool dulo_Imager_Stream_Buffer::take_description() {
  dulo_int32 sizes[3];
  dulo_int32 count;
  std::string records;
  if (!context_->state.take_description(sizes, &count, &records)) return false;
  d_nCols = sizes[0];
  d_nRows = sizes[1];
  d_nDepth = sizes[2];
  const char *cursor = records.data();
  dulo_int32 left = static_cast<dulo_int32>(records.size());
  int n = 0;
  while (n < count && n < dulo_IMAGER_MAX_CHANNELS &&
         dulo_decode_imager_channel(&cursor, &left, &d_channels[n]) == 0) {
    ++n;
  }
  d_nChannels = n;
  return true;
}

// A fault from the logging thread switches the device off for good: connection becomes nullptr and
// ready_ becomes false.
void dulo_Imager_Stream_Buffer::mainloop() {
  server_mainloop();
  if (!ready_) return;
  if (context_->state.take_fault()) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::mainloop(): the logging thread ran out of "
                    "memory; %s stops\n",
                    dulo_Imager_Server::device_name());
    connection = nullptr;
    ready_ = false;
    return;
  }
  if (connection == nullptr) return;
  if (take_description()) send_description();
  // Messages queued during the pass wait for the next one.
  for (dulo_int32 n = context_->state.queue_count(); n > 0; --n) {
    // The begin-frame id is passed so the shared state can keep its frame count as frames leave.
    dulo_Imager_Stream_Node *node = context_->state.pop(imager_types.begin_frame);
    if (node == nullptr) {
      dulo_diagnostic("dulo_Imager_Stream_Buffer::mainloop(): Could not retrieve message from "
                      "queue\n");
      break;
    }
    const int rc = connection->pack_message(static_cast<dulo_uint32>(node->length), node->time,
                                            node->type, node->sender, node->payload,
                                            dulo_CONNECTION_RELIABLE);
    // The node is freed whatever pack_message returned.
    dulo_free_stream_node(node);
    if (rc != 0) {
      dulo_diagnostic("dulo_Imager_Stream_Buffer::mainloop(): Could not pack message\n");
      break;
    }
  }
}

// A thread still running here is killed and no new one is started on this call. Otherwise this
// starts a thread and then blocks the server loop, in 1 ms steps, until the first description
// arrives or kFirstClientSecs pass.
void dulo_Imager_Stream_Buffer::handle_got_first_connection() {
  if (!ready_) return;
  if (logging_thread_ != nullptr && logging_thread_->running()) {
    dulo_Imager_Server::send_text_message(
        "handle_got_first_connection: Thread running when it should not be", now(),
        dulo_TEXT_ERROR);
    logging_thread_->kill();
    return;
  }
  // A thread object that failed to start earlier is made afresh.
  if (logging_thread_ == nullptr) {
    dulo_ThreadData data;
    logging_thread_.reset(new (std::nothrow) dulo_Thread(logging_thread_func, data));
    if (logging_thread_ == nullptr) {
      dulo_diagnostic("dulo_Imager_Stream_Buffer: can't create logging thread\n");
      return;
    }
  }
  // Clears whatever the previous run left in the shared state before the new thread sees it.
  context_->state.reset();
  // The holder is freed by the thread once it runs; if the holder could not be made or the start
  // fails, it is freed here instead.
  auto *held = new (std::nothrow) std::shared_ptr<dulo_Imager_Stream_Context>(context_);
  logging_thread_->userData(held);
  if (held == nullptr || !start_thread(*logging_thread_)) {
    delete held;
    logging_thread_.reset();
    dulo_Imager_Server::send_text_message(
        "handle_got_first_connection: Failed to start logging thread", now(), dulo_TEXT_ERROR);
    return;
  }
  const Stopwatch watch;
  while (!take_description()) {
    if (watch.passed(kFirstClientSecs)) {
      dulo_Imager_Server::send_text_message("handle_got_first_connection: Didn't hear from server.",
                                            now(), dulo_TEXT_WARNING);
      return;
    }
    dulo_SleepMsecs(1);
  }
}

// Does nothing once the device has been switched off.
void dulo_Imager_Stream_Buffer::answer(const dulo_Imager_Log_Names &names) {
  if (connection == nullptr) return;
  pack_log_message_of_type(logging_response_type, names.name[0].c_str(), names.name[1].c_str(),
                           names.name[2].c_str(), names.name[3].c_str());
}

// Null names become empty strings. The server loop waits in 1 ms steps for the result with its
// tag; after kRequestSecs it answers with empty names instead.
void dulo_Imager_Stream_Buffer::handle_request_logging(const char *local_in, const char *local_out,
                                                       const char *remote_in,
                                                       const char *remote_out) {
  if (!ready_) return;
  if (!logging_thread_running()) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::handle_request_logging(): no logging thread "
                    "runs; the logs of %s are refused\n",
                    dulo_Imager_Server::device_name());
    answer(dulo_Imager_Log_Names());
    return;
  }
  dulo_Imager_Log_Names names;
  const char *given[4] = {local_in, local_out, remote_in, remote_out};
  for (int i = 0; i < 4; ++i) names.name[i] = given[i] != nullptr ? given[i] : "";
  const dulo_uint32 tag = context_->state.set_logfile_request(names);
  const Stopwatch watch;
  dulo_Imager_Log_Names result;
  while (!context_->state.get_logfile_result(tag, &result)) {
    if (watch.passed(kRequestSecs)) {
      answer(dulo_Imager_Log_Names());
      return;
    }
    dulo_SleepMsecs(1);
  }
  answer(result);
}

// Answers with the log names currently held in the shared state.
void dulo_Imager_Stream_Buffer::handle_request_logging_status() {
  if (!ready_) return;
  dulo_Imager_Log_Names names;
  context_->state.get_logfile_names(&names);
  answer(names);
}

// Needs logging_thread_ to be non-null. After kStopSecs the thread is killed, and the result of
// the kill is returned.
bool dulo_Imager_Stream_Buffer::stop_logging_thread() {
  context_->state.request_stop();
  const Stopwatch watch;
  while (logging_thread_->running()) {
    if (watch.passed(kStopSecs)) return logging_thread_->kill();
    dulo_SleepMsecs(1);
  }
  return true;
}

// Every early return and failure is only reported here; nothing else changes.
void dulo_Imager_Stream_Buffer::handle_dropped_last_connection() {
  if (!ready_ || logging_thread_ == nullptr) return;
  if (!stop_logging_thread()) {
    dulo_diagnostic("dulo_Imager_Stream_Buffer::handle_dropped_last_connection(): Had to kill "
                    "logging thread\n");
  }
}

namespace {

// One text argument, the imager server name. A failed nothrow allocation returns nullptr. The cast
// picks the dulo_Imager_Server base of the two.
dulo_DeviceRegistration registration(
    "dulo_Imager_Stream_Buffer", {dulo_arg_text("imager_server_name")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      auto *b = new (std::nothrow)
          dulo_Imager_Stream_Buffer(a.name(), a.text("imager_server_name"), c);
      return static_cast<dulo_Imager_Server *>(b);
    });

}  // namespace
