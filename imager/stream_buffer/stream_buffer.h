// The imager stream buffer: re-publishes the stream of one imager server
// ("Camera0@host") under its own name, and logs that stream to files when a
// client asks.
//
// While at least one client is attached, a logging thread keeps its own
// client connection to the imager, filters and translates each message into
// the server connection's ids and queues it; the server loop sends what is
// queued. At most two admitted frames wait at a time: later frames are
// skipped whole and counted in the next "dulo_Imager Discarded_Frames"
// message. Clients limit the frames they get with the imager's throttle
// request, and ask for logs with the auxiliary-logger requests: the logging
// thread then replaces its connection with one that writes those logs.
//
// Logs: the local names of a request are written into the server's
// remote-log directory only, under plain names, never over an existing file
// (as the server's own remote logs); the remote names are asked of the
// imager's server, which applies its own rules. A request that is refused or
// fails is answered with four empty names.
//
// Threads: the server loop's thread owns the object; the logging thread
// shares only a dulo_Imager_Stream_Shared_State and a few constants with
// it, kept in a context that lives as long as either thread needs it.
#ifndef DULO_IMAGER_STREAM_BUFFER_H
#define DULO_IMAGER_STREAM_BUFFER_H

#include <memory>
#include <string>

#include "core/auxiliary_logger.h"
#include "core/imager.h"
#include "foundation/thread.h"
#include "imager/stream_buffer/stream_buffer_state.h"

struct dulo_Imager_Stream_Context;

class dulo_Imager_Stream_Buffer : public dulo_Auxiliary_Logger_Server, public dulo_Imager_Server {
 public:
  // Waits (deadline clock, seconds): the first client's wait for the
  // imager's description; a logging switch's wait for the new connection's
  // description (whole seconds above kSwitchSecs, so up to kSwitchSecs + 1);
  // a logging request's wait for the switch, which outlasts the switch;
  // the last client's wait for the thread to stop.
  static constexpr double kFirstClientSecs = 3;
  static constexpr double kSwitchSecs = 2;
  static constexpr double kRequestSecs = 4;
  static constexpr double kStopSecs = 3;

  // `imager_server_name` names the imager as "device@host"; a name without
  // "@" is refused (the object has no connection then).
  dulo_Imager_Stream_Buffer(const char *name, const char *imager_server_name,
                            dulo_Connection *c);
  ~dulo_Imager_Stream_Buffer() override;

  void mainloop() override;

  // For tests: whether a logging thread object exists and runs.
  bool has_logging_thread() const { return logging_thread_ != nullptr; }
  bool logging_thread_running() const;

 protected:
  void handle_request_logging(const char *local_in, const char *local_out, const char *remote_in,
                              const char *remote_out) override;
  void handle_dropped_last_connection() override;
  void handle_request_logging_status() override;
  virtual void handle_got_first_connection();
  // Starts the thread (tests override it to make it fail).
  virtual bool start_thread(dulo_Thread &t) { return t.go(); }

 private:
  static int handle_got_first_connection_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_throttle_message(void *userdata, dulo_HANDLERPARAM p);
  // Applies a waiting description to the imager base; true when there was one.
  bool take_description();
  bool stop_logging_thread();
  void answer(const dulo_Imager_Log_Names &names);
  void refuse(const char *why);

  std::string imager_server_name_;
  std::unique_ptr<dulo_Thread> logging_thread_;
  std::shared_ptr<dulo_Imager_Stream_Context> context_;
  dulo_int32 got_first_connection_type_ = -1;
  bool ready_ = false;
};

#endif
