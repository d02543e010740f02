/*
 * Checks client analog-output requests before they reach the device. attach() registers three
 * static handlers with this object as userdata. Each handler decodes the payload, then either
 * sends an error text through error_text() or writes output_values and calls the actuator's
 * move_channel(). The channels handler decodes into the member values_ array.
 * dulo_scaled_integer() is the range-checked double-to-integer step for move_channel()
 * implementations.
 */
#include "drivers/instruments/analog_output_requests.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/base.h"
#include "foundation/diagnostics.h"

dulo_Analog_Output_Requests::dulo_Analog_Output_Requests(const char *class_name,
                                                         dulo_Analog_Output *outputs,
                                                         dulo_Output_Actuator *actuator)
    : class_name_(class_name), outputs_(outputs), actuator_(actuator) {}

int dulo_Analog_Output_Requests::attach() {
  if (outputs_->connection == nullptr) {
    dulo_diagnostic("%s: Can't get connection!\n", class_name_);
    return -1;
  }
  const dulo_int32 me = outputs_->sender_id;
  // Registered for this output's own sender_id. The first failure stops the remaining
  // registrations, and clearing the connection makes a later attach() stop at its first check.
  if (outputs_->register_autodeleted_handler(outputs_->change_request_type,
                                             handle_request_message, this, me) != 0 ||
      outputs_->register_autodeleted_handler(outputs_->change_channels_request_type,
                                             handle_request_channels_message, this, me) != 0 ||
      outputs_->register_autodeleted_handler(outputs_->ping_message_type, handle_connect_message,
                                             this, me) != 0) {
    dulo_diagnostic("%s: can't register handler\n", class_name_);
    outputs_->connection = nullptr;
    return -1;
  }
  return 0;
}

void dulo_Analog_Output_Requests::error_text(const char *format, ...) {
  char text[dulo_MAX_TEXT_LEN];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer texts to fit the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  outputs_->send_text_message(text, actuator_->request_time(), dulo_TEXT_ERROR, 0);
}

int dulo_Analog_Output_Requests::handle_request_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Analog_Output_Requests *>(userdata);
  dulo_int32 channel = 0;
  dulo_float64 value = 0;
  if (dulo_decode_channel_request(p.buffer, p.payload_len, &channel, &value) != 0) {
    self->error_text("%s::handle_request_message(): Request too short (%d bytes), ignored",
                     self->class_name_, p.payload_len);
    return 0;
  }
  const dulo_int32 count = self->outputs_->output_count;
  // With output_count 4, channels 0 to 3 pass, while -1 and 4 are refused.
  if (channel < 0 || channel >= count) {
    self->error_text("%s::%s(): Index out of bounds (%d of %d), value %lg\n", self->class_name_,
                     self->bounds_function_, channel, count, value);
    return 0;
  }
  // Checked after the bounds, so a bad channel with a NaN value draws only the bounds text.
  if (!std::isfinite(value)) {
    self->error_text("%s::handle_request_message(): Value %lg for channel %d is not a number, "
                     "ignored",
                     self->class_name_, value, channel);
    return 0;
  }
  // The stored value changes before move_channel() runs, whatever the device action then does.
  self->outputs_->output_values[channel] = value;
  self->actuator_->move_channel(channel, value);
  return 0;
}

int dulo_Analog_Output_Requests::handle_request_channels_message(void *userdata,
                                                                 dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Analog_Output_Requests *>(userdata);
  dulo_int32 count = 0;
  if (dulo_decode_channels_request(p.buffer, p.payload_len, &count, self->values_,
                                   dulo_MAX_ANALOG_OUTPUT_CHANNELS) != 0) {
    self->error_text("%s::handle_request_channels_message(): Request shorter than its count "
                     "(%d bytes), ignored",
                     self->class_name_, p.payload_len);
    return 0;
  }
  const dulo_int32 outputs = self->outputs_->output_count;
  // 6 values for 4 outputs reports (6 of 4) and applies channels 0 to 3.
  if (count > outputs) {
    self->error_text("%s::handle_request_channels_message(): Index out of bounds (%d of %d), "
                     "clipping\n",
                     self->class_name_, count, outputs);
    count = outputs;
  }
  for (dulo_int32 i = 0; i < count; ++i) {
    const double value = self->values_[i];
    // A non-finite entry skips only its own channel; later channels still apply.
    if (!std::isfinite(value)) {
      self->error_text("%s::handle_request_channels_message(): Value %lg for channel %d is not "
                       "a number, ignored",
                       self->class_name_, value, i);
      continue;
    }
    self->outputs_->output_values[i] = value;
    self->actuator_->move_channel(i, value);
  }
  return 0;
}

int dulo_Analog_Output_Requests::handle_connect_message(void *userdata, dulo_HANDLERPARAM) {
  // Any ping draws a full report; its payload is not read.
  static_cast<dulo_Analog_Output_Requests *>(userdata)->actuator_->report_all();
  return 0;
}

bool dulo_scaled_integer(double value, double scale, int64_t min, int64_t max, int64_t *out) {
  // 1.25 at scale 1000 gives 1250; -0.7 at scale 1 truncates to 0.
  const double product = std::trunc(value * scale);
  // Both bounds are exact doubles (-2^63 and 2^63); NaN fails either test.
  if (!(product >= -9223372036854775808.0 && product < 9223372036854775808.0)) return false;
  const int64_t v = static_cast<int64_t>(product);
  // min and max are compared as integers after the cast; *out is written only on success.
  if (v < min || v > max) return false;
  *out = v;
  return true;
}
