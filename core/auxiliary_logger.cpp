/*
 * Encodes and decodes the four-name logging payload, and runs the request, response and status
 * exchanges between an auxiliary logger device and its clients. The shared base constructor calls
 * init(), which reaches register_types here to register the three message types;
 * pack_log_message_of_type then encodes names and queues them reliably. The server constructor
 * attaches static handlers for requests, status requests and the dropped-last-connection message,
 * each forwarding to a virtual hook a subclass may override. The remote attaches one response
 * handler that decodes the names and passes them to every registered change handler, and either
 * side drops undecodable payloads with a single diagnostic per object.
 */
#include "core/auxiliary_logger.h"

#include <sys/time.h>

#include <cstring>

#include "foundation/buffer.h"
#include "foundation/diagnostics.h"

namespace {

// Both ends register these same strings on their connection, so a message is matched to its
// handler by these exact names.
const char *kRequestType = "dulo_Auxiliary_Logger Logging_Request";
const char *kResponseType = "dulo_Auxiliary_Logger Logging_Response";
const char *kStatusRequestType = "dulo_Auxiliary_Logger Logging_Status_Request";

// Wall-clock time stamps each packed logging message.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

// Each name goes out as a uint32 length written by dulo_buffer, then its bytes with no NUL, and
// null counts as length 0; the result is how far `left` has dropped. For example "in", null, "",
// "out" gives 4+2 + 4 + 4 + 4+3 = 21 bytes. When -1 comes back, earlier names may already sit in
// buf.
dulo_int32 dulo_encode_log_names(char *buf, const char *local_in, const char *local_out,
                                 const char *remote_in, const char *remote_out) {
  char *cursor = buf;
  dulo_int32 left = dulo_AUXLOGGER_MAX_PAYLOAD;
  for (const char *name : {local_in, local_out, remote_in, remote_out}) {
    const size_t n = name != nullptr ? std::strlen(name) : 0;
    // Capping each name at dulo_AUXLOGGER_MAX_NAME keeps all four entries within
    // dulo_AUXLOGGER_MAX_PAYLOAD, which is 4*(4+4096), so the buffer cannot overrun.
    if (n > static_cast<size_t>(dulo_AUXLOGGER_MAX_NAME)) return -1;
    dulo_buffer(&cursor, &left, static_cast<dulo_uint32>(n));
    if (n > 0) dulo_buffer(&cursor, &left, name, static_cast<dulo_int32>(n));
  }
  return dulo_AUXLOGGER_MAX_PAYLOAD - left;
}

// Names are decoded into a local array and moved into `names` only once every check has passed, so
// on failure the caller's strings are unchanged.
int dulo_decode_log_names(const char *buf, dulo_int32 len, std::string names[4]) {
  if (buf == nullptr || len < 0) return -1;
  const char *cursor = buf;
  dulo_int32 left = len;
  std::string out[4];
  for (auto &name : out) {
    // Every name needs its 4-byte length first; fewer bytes left means a short payload.
    if (left < 4) return -1;
    dulo_uint32 n;
    dulo_unbuffer(&cursor, &n);
    left -= 4;
    // Comparing as unsigned refuses a length such as 0xFFFFFFFF outright, and also refuses any
    // length that reaches past the remaining bytes.
    if (n > static_cast<dulo_uint32>(dulo_AUXLOGGER_MAX_NAME) || n > static_cast<dulo_uint32>(left)) {
      return -1;
    }
    // A zero byte inside a name would cut it short when the hooks receive it through c_str(), so
    // such a name is refused.
    if (std::memchr(cursor, '\0', n) != nullptr) return -1;
    name.assign(cursor, n);
    cursor += n;
    left -= static_cast<dulo_int32>(n);
  }
  // Bytes after the fourth name also make the payload malformed.
  if (left != 0) return -1;
  for (int i = 0; i < 4; ++i) names[i] = std::move(out[i]);
  return 0;
}

// ---- the common base

dulo_Auxiliary_Logger::dulo_Auxiliary_Logger(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // init() registers the sender and the three types; if that fails the ids stay -1, which the
  // subclass constructors check before attaching handlers.
  init();
}

int dulo_Auxiliary_Logger::register_types() {
  logging_request_type = connection->register_message_type(kRequestType);
  logging_response_type = connection->register_message_type(kResponseType);
  logging_status_request_type = connection->register_message_type(kStatusRequestType);
  // Succeeds only when all three types got a non-negative id.
  return logging_request_type >= 0 && logging_response_type >= 0 &&
                 logging_status_request_type >= 0
             ? 0
             : -1;
}

bool dulo_Auxiliary_Logger::pack_log_message_of_type(dulo_int32 type, const char *local_in,
                                                     const char *local_out, const char *remote_in,
                                                     const char *remote_out) {
  // A negative type means its registration failed, so nothing is packed.
  if (connection == nullptr || type < 0) return false;
  // The buffer is about 16 KiB, so one static copy per thread keeps it off the stack without
  // threads sharing it.
  static thread_local char buf[dulo_AUXLOGGER_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_log_names(buf, local_in, local_out, remote_in, remote_out);
  if (len < 0) {
    dulo_diagnostic("dulo_Auxiliary_Logger: a log name is longer than %d bytes; not sent\n",
                    dulo_AUXLOGGER_MAX_NAME);
    return false;
  }
  // True only when pack_message returns 0; the message always goes reliable, stamped with the
  // current time.
  return connection->pack_message(static_cast<dulo_uint32>(len), now(), type, sender_id, buf,
                                  dulo_CONNECTION_RELIABLE) == 0;
}

// ---- the device side

dulo_Auxiliary_Logger_Server::dulo_Auxiliary_Logger_Server(const char *name, dulo_Connection *c)
    : dulo_Auxiliary_Logger(name, c) {
  // Without a connection or a registered request type, the server stays without handlers.
  if (connection == nullptr || logging_request_type < 0) return;
  dropped_last_connection_type = connection->register_message_type(dulo_dropped_last_connection);
  // These handlers are unregistered by the base destructor, and they take requests only for this
  // device's sender id.
  register_autodeleted_handler(logging_request_type, handle_request, this, sender_id);
  register_autodeleted_handler(logging_status_request_type, handle_status, this, sender_id);
  if (dropped_last_connection_type >= 0) {
    // The dropped-last-connection message is registered with dulo_ANY_SENDER, unlike the requests,
    // which are bound to this device's sender id.
    register_autodeleted_handler(dropped_last_connection_type, handle_dropped_last, this,
                                 dulo_ANY_SENDER);
  }
}

dulo_Auxiliary_Logger_Server::~dulo_Auxiliary_Logger_Server() = default;

// The base ignores the names asked for and answers four empty names, that is, every log off.
void dulo_Auxiliary_Logger_Server::handle_request_logging(const char *, const char *,
                                                          const char *, const char *) {
  pack_log_message_of_type(logging_response_type, "", "", "", "");
}

void dulo_Auxiliary_Logger_Server::handle_request_logging_status() {
  pack_log_message_of_type(logging_response_type, "", "", "", "");
}

// userdata is the server passed at registration. A request is forwarded only after all four names
// decode.
int dulo_Auxiliary_Logger_Server::handle_request(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Auxiliary_Logger_Server *>(userdata);
  std::string names[4];
  if (dulo_decode_log_names(p.buffer, p.payload_len, names) != 0) {
    // Only the first malformed request of each server is reported; later ones are dropped
    // silently.
    if (!self->warned_malformed_) {
      self->warned_malformed_ = true;
      dulo_diagnostic("dulo_Auxiliary_Logger_Server: dropped a malformed logging request to %s "
                      "(%d bytes); further ones are dropped silently\n",
                      self->device_name(), p.payload_len);
    }
    return 0;
  }
  self->handle_request_logging(names[0].c_str(), names[1].c_str(), names[2].c_str(),
                               names[3].c_str());
  return 0;
}

// The status payload is never decoded, so any payload of this type triggers the hook.
int dulo_Auxiliary_Logger_Server::handle_status(void *userdata, dulo_HANDLERPARAM) {
  static_cast<dulo_Auxiliary_Logger_Server *>(userdata)->handle_request_logging_status();
  return 0;
}

int dulo_Auxiliary_Logger_Server::handle_dropped_last(void *userdata, dulo_HANDLERPARAM) {
  static_cast<dulo_Auxiliary_Logger_Server *>(userdata)->handle_dropped_last_connection();
  return 0;
}

// ---- the client

dulo_Auxiliary_Logger_Remote::dulo_Auxiliary_Logger_Remote(const char *name, dulo_Connection *c)
    : dulo_Auxiliary_Logger(name, c) {
  if (connection == nullptr || logging_response_type < 0) return;
  register_autodeleted_handler(logging_response_type, handle_response, this, sender_id);
}

int dulo_Auxiliary_Logger_Remote::register_change_handler(void *userdata,
                                                          dulo_AUXLOGGERREPORTHANDLER handler) {
  return handlers_.register_handler(userdata, handler);
}

int dulo_Auxiliary_Logger_Remote::unregister_change_handler(void *userdata,
                                                            dulo_AUXLOGGERREPORTHANDLER handler) {
  return handlers_.unregister_handler(userdata, handler);
}

// The names live in this function's locals, so the char pointers handed to the handlers are valid
// only during the call.
int dulo_Auxiliary_Logger_Remote::handle_response(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Auxiliary_Logger_Remote *>(userdata);
  std::string names[4];
  if (dulo_decode_log_names(p.buffer, p.payload_len, names) != 0) {
    if (!self->warned_malformed_) {
      self->warned_malformed_ = true;
      dulo_diagnostic("dulo_Auxiliary_Logger_Remote: dropped a malformed logging report from %s "
                      "(%d bytes); further ones are dropped silently\n",
                      self->device_name(), p.payload_len);
    }
    return 0;
  }
  // The message time becomes the report_time that the handlers see.
  self->handlers_.call_handlers(_dulo_AUXLOGGERCB{p.msg_time, names[0].c_str(), names[1].c_str(),
                                                  names[2].c_str(), names[3].c_str()});
  return 0;
}
