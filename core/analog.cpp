/*
 * Carries analog channel values over a connection in both directions. The encoder and decoder fix
 * the message layout: a channel count, a zero padding word, then one 8-byte value per channel. On
 * the device side, dulo_Analog sends the `values` array, keeps `previous_values` and
 * `reported_count_` so that report_changes can skip unchanged reports, and resends on every ping.
 * The two server classes only fill `values`, and the clipping one first maps raw input into [-1,
 * 1]. dulo_Analog_Remote decodes each incoming channel message and hands the result to every
 * registered change handler.
 */
#include "foundation/diagnostics.h"
#include "core/analog.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "foundation/buffer.h"

namespace {
const char *kChannelType = "Analog Channels";
}

// The count is clamped to [0, dulo_MAX_ANALOG_CHANNELS] before anything is written, and the return
// value is the byte length that was written. For example, three channels take 4 + 4 + 3 * 8 = 32
// bytes, matching 8 + 8 * 3.
dulo_int32 dulo_encode_analog(char *buf, dulo_int32 count, const dulo_float64 *values) {
  if (count < 0) count = 0;
  if (count > dulo_MAX_ANALOG_CHANNELS) count = dulo_MAX_ANALOG_CHANNELS;
  char *cursor = buf;
  dulo_int32 left = dulo_ANALOG_MAX_PAYLOAD;
  dulo_buffer(&cursor, &left, count);
  dulo_buffer(&cursor, &left, static_cast<dulo_int32>(0));
  for (dulo_int32 i = 0; i < count; ++i) dulo_buffer(&cursor, &left, values[i]);
  return 8 + 8 * count;
}

// Fails on a null buffer, on fewer than 8 bytes, on a negative count, or when the payload is too
// short for the count. For example, len 24 with count 3 gives (24 - 8) / 8 = 2 < 3, so it returns
// -1. A count above the maximum is cut down first, so extra values are ignored. The padding word
// is read and then discarded.
int dulo_decode_analog(const char *buf, dulo_int32 len, _dulo_ANALOGCB *out) {
  if (buf == nullptr || len < 8) return -1;
  const char *cursor = buf;
  dulo_int32 count;
  dulo_int32 padding;
  dulo_unbuffer(&cursor, &count);
  dulo_unbuffer(&cursor, &padding);
  if (count < 0) return -1;
  if (count > dulo_MAX_ANALOG_CHANNELS) count = dulo_MAX_ANALOG_CHANNELS;
  if ((len - 8) / 8 < count) return -1;
  out->channel_count = count;
  for (dulo_int32 i = 0; i < count; ++i) dulo_unbuffer(&cursor, &out->values[i]);
  return 0;
}

// ---- the device base

dulo_Analog::dulo_Analog(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  // The ping reporter is attached only when init succeeded, so a device that failed setup never
  // answers pings.
  if (init() == 0) add_ping_reporter(ping_report, this);
}

dulo_Analog::~dulo_Analog() { remove_ping_reporter(ping_report, this); }

int dulo_Analog::register_types() {
  channel_message_type = connection->register_message_type(kChannelType);
  return channel_message_type >= 0 ? 0 : -1;
}

int dulo_Analog::encode_to(char *buf) { return dulo_encode_analog(buf, channel_count, values); }

// A zero time asks for a fresh stamp. previous_values is copied before the connection check, so
// report_changes always compares against the last attempted report, even one that was never sent.
int dulo_Analog::send(dulo_uint32 class_of_service, timeval time) {
  if (dulo_is_zero_time(time)) {
    dulo_refresh_report_time(&report_time, &auto_stamp_);
  } else {
    report_time = time;
  }
  std::memcpy(previous_values, values, sizeof values);
  if (connection == nullptr || channel_message_type < 0) return -1;
  char buf[dulo_ANALOG_MAX_PAYLOAD];
  int len = encode_to(buf);
  reported_count_ = channel_count;
  if (connection->pack_message(static_cast<dulo_uint32>(len), report_time, channel_message_type,
                               sender_id, buf, class_of_service) != 0) {
    dulo_diagnostic("dulo_Analog: cannot write message from %s: tossing\n", device_name());
    return -1;
  }
  return 0;
}

int dulo_Analog::report(dulo_uint32 class_of_service, timeval time) {
  return send(class_of_service, time);
}

int dulo_Analog::report_changes(dulo_uint32 class_of_service, timeval time) {
  bool changed = channel_count != reported_count_;
  int n = channel_count < 0 ? 0
                            : (channel_count > dulo_MAX_ANALOG_CHANNELS ? dulo_MAX_ANALOG_CHANNELS
                                                                        : channel_count);
  // The loop stops at the first differing value. It compares only the clamped number of channels,
  // so slots past channel_count never count as changes.
  for (int i = 0; i < n && !changed; ++i) changed = values[i] != previous_values[i];
  if (!changed) return 0;
  return send(class_of_service, time);
}

int dulo_Analog::setNumChannels(int n) {
  channel_count = n < 0 ? 0 : (n > dulo_MAX_ANALOG_CHANNELS ? dulo_MAX_ANALOG_CHANNELS : n);
  return channel_count;
}

void dulo_Analog::ping_report(void *userdata) {
  // Every ping is answered with a full report on the reliable class, whether or not the values
  // changed.
  static_cast<dulo_Analog *>(userdata)->report(dulo_CONNECTION_RELIABLE);
}

// ---- servers

dulo_Analog_Server::dulo_Analog_Server(const char *name, dulo_Connection *c, int channels)
    : dulo_Analog(name, c) {
  setNumChannels(channels);
}

bool dulo_Analog_Server::setChannelValue(int channel, double value) {
  if (channel < 0 || channel >= channel_count) return false;
  values[channel] = value;
  return true;
}

dulo_Clipping_Analog_Server::dulo_Clipping_Analog_Server(const char *name, dulo_Connection *c,
                                                         int channels)
    : dulo_Analog_Server(name, c, channels) {
  // The default clip is -1, 0, 0, 1, which passes any value in [-1, 1] through unchanged and
  // clamps everything outside it.
  for (Clip &clip : clips_) clip = Clip{-1, 0, 0, 1};
}

int dulo_Clipping_Analog_Server::setClipValues(int channel, double min, double lowzero,
                                               double highzero, double max) {
  // The channel is checked against the maximum rather than channel_count, so clips can be set
  // before channels are added.
  if (channel < 0 || channel >= dulo_MAX_ANALOG_CHANNELS) return -1;
  if (!(min <= lowzero && lowzero <= highzero && highzero <= max)) {
    dulo_diagnostic("dulo_Clipping_Analog_Server: clip values of channel %d out of order "
                 "(%g, %g, %g, %g)\n",
                 channel, min, lowzero, highzero, max);
    return -1;
  }
  clips_[channel] = Clip{min, lowzero, highzero, max};
  return 0;
}

// The ordered clip values keep every divisor positive on the branch that uses it. For example,
// with clip 0, 4, 6, 10, a value of 8 gives (8 - 6) / (10 - 6) = 0.5, a value of 2 gives -(4 - 2)
// / 4 = -0.5, and a value of 5 gives 0.
bool dulo_Clipping_Analog_Server::setChannelValue(int channel, double value) {
  if (channel < 0 || channel >= channel_count) return false;
  const Clip &c = clips_[channel];
  double v;
  if (value <= c.min) {
    v = -1;
  } else if (value < c.lowzero) {
    v = -(c.lowzero - value) / (c.lowzero - c.min);
  } else if (value <= c.highzero) {
    v = 0;
  } else if (value < c.max) {
    v = (value - c.highzero) / (c.max - c.highzero);
  } else {
    v = 1;
  }
  values[channel] = v;
  return true;
}

// ---- the client

dulo_Analog_Remote::dulo_Analog_Remote(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  if (init() != 0) return;
  // Only channel messages from this device's own sender reach handle_channels. The ping then asks
  // the device for its current values.
  register_autodeleted_handler(channel_type_, handle_channels, this, sender_id);
  ping_on_connect();
}

int dulo_Analog_Remote::register_types() {
  channel_type_ = connection->register_message_type(kChannelType);
  return channel_type_ >= 0 ? 0 : -1;
}

int dulo_Analog_Remote::register_change_handler(void *userdata, dulo_ANALOGCHANGEHANDLER handler) {
  return handlers_.register_handler(userdata, handler);
}

int dulo_Analog_Remote::unregister_change_handler(void *userdata,
                                                  dulo_ANALOGCHANGEHANDLER handler) {
  return handlers_.unregister_handler(userdata, handler);
}

int dulo_Analog_Remote::handle_channels(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Analog_Remote *>(userdata);
  _dulo_ANALOGCB info;
  if (dulo_decode_analog(p.buffer, p.payload_len, &info) != 0) {
    // Only the first malformed message is reported; later ones are dropped without a word.
    if (!self->warned_malformed_) {
      self->warned_malformed_ = true;
      dulo_diagnostic("dulo_Analog_Remote: dropped a malformed analog message from %s (%d bytes); "
                   "further ones are dropped silently\n",
                   self->device_name(), p.payload_len);
    }
    return 0;
  }
  info.report_time = p.msg_time;
  // Slots past the decoded count are zeroed so handlers never see values left over in `info`.
  for (int i = info.channel_count; i < dulo_MAX_ANALOG_CHANNELS; ++i) info.values[i] = 0;
  self->handlers_.call_handlers(info);
  return 0;
}
