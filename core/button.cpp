/*
 * Encodes and decodes the two button payloads and implements the button device, its toggle filter,
 * two servers and the client. A device compares the driver's button_states with
 * previous_button_states, the last states it sent: send_changes sends one change message per
 * button that differs, and send_states sends the whole array, which is also what a ping gets
 * through ping_report. The filter's overrides first run apply_toggles to compute filtered_ from
 * the raw states, pass filtered_ to the same senders, and then may send an alert. The client
 * registers handlers for both message types, decodes each payload and passes it to its callback
 * lists, dropping malformed ones.
 */
#include "foundation/diagnostics.h"
#include "core/button.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "core/report_schedule.h"
#include "foundation/buffer.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Device and client register these same strings, so their message type numbers match on a
// connection.
const char *kChangeType = "Button Change";
const char *kStatesType = "Button States";
const char *kAlertType = "Button Alert";

// Wall-clock stamp used for alerts and for the example server's flips.
timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Any non-zero byte counts as pressed, so states 2 and 1 compare equal in send_changes and both go
// out as 1.
bool down(unsigned char state) { return state != 0; }

}  // namespace

// ---- payloads

dulo_int32 dulo_encode_button_change(char *buf, dulo_int32 button, dulo_int32 state) {
  // Writes exactly two int32 values, so buf must hold 8 bytes; for button 7 pressed the bytes are
  // be32(7) then be32(1).
  char *cursor = buf;
  dulo_int32 left = 8;
  dulo_buffer(&cursor, &left, button);
  dulo_buffer(&cursor, &left, static_cast<dulo_int32>(state != 0 ? 1 : 0));
  return 8;
}

dulo_int32 dulo_encode_button_states(char *buf, dulo_int32 count, const unsigned char *states) {
  // Clamping count to 0 .. dulo_MAX_BUTTONS keeps the output within a dulo_BUTTON_MAX_PAYLOAD
  // buffer.
  if (count < 0) count = 0;
  if (count > dulo_MAX_BUTTONS) count = dulo_MAX_BUTTONS;
  char *cursor = buf;
  dulo_int32 left = dulo_BUTTON_MAX_PAYLOAD;
  dulo_buffer(&cursor, &left, count);
  for (dulo_int32 i = 0; i < count; ++i) {
    dulo_buffer(&cursor, &left, static_cast<dulo_int32>(down(states[i]) ? 1 : 0));
  }
  // Length is the count word plus one word per state; a count of 3 gives 4 + 12 = 16.
  return 4 + 4 * count;
}

int dulo_decode_button_change(const char *buf, dulo_int32 len, _dulo_BUTTONCB *out) {
  // A change needs both words, so anything under 8 bytes is refused before reading.
  if (buf == nullptr || len < 8) return -1;
  const char *cursor = buf;
  dulo_int32 button;
  dulo_int32 state;
  dulo_unbuffer(&cursor, &button);
  dulo_unbuffer(&cursor, &state);
  // The range is checked after decoding, so a button of 256 or -1 fails even in a full 8-byte
  // payload.
  if (button < 0 || button >= dulo_MAX_BUTTONS) return -1;
  out->button_index = button;
  out->pressed = state != 0 ? 1 : 0;
  return 0;
}

int dulo_decode_button_states(const char *buf, dulo_int32 len, _dulo_BUTTONSTATECB *out) {
  if (buf == nullptr || len < 4) return -1;
  const char *cursor = buf;
  dulo_int32 count;
  dulo_unbuffer(&cursor, &count);
  // A count over the limit is cut before the length check, so 300 states in 1204 bytes pass, since
  // (1204 - 4) / 4 = 300 >= 256, while a count of 5 in 8 bytes fails, since (8 - 4) / 4 = 1 < 5.
  if (count < 0) return -1;
  if (count > dulo_MAX_BUTTONS) count = dulo_MAX_BUTTONS;
  if ((len - 4) / 4 < count) return -1;
  out->button_count = count;
  for (dulo_int32 i = 0; i < count; ++i) {
    dulo_int32 s;
    dulo_unbuffer(&cursor, &s);
    out->states[i] = s != 0 ? 1 : 0;
  }
  // Zeroes the unused entries, so a handler receives a fully defined array whatever the count.
  for (dulo_int32 i = count; i < dulo_MAX_BUTTONS; ++i) out->states[i] = 0;
  return 0;
}

// ---- the device base

dulo_Button::dulo_Button(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  // The ping reporter is added only when init() succeeds; it makes the device answer a ping with
  // report_states().
  if (init() == 0) add_ping_reporter(ping_report, this);
}

dulo_Button::~dulo_Button() { remove_ping_reporter(ping_report, this); }

int dulo_Button::register_types() {
  change_message_type = connection->register_message_type(kChangeType);
  states_message_type = connection->register_message_type(kStatesType);
  // Fails if either registration failed; a type left at -1 makes the matching sender return -1
  // without sending.
  return change_message_type >= 0 && states_message_type >= 0 ? 0 : -1;
}

int dulo_Button::count() const {
  // button_count is a public field a driver writes directly, so every loop reads it through this
  // clamp to 0 .. dulo_MAX_BUTTONS.
  return button_count < 0 ? 0 : (button_count > dulo_MAX_BUTTONS ? dulo_MAX_BUTTONS : button_count);
}

int dulo_Button::send_changes(const unsigned char *states) {
  int result = 0;
  // The report time is refreshed once, at the first button that changed, so all changes in one
  // pass share a stamp and a pass with no change leaves it alone.
  bool stamped = false;
  for (int i = 0; i < count(); ++i) {
    if (down(states[i]) == down(previous_button_states[i])) continue;
    if (!stamped) {
      dulo_refresh_report_time(&report_time, &auto_stamp_);
      stamped = true;
    }
    // previous_button_states is updated before any send is attempted, so a change that cannot be
    // sent is not tried again on the next pass.
    previous_button_states[i] = states[i];
    // Without a connection or a type the loop still runs to the end, so the remembered states keep
    // following the input while the result becomes -1.
    if (connection == nullptr || change_message_type < 0) {
      result = -1;
      continue;
    }
    char buf[8];
    dulo_encode_button_change(buf, i, states[i]);
    if (connection->pack_message(sizeof buf, report_time, change_message_type, sender_id, buf,
                                 dulo_CONNECTION_RELIABLE) != 0) {
      dulo_diagnostic("dulo_Button: cannot write message from %s: tossing\n", device_name());
      result = -1;
    }
  }
  return result;
}

int dulo_Button::send_states(const unsigned char *states) {
  int n = count();
  // Raw bytes are copied unnormalised; the later comparisons go through down(), so a stored 2
  // still matches a 1.
  std::memcpy(previous_button_states, states, static_cast<size_t>(n));
  dulo_refresh_report_time(&report_time, &auto_stamp_);
  if (connection == nullptr || states_message_type < 0) return -1;
  char buf[dulo_BUTTON_MAX_PAYLOAD];
  dulo_int32 len = dulo_encode_button_states(buf, n, states);
  if (connection->pack_message(static_cast<dulo_uint32>(len), report_time, states_message_type,
                               sender_id, buf, dulo_CONNECTION_RELIABLE) != 0) {
    dulo_diagnostic("dulo_Button: cannot write message from %s: tossing\n", device_name());
    return -1;
  }
  return 0;
}

int dulo_Button::report_changes() { return send_changes(button_states); }

int dulo_Button::report_states() { return send_states(button_states); }

// The call is virtual, so a filter answers a ping with its filtered states.
void dulo_Button::ping_report(void *userdata) {
  static_cast<dulo_Button *>(userdata)->report_states();
}

// ---- the filter

dulo_Button_Filter::dulo_Button_Filter(const char *name, dulo_Connection *c)
    : dulo_Button(name, c) {
  // Without a connection the alert type stays -1 and send_alert() does nothing.
  if (connection != nullptr) alert_message_type = connection->register_message_type(kAlertType);
}

int dulo_Button_Filter::button_mode(int button) const {
  if (button < 0 || button >= dulo_MAX_BUTTONS || !toggle_[button]) return dulo_BUTTON_MOMENTARY;
  return toggled_state_[button] ? dulo_BUTTON_TOGGLE_ON : dulo_BUTTON_TOGGLE_OFF;
}

void dulo_Button_Filter::send_alert() {
  // Nothing is sent unless alerts are on and the alert type was registered.
  if (!alerts_ || connection == nullptr || alert_message_type < 0) return;
  char buf[dulo_BUTTON_MAX_PAYLOAD];
  const dulo_int32 len = dulo_encode_button_states(buf, count(), filtered_);
  // The alert takes the current time, not report_time, and carries filtered_ in the "Button
  // States" form.
  if (connection->pack_message(static_cast<dulo_uint32>(len), now(), alert_message_type, sender_id,
                               buf, dulo_CONNECTION_RELIABLE) != 0) {
    dulo_diagnostic("dulo_Button_Filter: cannot send the toggle alert\n");
  }
}

void dulo_Button_Filter::set_momentary(int button) {
  if (button >= 0 && button < dulo_MAX_BUTTONS) toggle_[button] = false;
}

// Out-of-range buttons are ignored rather than reported.
void dulo_Button_Filter::set_toggle(int button, int default_state) {
  if (button < 0 || button >= dulo_MAX_BUTTONS) return;
  toggle_[button] = true;
  toggled_state_[button] = default_state != 0 ? 1 : 0;
  // Seeding last_raw_ with the current raw state keeps a button held down at this moment from
  // counting as a press on the next pass.
  last_raw_[button] = button_states[button];
}

void dulo_Button_Filter::set_all_momentary() {
  for (int i = 0; i < dulo_MAX_BUTTONS; ++i) set_momentary(i);
}

void dulo_Button_Filter::set_all_toggle(int default_state) {
  for (int i = 0; i < dulo_MAX_BUTTONS; ++i) set_toggle(i, default_state);
}

// Only buttons below count() are touched. For a toggle starting off, raw 1, 0, 1, 1, 0, 1 gives
// filtered 1, 1, 0, 0, 0, 1: it flips only when the raw state goes from up to down.
bool dulo_Button_Filter::apply_toggles() {
  bool flipped = false;
  for (int i = 0; i < count(); ++i) {
    if (!toggle_[i]) {
      filtered_[i] = button_states[i];
      continue;
    }
    if (down(button_states[i]) && !down(last_raw_[i])) {
      toggled_state_[i] ^= 1;
      flipped = true;
    }
    last_raw_[i] = button_states[i];
    filtered_[i] = toggled_state_[i];
  }
  return flipped;
}

// The alert is sent after the change messages, so it reflects what was just reported.
int dulo_Button_Filter::report_changes() {
  const bool flipped = apply_toggles();
  const int result = send_changes(filtered_);
  if (flipped) send_alert();
  return result;
}

int dulo_Button_Filter::report_states() {
  const bool flipped = apply_toggles();
  const int result = send_states(filtered_);
  if (flipped) send_alert();
  return result;
}

// ---- servers

dulo_Button_Server::dulo_Button_Server(const char *name, dulo_Connection *c, int num_buttons)
    : dulo_Button_Filter(name, c) {
  // Unlike set_button, this clamps silently, so a requested count above the limit yields a
  // 256-button server.
  button_count =
      num_buttons < 0 ? 0 : (num_buttons > dulo_MAX_BUTTONS ? dulo_MAX_BUTTONS : num_buttons);
}

int dulo_Button_Server::set_button(int button, int new_state) {
  // The check is against button_count rather than the array size, so a 4-button server refuses
  // button 4.
  if (button < 0 || button >= button_count) return -1;
  button_states[button] = new_state != 0 ? 1 : 0;
  return 0;
}

void dulo_Button_Server::mainloop() {
  server_mainloop();
  // Runs the filter's report_changes, so toggles apply to the states set_button wrote.
  report_changes();
}

dulo_Button_Example_Server::dulo_Button_Example_Server(const char *name, dulo_Connection *c,
                                                       int num_buttons, double rate)
    : dulo_Button_Filter(name, c), rate_(rate) {
  button_count =
      num_buttons < 0 ? 0 : (num_buttons > dulo_MAX_BUTTONS ? dulo_MAX_BUTTONS : num_buttons);
}

void dulo_Button_Example_Server::mainloop() {
  server_mainloop();
  // A rate of zero or less turns the flipping off while the base is still serviced.
  if (rate_ <= 0) return;
  // Flips only when the interval derived from rate_ has elapsed, as tracked in next_flip_.
  if (!dulo_report_due(&next_flip_, dulo_report_interval_msecs(rate_), dulo_deadline_now())) return;
  // Every button inverts, so every button produces one change per flip, in index order.
  for (int i = 0; i < count(); ++i) button_states[i] = button_states[i] != 0 ? 0 : 1;
  report_time = now();
  report_changes();
}

// ---- the client

dulo_Button_Remote::dulo_Button_Remote(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // If init fails, no handlers are registered and no ping is sent.
  if (init() != 0) return;
  // Handlers are filtered by sender_id, so only this device's messages reach them.
  register_autodeleted_handler(change_type_, handle_change, this, sender_id);
  register_autodeleted_handler(states_type_, handle_states, this, sender_id);
  // The ping makes the device send its full states, which is how a client that joins late learns
  // them.
  ping_on_connect();
}

int dulo_Button_Remote::register_types() {
  change_type_ = connection->register_message_type(kChangeType);
  states_type_ = connection->register_message_type(kStatesType);
  return change_type_ >= 0 && states_type_ >= 0 ? 0 : -1;
}

int dulo_Button_Remote::register_change_handler(void *userdata, dulo_BUTTONCHANGEHANDLER handler) {
  return change_handlers_.register_handler(userdata, handler);
}

int dulo_Button_Remote::unregister_change_handler(void *userdata,
                                                  dulo_BUTTONCHANGEHANDLER handler) {
  return change_handlers_.unregister_handler(userdata, handler);
}

int dulo_Button_Remote::register_states_handler(void *userdata, dulo_BUTTONSTATESHANDLER handler) {
  return states_handlers_.register_handler(userdata, handler);
}

int dulo_Button_Remote::unregister_states_handler(void *userdata,
                                                  dulo_BUTTONSTATESHANDLER handler) {
  return states_handlers_.unregister_handler(userdata, handler);
}

void dulo_Button_Remote::malformed(const char *what, dulo_int32 len) {
  // Warns once per client object; later malformed messages are dropped without any diagnostic.
  if (warned_malformed_) return;
  warned_malformed_ = true;
  dulo_diagnostic("dulo_Button_Remote: dropped a malformed %s message from %s (%d bytes); "
               "further ones are dropped silently\n",
               what, device_name(), len);
}

int dulo_Button_Remote::handle_change(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Button_Remote *>(userdata);
  _dulo_BUTTONCB info;
  if (dulo_decode_button_change(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("button change", p.payload_len);
    // A malformed payload is dropped without reporting an error and never reaches the callback
    // lists.
    return 0;
  }
  // The stamp comes from the message header, that is, the device's report_time.
  info.report_time = p.msg_time;
  self->change_handlers_.call_handlers(info);
  return 0;
}

int dulo_Button_Remote::handle_states(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Button_Remote *>(userdata);
  _dulo_BUTTONSTATECB info;
  if (dulo_decode_button_states(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("button states", p.payload_len);
    return 0;
  }
  info.report_time = p.msg_time;
  self->states_handlers_.call_handlers(info);
  return 0;
}
