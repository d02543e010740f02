// Auxiliary loggers: devices that write log files when a client asks, and
// the client that asks them.
//
// Messages (every one with class of service dulo_CONNECTION_RELIABLE):
//   "dulo_Auxiliary_Logger Logging_Request"         client to device: the four log names wanted
//   "dulo_Auxiliary_Logger Logging_Response"        device to clients: the four names now written
//   "dulo_Auxiliary_Logger Logging_Status_Request"  client to device: which names are written now
// The payload of each is four names, in the order local incoming, local
// outgoing, remote incoming, remote outgoing, each as a uint32 length and
// its bytes (no NUL; at most dulo_AUXLOGGER_MAX_NAME bytes); an empty name
// means that log is off. A status request carries four empty names.
#ifndef DULO_CORE_AUXILIARY_LOGGER_H
#define DULO_CORE_AUXILIARY_LOGGER_H

#include <sys/time.h>

#include <string>

#include "core/base.h"
#include "core/callback_list.h"

const dulo_int32 dulo_AUXLOGGER_MAX_NAME = 4096;
const dulo_int32 dulo_AUXLOGGER_MAX_PAYLOAD = 4 * (4 + dulo_AUXLOGGER_MAX_NAME);

// Encodes the four names (null as empty) into `buf` of
// dulo_AUXLOGGER_MAX_PAYLOAD bytes; returns the length, or -1 when a name
// is longer than dulo_AUXLOGGER_MAX_NAME.
dulo_int32 dulo_encode_log_names(char *buf, const char *local_in, const char *local_out,
                                 const char *remote_in, const char *remote_out);
// Decodes four names into `names` (local in, local out, remote in, remote
// out). Fails (-1) on a short payload, a name longer than the limit or than
// the rest of the payload, a name holding a zero byte, or bytes left over.
int dulo_decode_log_names(const char *buf, dulo_int32 len, std::string names[4]);

// What a client's handler gets: the names the device reports (valid during
// the call; never null).
struct _dulo_AUXLOGGERCB {
  timeval report_time;
  const char *local_in;
  const char *local_out;
  const char *remote_in;
  const char *remote_out;
};
typedef void (*dulo_AUXLOGGERREPORTHANDLER)(void *userdata, const _dulo_AUXLOGGERCB info);

// What both ends share: the three message types and the packing of names.
class dulo_Auxiliary_Logger : public dulo_BaseClass {
 public:
  dulo_Auxiliary_Logger(const char *name, dulo_Connection *c = nullptr);

  int register_types() override;

  // Packs one message of `type` carrying the four names (null sent as
  // empty). True when it was queued on the connection.
  bool pack_log_message_of_type(dulo_int32 type, const char *local_in, const char *local_out,
                                const char *remote_in, const char *remote_out);

  dulo_int32 logging_request_type = -1;
  dulo_int32 logging_response_type = -1;
  dulo_int32 logging_status_request_type = -1;
};

// The device side. A subclass decides what a request does; this base decodes
// the requests and calls it. Requests that cannot be decoded are dropped
// with one diagnostic.
class dulo_Auxiliary_Logger_Server : public dulo_Auxiliary_Logger {
 public:
  dulo_Auxiliary_Logger_Server(const char *name, dulo_Connection *c);
  ~dulo_Auxiliary_Logger_Server() override;

  void mainloop() override { server_mainloop(); }

 protected:
  // A client asks for these logs (empty: that log off). The answer goes out
  // with pack_log_message_of_type(logging_response_type, ...). This base
  // refuses: it answers with four empty names.
  virtual void handle_request_logging(const char *local_in, const char *local_out,
                                      const char *remote_in, const char *remote_out);
  // The last client has left. Nothing here.
  virtual void handle_dropped_last_connection() {}
  // A client asks which logs are written. This base answers four empty names.
  virtual void handle_request_logging_status();

  dulo_int32 dropped_last_connection_type = -1;

 private:
  static int handle_request(void *userdata, dulo_HANDLERPARAM p);
  static int handle_status(void *userdata, dulo_HANDLERPARAM p);
  static int handle_dropped_last(void *userdata, dulo_HANDLERPARAM p);
  bool warned_malformed_ = false;
};

// The client: sends requests and calls its handlers with every report.
class dulo_Auxiliary_Logger_Remote : public dulo_Auxiliary_Logger {
 public:
  dulo_Auxiliary_Logger_Remote(const char *name, dulo_Connection *c = nullptr);

  // 0, or -1 (null handler, no such entry).
  int register_change_handler(void *userdata, dulo_AUXLOGGERREPORTHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_AUXLOGGERREPORTHANDLER handler);

  // Asks for the four logs (null or empty: off). True when queued.
  bool send_logging_request(const char *local_in, const char *local_out = nullptr,
                            const char *remote_in = nullptr, const char *remote_out = nullptr) {
    return pack_log_message_of_type(logging_request_type, local_in, local_out, remote_in,
                                    remote_out);
  }
  bool send_logging_status_request() {
    return pack_log_message_of_type(logging_status_request_type, nullptr, nullptr, nullptr,
                                    nullptr);
  }

  void mainloop() override { client_mainloop(); }

 private:
  static int handle_response(void *userdata, dulo_HANDLERPARAM p);
  dulo_Callback_List<_dulo_AUXLOGGERCB> handlers_;
  bool warned_malformed_ = false;
};

#endif
