// How an actuator driver (a motor drive, a stage, a focus drive, a
// temperature controller) takes the analog-output requests of its clients.
//
// A driver that is a dulo_Analog_Output implements dulo_Output_Actuator and
// owns one dulo_Analog_Output_Requests. attach() registers three handlers on
// the driver's connection for its own sender:
//   - change request (int32 channel, 4 bytes padding, float64 value): a
//     payload shorter than 16 bytes is refused with an error text; a channel
//     below 0 or not below output_count draws
//       "<class>::handle_request_message(): Index out of bounds (%d of %d),
//        value %lg\n"
//     (another function name if set_bounds_function() says so) and nothing
//     else; a value that is not finite draws an error text and
//     nothing else; otherwise output_values[channel] = value and
//     move_channel(channel, value).
//   - change-channels request (int32 count, 4 bytes padding, count float64s):
//     a payload shorter than its count says is refused with an error text
//     (nothing read past its end); a count above output_count draws
//       "<class>::handle_request_channels_message(): Index out of bounds
//        (%d of %d), clipping\n"
//     and is cut to output_count; then channel by channel from 0: a
//     non-finite value draws an error text and that channel is left alone,
//     any other becomes output_values[i] and move_channel(i, value). A count
//     of 0 or below does nothing.
//   - ping of a client: report_all().
// Every error text is sent at the driver's request_time(), severity error,
// level 0, and is not flushed. The handlers return 0 whatever happens.
//
// move_channel() is where a client's double becomes a device command. Any
// conversion to a device integer goes through dulo_scaled_integer(), which
// refuses values whose product does not fit, so that no request can make
// the driver convert out of range.
//
// Everything runs on the server loop's thread, inside the connection's
// mainloop. Nothing is allocated per request.
#ifndef DULO_DRIVERS_INSTRUMENTS_ANALOG_OUTPUT_REQUESTS_H
#define DULO_DRIVERS_INSTRUMENTS_ANALOG_OUTPUT_REQUESTS_H

#include <sys/time.h>

#include <cstdint>

#include "core/analog_output.h"

// What a driver supplies to the request pattern.
class dulo_Output_Actuator {
 public:
  virtual ~dulo_Output_Actuator() = default;
  // The device action for one accepted request: 0 <= channel < output_count,
  // value finite. Its result is not looked at: the driver reports its own
  // failures (a request that cannot be honoured is never queued).
  virtual void move_channel(int channel, double value) = 0;
  // A client pinged: a full report of the driver's state.
  virtual void report_all() = 0;
  // The time stamp of the error texts (the driver's own report time).
  virtual timeval request_time() const = 0;
};

class dulo_Analog_Output_Requests {
 public:
  // `class_name` ("dulo_IDEA") begins every text; it and both objects must
  // outlive this one (it is normally a member of the driver that is both).
  dulo_Analog_Output_Requests(const char *class_name, dulo_Analog_Output *outputs,
                              dulo_Output_Actuator *actuator);

  // Registers the three handlers, auto-deleted with `outputs`. Without a
  // connection prints "<class>: Can't get connection!\n" and registers
  // nothing; when a registration fails prints "<class>: can't register
  // handler\n" and sets the connection to null. 0, or -1 in both cases.
  int attach();

  // The function the out-of-bounds text of a change request names
  // ("handle_request_message" unless set): a driver whose own device action
  // is where a channel is checked names that one instead. `function` must
  // outlive this object.
  void set_bounds_function(const char *function) { bounds_function_ = function; }

  // The handlers themselves, with `userdata` this object; public so that
  // tests and the fuzzer can feed them payloads directly.
  static int handle_request_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_request_channels_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_connect_message(void *userdata, dulo_HANDLERPARAM p);

 private:
  void error_text(const char *format, ...) __attribute__((format(printf, 2, 3)));

  const char *class_name_;
  const char *bounds_function_ = "handle_request_message";
  dulo_Analog_Output *outputs_;
  dulo_Output_Actuator *actuator_;
  double values_[dulo_MAX_ANALOG_OUTPUT_CHANNELS] = {};  // decoding space
};

// `value` × `scale` truncated toward zero into *out when the product is
// finite and within [min, max]; false (and *out untouched) otherwise.
bool dulo_scaled_integer(double value, double scale, int64_t min, int64_t max, int64_t *out);

#endif
