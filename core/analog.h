// Analog devices: the device base, the plain and clipping servers, the client.
//
// Wire form of "Analog Channels" (big-endian): int32 channel count, 4 bytes
// of padding, then one float64 per channel; at most dulo_MAX_ANALOG_CHANNELS.
#ifndef DULO_CORE_ANALOG_H
#define DULO_CORE_ANALOG_H

#include <sys/time.h>

#include "core/base.h"
#include "core/callback_list.h"

const int dulo_MAX_ANALOG_CHANNELS = 128;
const dulo_int32 dulo_ANALOG_MAX_PAYLOAD = 8 + 8 * dulo_MAX_ANALOG_CHANNELS;

// The client record; the second name of each member is an alias.
struct _dulo_ANALOGCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 channel_count; dulo_int32 num_channel; };
  union {
    dulo_float64 values[dulo_MAX_ANALOG_CHANNELS];
    dulo_float64 channel[dulo_MAX_ANALOG_CHANNELS];
  };
  // clang-format on
};
typedef void (*dulo_ANALOGCHANGEHANDLER)(void *userdata, const _dulo_ANALOGCB info);

// Encodes `count` (0 .. 128) values into `buf` (dulo_ANALOG_MAX_PAYLOAD
// bytes). Returns the payload length.
dulo_int32 dulo_encode_analog(char *buf, dulo_int32 count, const dulo_float64 *values);
// Decodes a payload of `len` bytes: -1 when it is shorter than its count
// says or the count is negative; a count above 128 is cut to 128 (the first
// 128 values are kept). Reads at most `len` bytes; leaves report_time alone.
int dulo_decode_analog(const char *buf, dulo_int32 len, _dulo_ANALOGCB *out);

// The device base of an analog device. A driver sets channel_count and
// values[] and calls report() or report_changes(). Channels start at 0.
// A ping is answered with report().
class dulo_Analog : public dulo_BaseClass {
 public:
  dulo_Analog(const char *name, dulo_Connection *c = nullptr);
  ~dulo_Analog() override;

  int register_types() override;

  // Writes the wire form of the first channel_count values; returns its length.
  virtual int encode_to(char *buf);
  // Sends the values when one of the first channel_count differs from
  // previous_values (or the count changed since the last report), then
  // copies values to previous_values. A zero time stamps the message with
  // report_time (the current time while the owner never sets it); another
  // time also becomes report_time. 0, or -1 when sending fails. Nothing to
  // send is success.
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY,
                             timeval time = dulo_zero_time());
  // The same, but always sends.
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY,
                     timeval time = dulo_zero_time());

  // Sets channel_count to n cut to 0 .. 128; returns the count set.
  int setNumChannels(int n);
  int getNumChannels() const { return channel_count; }

  dulo_float64 values[dulo_MAX_ANALOG_CHANNELS] = {};
  dulo_float64 previous_values[dulo_MAX_ANALOG_CHANNELS] = {};
  dulo_int32 channel_count = 0;
  timeval report_time = {0, 0};
  dulo_int32 channel_message_type = -1;

 private:
  static void ping_report(void *userdata);
  int send(dulo_uint32 class_of_service, timeval time);
  dulo_int32 reported_count_ = -1;  // count of the last report sent
  timeval auto_stamp_ = {0, 0};
};

// An analog device whose values the program sets.
class dulo_Analog_Server : public dulo_Analog {
 public:
  dulo_Analog_Server(const char *name, dulo_Connection *c, int channels = dulo_MAX_ANALOG_CHANNELS);

  // The values array (channels() [i] = value, then report...).
  dulo_float64 *channels() { return values; }
  int numChannels() const { return channel_count; }
  // Sets one channel; false for a channel outside 0 .. channel_count - 1.
  virtual bool setChannelValue(int channel, double value);

  // Only services the common base; reports go out when the program calls
  // report() or report_changes().
  void mainloop() override { server_mainloop(); }
};

// An analog server that maps raw values onto -1 ... 0 ... 1: at or below
// `min` -1, rising linearly to 0 at `lowzero`, 0 up to `highzero`, rising
// linearly to 1 at `max` and 1 above. Every channel starts as (-1, 0, 0, 1),
// which passes -1 ... 1 through unchanged.
class dulo_Clipping_Analog_Server : public dulo_Analog_Server {
 public:
  dulo_Clipping_Analog_Server(const char *name, dulo_Connection *c,
                              int channels = dulo_MAX_ANALOG_CHANNELS);

  // 0, or -1 for a bad channel or values not in order min <= lowzero <=
  // highzero <= max.
  int setClipValues(int channel, double min, double lowzero, double highzero, double max);
  // Stores the clipped value of `value`.
  bool setChannelValue(int channel, double value) override;

 private:
  struct Clip {
    double min, lowzero, highzero, max;
  };
  Clip clips_[dulo_MAX_ANALOG_CHANNELS];
};

// The client of an analog device.
class dulo_Analog_Remote : public dulo_BaseClass {
 public:
  dulo_Analog_Remote(const char *name, dulo_Connection *c = nullptr);

  // 0, or -1 (null handler, no memory, or not registered).
  int register_change_handler(void *userdata, dulo_ANALOGCHANGEHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_ANALOGCHANGEHANDLER handler);

  void mainloop() override { client_mainloop(); }
  int register_types() override;

 private:
  static int handle_channels(void *userdata, dulo_HANDLERPARAM p);
  dulo_int32 channel_type_ = -1;
  dulo_Callback_List<_dulo_ANALOGCB> handlers_;
  bool warned_malformed_ = false;
};

#endif
