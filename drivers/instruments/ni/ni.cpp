/*
 * Two analog-output devices that touch no board: they validate change requests and store the
 * values clamped to their voltage bounds. Each class's static handlers build an Outputs view of
 * the device and its bounds for every call and pass it to change_one or change_many, so both
 * classes check and word their texts the same way. Only the combined server registers those
 * handlers, together with a new-connection handler that sends the output count. Its mainloop also
 * reports the inputs on a timer. Two static registrations at the end build either class from a
 * configuration line.
 */
#include "drivers/instruments/ni/ni.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/device_registry.h"
#include "foundation/buffer.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Cuts a requested channel count to 0 ... dulo_MAX_ANALOG_OUTPUT_CHANNELS, so output_count can
// always index output_values; for example -3 gives 0 and 500 gives the maximum.
int clamp_count(int n) {
  return n < 0 ? 0 : (n > dulo_MAX_ANALOG_OUTPUT_CHANNELS ? dulo_MAX_ANALOG_OUTPUT_CHANNELS : n);
}

// What the request handlers of both classes work on.
struct Outputs {
  // Points at the device whose output_values and output_count are used, and whose text messages
  // are sent; the bounds travel beside it because each class keeps its own min_voltage and
  // max_voltage fields.
  dulo_Analog_Output *device;
  double min_voltage;
  double max_voltage;
};

// The format attribute lets the compiler check each call's arguments against its printf-style
// format string; the arguments start at the fifth parameter.
void text(const Outputs &o, const timeval &when, int severity, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void text(const Outputs &o, const timeval &when, int severity, const char *format, ...) {
  char line[dulo_MAX_TEXT_LEN];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to dulo_MAX_TEXT_LEN and always terminates the line, so a long handler
  // name or number cannot overrun the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  o.device->send_text_message(line, when, severity, 0);
}

// `value` cut into [min_voltage, max_voltage], a warning for each bound it
// passed; `where` names the handler in the texts.
double clamped(const Outputs &o, const timeval &when, const char *where, double value) {
  // The two bounds are checked one after the other, not as else-if. With min 5 and max 1, a value
  // of 3 is first raised to 5 with one warning, then cut to 1 with a second, so the result ends at
  // the maximum.
  if (value < o.min_voltage) {
    text(o, when, dulo_TEXT_WARNING, "Error:  (%s): voltage %g is too low.  Clamping to %g.", where,
         value, o.min_voltage);
    value = o.min_voltage;
  }
  if (value > o.max_voltage) {
    text(o, when, dulo_TEXT_WARNING, "Error:  (%s): voltage %g is too high.  Clamping to %g.",
         where, value, o.max_voltage);
    value = o.max_voltage;
  }
  return value;
}

// Refuses the request at the first failing check and stores nothing: a short payload, a channel
// outside 0 ... output_count-1, or a value that is not finite.
void change_one(const Outputs &o, const dulo_HANDLERPARAM &p) {
  const char *where = "handle_request_message";
  dulo_int32 channel = 0;
  dulo_float64 value = 0;
  // A non-zero result means the payload was too short for the channel and value; the length
  // reported is the whole payload, for example 9 bytes.
  if (dulo_decode_channel_request(p.buffer, p.payload_len, &channel, &value) != 0) {
    text(o, p.msg_time, dulo_TEXT_ERROR,
         "Error:  (%s):  request of %d bytes is too short.  Squelching.", where, p.payload_len);
    return;
  }
  // This range check is what keeps the write below inside output_values; a channel beyond
  // output_count is refused even when it is under the array size.
  if (channel < 0 || channel >= o.device->output_count) {
    text(o, p.msg_time, dulo_TEXT_ERROR, "Error:  (%s):  channel %d is not active.  Squelching.",
         where, channel);
    return;
  }
  // NaN must be refused here, before clamping: it compares false against both bounds, so clamped
  // would hand it back unchanged and it would be stored.
  if (!std::isfinite(value)) {
    text(o, p.msg_time, dulo_TEXT_ERROR,
         "Error:  (%s):  voltage %g for channel %d is not a number.  Squelching.", where, value,
         channel);
    return;
  }
  o.device->output_values[channel] = clamped(o, p.msg_time, where, value);
}

// Stores the values in order into channels 0 upward. A count above output_count is cut to
// output_count with an error text, but the remaining values are still stored. A negative count
// refuses the whole request. A value that is not finite skips only its own channel.
void change_many(const Outputs &o, const dulo_HANDLERPARAM &p) {
  const char *where = "handle_request_channels_message";
  dulo_int32 count = 0;
  dulo_float64 values[dulo_MAX_ANALOG_OUTPUT_CHANNELS];
  // values has room for dulo_MAX_ANALOG_OUTPUT_CHANNELS entries, and that capacity is passed so
  // the decoder knows how many it may fill. A non-zero result means the payload holds fewer values
  // than its count says, and nothing is stored.
  if (dulo_decode_channels_request(p.buffer, p.payload_len, &count, values,
                                   dulo_MAX_ANALOG_OUTPUT_CHANNELS) != 0) {
    text(o, p.msg_time, dulo_TEXT_ERROR,
         "Error:  (%s):  request of %d bytes is shorter than its count.  Squelching.", where,
         p.payload_len);
    return;
  }
  const dulo_int32 outputs = o.device->output_count;
  // Example: with 2 outputs and the values {1, 20, 3}, the text names 3, count becomes 2, 1 is
  // stored, and 20 is clamped to the upper bound; the 3 is dropped.
  if (count > outputs) {
    text(o, p.msg_time, dulo_TEXT_ERROR,
         "Error:  (%s):  channels above %d not active; bad request up to channel %d.  "
         "Squelching.",
         where, outputs, count);
    count = outputs;
  }
  // A negative count is below any output_count, so it passes the cut above unchanged and is
  // refused here.
  if (count < 0) {
    text(o, p.msg_time, dulo_TEXT_ERROR, "Error:  (%s):  invalid channel %d.  Squelching.", where,
         count);
    return;
  }
  for (dulo_int32 i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      text(o, p.msg_time, dulo_TEXT_ERROR,
           "Error:  (handle_request_messages):  voltage %g for channel %d is not a number.  "
           "Squelching.",
           values[i], i);
      // continue rather than return, so the later finite values in the same request are still
      // stored.
      continue;
    }
    o.device->output_values[i] = clamped(o, p.msg_time, "handle_request_messages", values[i]);
  }
}

// Writes output_count as one 4-byte int32 through dulo_buffer, and reports 4 as the length in
// every case.
bool encode_count(dulo_int32 output_count, char *buffer, dulo_int32 *count) {
  char *cursor = buffer;
  dulo_int32 left = 4;
  dulo_buffer(&cursor, &left, output_count);
  *count = 4;
  return true;
}

// The number-of-channels report of both classes, stamped now into *stamp.
bool send_count(dulo_Analog_Output *d, timeval *stamp, dulo_uint32 class_of_service) {
  // Exactly one int32 fits, which is what encode_count writes.
  char payload[4];
  dulo_int32 length = 0;
  encode_count(d->output_count, payload, &length);
  // The stamp is taken even without a connection, so num_channels_time moves on every call.
  gettimeofday(stamp, nullptr);
  // With no connection there is nothing to send on, and the call counts as a success; a
  // constructor whose handler registration failed clears the connection, so its reports land here.
  if (d->connection == nullptr) return true;
  if (d->connection->pack_message(static_cast<dulo_uint32>(length), *stamp,
                                  d->report_num_channels_type, d->sender_id, payload,
                                  class_of_service) != 0) {
    dulo_diagnostic("dulo_Analog_Output_Server_NI (report_num_channels): cannot write message: "
                    "tossing\n");
    return false;
  }
  return true;
}

}  // namespace

// ---- The analog input and output server.

dulo_National_Instruments_Server::dulo_National_Instruments_Server(
    const char *name, dulo_Connection *c, const char *, int in_channels, int out_channels,
    double report_interval_in, bool first_flag, int, int, bool, int third_int, bool last_flag,
    double min_voltage_in, double max_voltage_in)
    : dulo_Analog(name, c), dulo_Analog_Output(name, c) {
  // The constructor stores the flags inverted: true becomes 0 and false becomes 1.
  marker = -1;
  first_flag_inverted = first_flag ? 0 : 1;
  third_integer = third_int;
  report_interval = report_interval_in;
  min_voltage = min_voltage_in;
  max_voltage = max_voltage_in;
  last_flag_inverted = last_flag ? 0 : 1;
  // The counts go through the setters so they are cut to the array size before anything reads
  // them.
  setNumInChannels(in_channels);
  setNumOutChannels(out_channels);
  dulo_diagnostic("dulo_National_Instruments_Server: Support for NI not compiled in, edit "
                  "dulo_Configure and recompile DULO\n");
  if (connection == nullptr) {
    dulo_diagnostic("dulo_National_Instruments_Server: Can't get connection!\n");
  }
  // The two change handlers accept only this device's own sender id. The new-connection handler
  // below takes dulo_ANY_SENDER, because connection notices do not come from this device.
  if (register_autodeleted_handler(change_request_type, handle_request_message, this,
                                   sender_id) != 0) {
    dulo_diagnostic("dulo_Analog_Output_Server_NI: can't register change channel request "
                    "handler\n");
    // Clearing the connection on any failure makes later number-of-channels reports skip sending
    // and return true.
    connection = nullptr;
  }
  if (register_autodeleted_handler(change_channels_request_type, handle_request_channels_message,
                                   this, sender_id) != 0) {
    dulo_diagnostic("dulo_Analog_Output_Server_NI: can't register change channels request "
                    "handler\n");
    connection = nullptr;
  }
  if (register_autodeleted_handler(got_connection_type, handle_got_connection, this,
                                   dulo_ANY_SENDER) != 0) {
    dulo_diagnostic("dulo_Analog_Output_Server_NI: can't register new connection handler\n");
    connection = nullptr;
  }
  // Zero marks "never reported", so the first mainloop pass reports at once.
  last_report_time = {0, 0};
}

void dulo_National_Instruments_Server::setNumInChannels(int n) { channel_count = clamp_count(n); }

void dulo_National_Instruments_Server::setNumOutChannels(int n) { output_count = clamp_count(n); }

void dulo_National_Instruments_Server::mainloop() {
  server_mainloop();
  const timeval now = dulo_deadline_now();
  // A zero time is treated as "never reported" rather than as a very old report, so the first pass
  // does not depend on the clock's value.
  const bool never = last_report_time.tv_sec == 0 && last_report_time.tv_usec == 0;
  // With report_interval 1.0 and passes every few milliseconds, reports go out at about 0 s, 1 s,
  // 2 s and so on; with an interval of 0, every pass reports.
  if (never || dulo_TimevalDurationSeconds(now, last_report_time) >= report_interval) {
    last_report_time = now;
    // Stamped with the time it goes out.
    gettimeofday(&(this->dulo_Analog::report_time), nullptr);
    dulo_Analog::report(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  }
}

bool dulo_National_Instruments_Server::encode_num_channels_to(char *buffer, dulo_int32 *count) {
  return encode_count(output_count, buffer, count);
}

bool dulo_National_Instruments_Server::report_num_channels(dulo_uint32 class_of_service) {
  return send_count(this, &num_channels_time, class_of_service);
}

// userdata is the this pointer given at registration; the bounds are read on each call, so changes
// to min_voltage or max_voltage take effect for the next request.
int dulo_National_Instruments_Server::handle_request_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_National_Instruments_Server *>(userdata);
  change_one({me, me->min_voltage, me->max_voltage}, p);
  return 0;
}

int dulo_National_Instruments_Server::handle_request_channels_message(void *userdata,
                                                                      dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_National_Instruments_Server *>(userdata);
  change_many({me, me->min_voltage, me->max_voltage}, p);
  return 0;
}

// The payload of the connection notice is not read; each notice triggers one reliable report of
// output_count.
int dulo_National_Instruments_Server::handle_got_connection(void *userdata, dulo_HANDLERPARAM) {
  auto *me = static_cast<dulo_National_Instruments_Server *>(userdata);
  if (!me->report_num_channels(dulo_CONNECTION_RELIABLE)) {
    dulo_diagnostic("Error:  failed sending active channels to client.\n");
  }
  return 0;
}

// ---- The analog output server.

dulo_Analog_Output_Server_NI::dulo_Analog_Output_Server_NI(const char *name, dulo_Connection *c,
                                                           const char *, int16_t integer_in, bool,
                                                           double min_voltage_in,
                                                           double max_voltage_in)
    : dulo_Analog_Output(name, c) {
  // Keeps its settings but registers no handlers, so requests reach its handlers only when they
  // are called directly.
  marker = -1;
  integer = integer_in;
  min_voltage = min_voltage_in;
  max_voltage = max_voltage_in;
  dulo_diagnostic("dulo_Analog_Output_Server_NI: Support for NI not compiled in, edit "
                  "dulo_Configure and recompile\n");
}

void dulo_Analog_Output_Server_NI::setNumChannels(int n) { output_count = clamp_count(n); }

bool dulo_Analog_Output_Server_NI::encode_num_channels_to(char *buffer, dulo_int32 *count) {
  return encode_count(output_count, buffer, count);
}

bool dulo_Analog_Output_Server_NI::report_num_channels(dulo_uint32 class_of_service) {
  return send_count(this, &num_channels_time, class_of_service);
}

int dulo_Analog_Output_Server_NI::handle_request_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_Analog_Output_Server_NI *>(userdata);
  change_one({me, me->min_voltage, me->max_voltage}, p);
  return 0;
}

int dulo_Analog_Output_Server_NI::handle_request_channels_message(void *userdata,
                                                                  dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_Analog_Output_Server_NI *>(userdata);
  change_many({me, me->min_voltage, me->max_voltage}, p);
  return 0;
}

int dulo_Analog_Output_Server_NI::handle_got_connection(void *userdata, dulo_HANDLERPARAM) {
  auto *me = static_cast<dulo_Analog_Output_Server_NI *>(userdata);
  if (!me->report_num_channels(dulo_CONNECTION_RELIABLE)) {
    dulo_diagnostic("Error:  failed sending active channels to client.\n");
  }
  return 0;
}

// ---- Configuration entries.

namespace {

// Twelve arguments follow the name; a line with fewer is refused before the constructor runs.
dulo_DeviceRegistration ni_server_registration(
    "dulo_National_Instruments_Server",
    {dulo_arg_text("board"), dulo_arg_int("in_channels"), dulo_arg_int("out_channels"),
     dulo_arg_double("report_interval"), dulo_arg_bool("first_flag"), dulo_arg_int("first_int"),
     dulo_arg_int("second_int"), dulo_arg_bool("second_flag"), dulo_arg_int("third_int"),
     dulo_arg_bool("last_flag"), dulo_arg_double("min_voltage"), dulo_arg_double("max_voltage")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // new(std::nothrow) yields null on allocation failure, and the static_cast below keeps the
      // null as null.
      auto *d = new (std::nothrow) dulo_National_Instruments_Server(
          a.name(), c, a.text("board"), a.integer("in_channels"), a.integer("out_channels"),
          a.real("report_interval"), a.flag("first_flag"), a.integer("first_int"),
          a.integer("second_int"), a.flag("second_flag"), a.integer("third_int"),
          a.flag("last_flag"), a.real("min_voltage"), a.real("max_voltage"));
      // The object is two devices; the server keeps it as its analog part.
      return static_cast<dulo_Analog *>(d);
    });

// The integer argument is limited to the int16_t range at parsing, so the narrowing cast in the
// factory cannot wrap; a value of 32768 refuses the line.
dulo_DeviceRegistration ni_output_registration(
    "dulo_Analog_Output_Server_NI",
    {dulo_arg_text("board"), dulo_arg_int("integer", INT16_MIN, INT16_MAX), dulo_arg_bool("flag"),
     dulo_arg_double("min_voltage"), dulo_arg_double("max_voltage")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_Analog_Output_Server_NI(
          a.name(), c, a.text("board"), static_cast<int16_t>(a.integer("integer")), a.flag("flag"),
          a.real("min_voltage"), a.real("max_voltage"));
    });

}  // namespace
