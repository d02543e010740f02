// Analog outputs: devices whose channels clients set (motor positions,
// voltages), with the device base, two servers and the client.
//
// Requests and reports (big-endian):
//   "Analog Output Change Request"    int32 channel, 4 bytes padding, float64 value   16 bytes
//   "Analog Output Change Channels"   int32 count, 4 bytes padding, count float64s
//   "Analog Output Num Channels"      int32 output_count                               4 bytes
// A device answers a ping with its number of channels.
#ifndef DULO_CORE_ANALOG_OUTPUT_H
#define DULO_CORE_ANALOG_OUTPUT_H

#include <sys/time.h>

#include "core/base.h"
#include "core/callback_list.h"

const int dulo_MAX_ANALOG_OUTPUT_CHANNELS = 128;
const dulo_int32 dulo_ANALOG_OUTPUT_MAX_PAYLOAD = 8 + 8 * dulo_MAX_ANALOG_OUTPUT_CHANNELS;

// Request payloads: encoders return the length written into `buf`
// (dulo_ANALOG_OUTPUT_MAX_PAYLOAD bytes), or -1 for a count outside 0 .. 128.
dulo_int32 dulo_encode_channel_request(char *buf, dulo_int32 channel, dulo_float64 value);
dulo_int32 dulo_encode_channels_request(char *buf, dulo_int32 count, const dulo_float64 *values);
// Decoders read at most `len` bytes. The single-channel form fails (-1) on a
// payload shorter than 16 bytes. The several-channel form fails on a payload
// shorter than 8 bytes or than its count says; it returns the count as sent
// (possibly 0 or negative) and stores the first min(count, max_values)
// values.
int dulo_decode_channel_request(const char *buf, dulo_int32 len, dulo_int32 *channel,
                                dulo_float64 *value);
int dulo_decode_channels_request(const char *buf, dulo_int32 len, dulo_int32 *count,
                                 dulo_float64 *values, dulo_int32 max_values);

// The device base. Drivers register their own request handlers on
// change_request_type and change_channels_request_type for sender_id (see
// dulo_Analog_Output_Server for the standard ones). The second name of each
// id is an alias.
class dulo_Analog_Output : public dulo_BaseClass {
 public:
  dulo_Analog_Output(const char *name, dulo_Connection *c = nullptr);
  ~dulo_Analog_Output() override;

  int register_types() override;

  dulo_float64 output_values[dulo_MAX_ANALOG_OUTPUT_CHANNELS] = {};
  dulo_int32 output_count = 0;
  // clang-format off
  union { dulo_int32 change_request_type = -1; dulo_int32 request_m_id; };
  union { dulo_int32 change_channels_request_type = -1; dulo_int32 request_channels_m_id; };
  union { dulo_int32 report_num_channels_type = -1; dulo_int32 report_num_channels_m_id; };
  union { dulo_int32 got_connection_type = -1; dulo_int32 got_connection_m_id; };
  // clang-format on

 protected:
  // Sends output_count on report_num_channels_type. 0 or -1.
  int send_output_count(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);

 private:
  static void ping_report(void *userdata);
};

// Stores the channels that clients request in output_values. A bad channel,
// or more channels than output_count, draws an error text to the clients;
// nothing is written outside output_values[0 .. output_count - 1].
class dulo_Analog_Output_Server : public dulo_Analog_Output {
 public:
  dulo_Analog_Output_Server(const char *name, dulo_Connection *c,
                            int channels = dulo_MAX_ANALOG_OUTPUT_CHANNELS);

  // Sets output_count to n cut to 0 .. 128; returns the count set.
  int setNumChannels(int n);
  int numChannels() const { return output_count; }

  void mainloop() override { server_mainloop(); }

 protected:
  // Called after output_values changed by a request: [first, first + count).
  virtual void channels_changed(timeval time, int first, int count) {}

 private:
  static int handle_request(void *userdata, dulo_HANDLERPARAM p);
  static int handle_request_channels(void *userdata, dulo_HANDLERPARAM p);
  void malformed(const char *what, dulo_int32 len);
  bool warned_malformed_ = false;
};

// The record of an analog-output change: all output_count channels.
struct _dulo_ANALOGOUTPUTCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 channel_count; dulo_int32 num_channel; };
  // clang-format on
  const dulo_float64 *channel;  // output_values; valid during the call
};
typedef void (*dulo_ANALOGOUTPUTCHANGEHANDLER)(void *userdata, const _dulo_ANALOGOUTPUTCB info);

// An analog-output server that calls handlers after every accepted request.
class dulo_Analog_Output_Callback_Server : public dulo_Analog_Output_Server {
 public:
  dulo_Analog_Output_Callback_Server(const char *name, dulo_Connection *c,
                                     int channels = dulo_MAX_ANALOG_OUTPUT_CHANNELS);

  int register_change_handler(void *userdata, dulo_ANALOGOUTPUTCHANGEHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_ANALOGOUTPUTCHANGEHANDLER handler);

 protected:
  void channels_changed(timeval time, int first, int count) override;

 private:
  dulo_Callback_List<_dulo_ANALOGOUTPUTCB> handlers_;
};

// The client of an analog-output device.
class dulo_Analog_Output_Remote : public dulo_BaseClass {
 public:
  dulo_Analog_Output_Remote(const char *name, dulo_Connection *c = nullptr);

  // Asks the device to set one channel (0 .. 127) or the first `num`
  // channels (0 .. 128). True when the request was queued on the connection.
  bool request_change_channel_value(int channel, dulo_float64 value,
                                    dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);
  bool request_channel_change(int channel, dulo_float64 value,
                              dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE) {
    return request_change_channel_value(channel, value, class_of_service);
  }
  bool request_change_channels(int num, const dulo_float64 *values,
                               dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);

  // The device's number of channels as last reported; -1 before a report.
  int num_channels() const { return num_channels_; }

  void mainloop() override { client_mainloop(); }
  int register_types() override;

 private:
  static int handle_num_channels(void *userdata, dulo_HANDLERPARAM p);
  dulo_int32 change_request_type_ = -1;
  dulo_int32 change_channels_request_type_ = -1;
  dulo_int32 report_num_channels_type_ = -1;
  int num_channels_ = -1;
};

#endif
