/*
 * Implements the analog-output wire codecs and the device, server, callback-server and client
 * classes. A client encodes a request, packs it on its connection with its own timestamp, and the
 * server's handlers decode it, check the channel or count against output_count, write
 * output_values and call channels_changed. The callback server turns that call into one handler
 * call carrying all output_count values. A device answers each ping with send_output_count, and
 * the client's handle_num_channels stores that count in num_channels_. Both sides register the
 * same three message names through OutputTypes, and the ids stored by register_types are the ones
 * the constructors later attach handlers to.
 */
#include "foundation/diagnostics.h"
#include "core/analog_output.h"

#include <sys/time.h>

#include <cstdio>

#include "foundation/buffer.h"

namespace {

const char *kChangeRequestType = "Analog Output Change Request";
const char *kChangeChannelsType = "Analog Output Change Channels";
const char *kNumChannelsType = "Analog Output Num Channels";

// Registers the three names in a fixed order and returns 0 only when all three ids are
// non-negative; callers copy the ids into their own fields only on success, so after a failure
// those fields keep -1.
struct OutputTypes {
  dulo_int32 change = -1;
  dulo_int32 channels = -1;
  dulo_int32 num = -1;
  int register_on(dulo_Connection *c) {
    change = c->register_message_type(kChangeRequestType);
    channels = c->register_message_type(kChangeChannelsType);
    num = c->register_message_type(kNumChannelsType);
    return change >= 0 && channels >= 0 && num >= 0 ? 0 : -1;
  }
};

// Cuts a channel count into 0 .. 128, e.g. 200 gives 128 and -3 gives 0.
int clamp_count(int n) {
  return n < 0 ? 0 : (n > dulo_MAX_ANALOG_OUTPUT_CHANNELS ? dulo_MAX_ANALOG_OUTPUT_CHANNELS : n);
}

}  // namespace

// ---- payloads

dulo_int32 dulo_encode_channel_request(char *buf, dulo_int32 channel, dulo_float64 value) {
  // Always writes the 16-byte form (channel, zero padding, value) with no check on the channel, so
  // callers range-check it; `left` only tracks the space dulo_buffer may use.
  char *cursor = buf;
  dulo_int32 left = dulo_ANALOG_OUTPUT_MAX_PAYLOAD;
  dulo_buffer(&cursor, &left, channel);
  dulo_buffer(&cursor, &left, static_cast<dulo_int32>(0));
  dulo_buffer(&cursor, &left, value);
  return 16;
}

dulo_int32 dulo_encode_channels_request(char *buf, dulo_int32 count, const dulo_float64 *values) {
  // The count is checked before anything is written, so a -1 leaves `buf` untouched; for count 2
  // the result is 8 + 8 * 2 = 24.
  if (count < 0 || count > dulo_MAX_ANALOG_OUTPUT_CHANNELS) return -1;
  char *cursor = buf;
  dulo_int32 left = dulo_ANALOG_OUTPUT_MAX_PAYLOAD;
  dulo_buffer(&cursor, &left, count);
  dulo_buffer(&cursor, &left, static_cast<dulo_int32>(0));
  for (dulo_int32 i = 0; i < count; ++i) dulo_buffer(&cursor, &left, values[i]);
  return 8 + 8 * count;
}

int dulo_decode_channel_request(const char *buf, dulo_int32 len, dulo_int32 *channel,
                                dulo_float64 *value) {
  // The length is checked before any read: 4 bytes channel, 4 padding and 8 value make 16. The
  // padding is read only to move the cursor on.
  if (buf == nullptr || len < 16) return -1;
  const char *cursor = buf;
  dulo_int32 padding;
  dulo_unbuffer(&cursor, channel);
  dulo_unbuffer(&cursor, &padding);
  dulo_unbuffer(&cursor, value);
  return 0;
}

int dulo_decode_channels_request(const char *buf, dulo_int32 len, dulo_int32 *count,
                                 dulo_float64 *values, dulo_int32 max_values) {
  if (buf == nullptr || len < 8) return -1;
  const char *cursor = buf;
  dulo_int32 n;
  dulo_int32 padding;
  dulo_unbuffer(&cursor, &n);
  dulo_unbuffer(&cursor, &padding);
  // Dividing the bytes left after the header, rather than computing 8 + 8 * n, keeps a huge count
  // from overflowing; e.g. count 10 in 24 bytes gives (24 - 8) / 8 = 2 < 10, so -1. Zero and
  // negative counts skip the check and are returned as sent.
  if (n > 0 && (len - 8) / 8 < n) return -1;
  *count = n;
  // Values past max_values are left unread, yet *count still reports the full n.
  for (dulo_int32 i = 0; i < n && i < max_values; ++i) dulo_unbuffer(&cursor, &values[i]);
  return 0;
}

// ---- the device base

dulo_Analog_Output::dulo_Analog_Output(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // The ping reporter is added only when init succeeds; the destructor removes it either way.
  if (init() == 0) add_ping_reporter(ping_report, this);
}

dulo_Analog_Output::~dulo_Analog_Output() { remove_ping_reporter(ping_report, this); }

int dulo_Analog_Output::register_types() {
  OutputTypes t;
  if (t.register_on(connection) != 0) return -1;
  change_request_type = t.change;
  change_channels_request_type = t.channels;
  report_num_channels_type = t.num;
  // Besides the three shared names, the device also needs the got-connection id; any failure makes
  // the whole registration -1.
  got_connection_type = connection->register_message_type(dulo_got_connection);
  return got_connection_type >= 0 ? 0 : -1;
}

int dulo_Analog_Output::send_output_count(dulo_uint32 class_of_service) {
  // The payload is just output_count in 4 bytes, stamped with the current time; the result is
  // pack_message's.
  if (connection == nullptr || report_num_channels_type < 0) return -1;
  char buf[4];
  char *cursor = buf;
  dulo_int32 left = sizeof buf;
  dulo_buffer(&cursor, &left, output_count);
  timeval now;
  gettimeofday(&now, nullptr);
  return connection->pack_message(sizeof buf, now, report_num_channels_type, sender_id, buf,
                                  class_of_service);
}

void dulo_Analog_Output::ping_report(void *userdata) {
  // The send result is ignored; a failed reply to a ping goes unnoticed.
  static_cast<dulo_Analog_Output *>(userdata)->send_output_count();
}

// ---- servers

dulo_Analog_Output_Server::dulo_Analog_Output_Server(const char *name, dulo_Connection *c,
                                                     int channels)
    : dulo_Analog_Output(name, c) {
  // The count is cut to 0 .. 128; the handlers are keyed by the ids register_types stored during
  // the base constructor.
  setNumChannels(channels);
  register_autodeleted_handler(change_request_type, handle_request, this, sender_id);
  register_autodeleted_handler(change_channels_request_type, handle_request_channels, this,
                               sender_id);
}

int dulo_Analog_Output_Server::setNumChannels(int n) {
  output_count = clamp_count(n);
  return output_count;
}

void dulo_Analog_Output_Server::malformed(const char *what, dulo_int32 len) {
  // Only the first malformed request per server prints a diagnostic; later ones are dropped
  // without a trace.
  if (warned_malformed_) return;
  warned_malformed_ = true;
  dulo_diagnostic("dulo_Analog_Output_Server: dropped a malformed %s from a client of %s "
               "(%d bytes); further ones are dropped silently\n",
               what, device_name(), len);
}

int dulo_Analog_Output_Server::handle_request(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Analog_Output_Server *>(userdata);
  dulo_int32 channel;
  dulo_float64 value;
  // A payload the decoder refuses changes nothing and still returns 0, so handling goes on.
  if (dulo_decode_channel_request(p.buffer, p.payload_len, &channel, &value) != 0) {
    self->malformed("change request", p.payload_len);
    return 0;
  }
  // A channel outside 0 .. output_count - 1 is answered with an error text that carries the
  // channel, the count and the value, e.g. "(50 of 12), value 7"; output_values stays as it was.
  if (channel < 0 || channel >= self->output_count) {
    char text[dulo_MAX_TEXT_LEN];
    std::snprintf(text, sizeof text,
                  "dulo_Analog_Output_Server::handle_request_message(): Index out of bounds "
                  "(%d of %d), value %lg\n",
                  channel, self->output_count, value);
    self->send_text_message(text, dulo_zero_time(), dulo_TEXT_ERROR, 0);
    return 0;
  }
  self->output_values[channel] = value;
  self->channels_changed(p.msg_time, channel, 1);
  return 0;
}

int dulo_Analog_Output_Server::handle_request_channels(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Analog_Output_Server *>(userdata);
  dulo_int32 count;
  dulo_float64 values[dulo_MAX_ANALOG_OUTPUT_CHANNELS];
  if (dulo_decode_channels_request(p.buffer, p.payload_len, &count, values,
                                   dulo_MAX_ANALOG_OUTPUT_CHANNELS) != 0) {
    self->malformed("change-channels request", p.payload_len);
    return 0;
  }
  // Too many values are cut rather than refused: 20 values for 12 channels send one error text,
  // then write the first 12.
  if (count > self->output_count) {
    char text[dulo_MAX_TEXT_LEN];
    std::snprintf(text, sizeof text,
                  "dulo_Analog_Output_Server::handle_request_channels_message(): Index out of "
                  "bounds (%d of %d), clipping\n",
                  count, self->output_count);
    self->send_text_message(text, dulo_zero_time(), dulo_TEXT_ERROR, 0);
    count = self->output_count;
  }
  // Zero and negative counts, which the decoder lets through, change nothing and call no handler.
  if (count <= 0) return 0;
  for (dulo_int32 i = 0; i < count; ++i) self->output_values[i] = values[i];
  self->channels_changed(p.msg_time, 0, count);
  return 0;
}

dulo_Analog_Output_Callback_Server::dulo_Analog_Output_Callback_Server(const char *name,
                                                                       dulo_Connection *c,
                                                                       int channels)
    : dulo_Analog_Output_Server(name, c, channels) {}

int dulo_Analog_Output_Callback_Server::register_change_handler(
    void *userdata, dulo_ANALOGOUTPUTCHANGEHANDLER handler) {
  return handlers_.register_handler(userdata, handler);
}

int dulo_Analog_Output_Callback_Server::unregister_change_handler(
    void *userdata, dulo_ANALOGOUTPUTCHANGEHANDLER handler) {
  return handlers_.unregister_handler(userdata, handler);
}

// `first` and `count` are ignored: handlers always get every output_count value and the message
// time, through a pointer into output_values that is valid only during the call.
void dulo_Analog_Output_Callback_Server::channels_changed(timeval time, int, int) {
  _dulo_ANALOGOUTPUTCB info;
  info.report_time = time;
  info.channel_count = output_count;
  info.channel = output_values;
  handlers_.call_handlers(info);
}

// ---- the client

dulo_Analog_Output_Remote::dulo_Analog_Output_Remote(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // When init fails, no handler is attached and no ping is sent, so num_channels_ stays -1.
  if (init() != 0) return;
  register_autodeleted_handler(report_num_channels_type_, handle_num_channels, this, sender_id);
  // The ping prompts the device to answer with its number of channels, which handle_num_channels
  // stores.
  ping_on_connect();
}

int dulo_Analog_Output_Remote::register_types() {
  OutputTypes t;
  if (t.register_on(connection) != 0) return -1;
  change_request_type_ = t.change;
  change_channels_request_type_ = t.channels;
  report_num_channels_type_ = t.num;
  return 0;
}

bool dulo_Analog_Output_Remote::request_change_channel_value(int channel, dulo_float64 value,
                                                             dulo_uint32 class_of_service) {
  // The channel is checked against the largest possible count, not the device's reported one; the
  // server refuses channels beyond its own output_count.
  if (channel < 0 || channel >= dulo_MAX_ANALOG_OUTPUT_CHANNELS) {
    dulo_diagnostic("dulo_Analog_Output_Remote: channel %d out of range (0 .. %d)\n", channel,
                 dulo_MAX_ANALOG_OUTPUT_CHANNELS - 1);
    return false;
  }
  // A missing connection or unregistered id fails without a diagnostic.
  if (connection == nullptr || change_request_type_ < 0) return false;
  char buf[16];
  dulo_encode_channel_request(buf, channel, value);
  timeval now;
  gettimeofday(&now, nullptr);
  return connection->pack_message(sizeof buf, now, change_request_type_, sender_id, buf,
                                  class_of_service) == 0;
}

bool dulo_Analog_Output_Remote::request_change_channels(int num, const dulo_float64 *values,
                                                        dulo_uint32 class_of_service) {
  // `values` may be null only for a count of 0, which sends an empty request that the server
  // ignores.
  if (num < 0 || num > dulo_MAX_ANALOG_OUTPUT_CHANNELS || (num > 0 && values == nullptr)) {
    dulo_diagnostic("dulo_Analog_Output_Remote: bad channel count %d (0 .. %d)\n", num,
                 dulo_MAX_ANALOG_OUTPUT_CHANNELS);
    return false;
  }
  if (connection == nullptr || change_channels_request_type_ < 0) return false;
  char buf[dulo_ANALOG_OUTPUT_MAX_PAYLOAD];
  // The range check above keeps this from returning -1; for num 3 the length is 8 + 8 * 3 = 32.
  dulo_int32 len = dulo_encode_channels_request(buf, num, values);
  timeval now;
  gettimeofday(&now, nullptr);
  return connection->pack_message(static_cast<dulo_uint32>(len), now, change_channels_request_type_,
                                  sender_id, buf, class_of_service) == 0;
}

int dulo_Analog_Output_Remote::handle_num_channels(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Analog_Output_Remote *>(userdata);
  // Payloads under 4 bytes are dropped.
  if (p.buffer == nullptr || p.payload_len < 4) return 0;
  const char *cursor = p.buffer;
  dulo_int32 n;
  dulo_unbuffer(&cursor, &n);
  // A count outside 0 .. 128 leaves the last good value, or -1, in place.
  if (n >= 0 && n <= dulo_MAX_ANALOG_OUTPUT_CHANNELS) self->num_channels_ = n;
  return 0;
}
