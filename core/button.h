// Buttons: the device base, the toggle filter, two servers and the client.
//
// Wire forms (big-endian):
//   "Button Change"  int32 button, int32 state (0 released, 1 pressed)   8 bytes
//   "Button States"  int32 count, then count int32 states                4 + 4 count bytes
// A device answers a ping with its states.
#ifndef DULO_CORE_BUTTON_H
#define DULO_CORE_BUTTON_H

#include <sys/time.h>

#include "core/base.h"
#include "core/callback_list.h"

const int dulo_MAX_BUTTONS = 256;
const dulo_int32 dulo_BUTTON_MAX_PAYLOAD = 4 + 4 * dulo_MAX_BUTTONS;

// Client records; the second name of each member is an alias.
struct _dulo_BUTTONCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 button_index; dulo_int32 button; };
  union { dulo_int32 pressed; dulo_int32 state; };
  // clang-format on
};
typedef void (*dulo_BUTTONCHANGEHANDLER)(void *userdata, const _dulo_BUTTONCB info);

struct _dulo_BUTTONSTATECB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 button_count; dulo_int32 num_buttons; };
  // clang-format on
  dulo_int32 states[dulo_MAX_BUTTONS];
};
typedef _dulo_BUTTONSTATECB _dulo_BUTTONSTATESCB;
typedef void (*dulo_BUTTONSTATESHANDLER)(void *userdata, const _dulo_BUTTONSTATECB info);

// Pure coders. Decoders read at most `len` bytes and fail (-1) on a short
// payload, a button outside 0 .. 255 or a negative count; a count above 256
// is cut to 256. States are reported as 0 or 1.
dulo_int32 dulo_encode_button_change(char *buf, dulo_int32 button, dulo_int32 state);
dulo_int32 dulo_encode_button_states(char *buf, dulo_int32 count, const unsigned char *states);
int dulo_decode_button_change(const char *buf, dulo_int32 len, _dulo_BUTTONCB *out);
int dulo_decode_button_states(const char *buf, dulo_int32 len, _dulo_BUTTONSTATECB *out);

// The device base. A driver sets button_count and button_states[] (0 or 1)
// and calls report_changes().
class dulo_Button : public dulo_BaseClass {
 public:
  dulo_Button(const char *name, dulo_Connection *c = nullptr);
  ~dulo_Button() override;

  int register_types() override;

  // Sends one change message for every button i < button_count whose state
  // differs from previous_button_states[i], then copies it there; stamped
  // with report_time (the current time while the owner never sets it). 0,
  // or -1 when a message cannot be sent.
  virtual int report_changes();
  // Sends the states of all button_count buttons and copies them to
  // previous_button_states. 0 or -1.
  virtual int report_states();

  unsigned char button_states[dulo_MAX_BUTTONS] = {};
  unsigned char previous_button_states[dulo_MAX_BUTTONS] = {};
  dulo_int32 button_count = 0;
  timeval report_time = {0, 0};
  dulo_int32 change_message_type = -1;
  dulo_int32 states_message_type = -1;

 protected:
  // report_changes() and report_states() over `states` instead of
  // button_states.
  int send_changes(const unsigned char *states);
  int send_states(const unsigned char *states);
  int count() const;

 private:
  static void ping_report(void *userdata);
  timeval auto_stamp_ = {0, 0};
};

// A button's mode in the filter, as button_mode() reads it.
const int dulo_BUTTON_MOMENTARY = 10;
const int dulo_BUTTON_TOGGLE_OFF = 20;
const int dulo_BUTTON_TOGGLE_ON = 21;

// A button device whose buttons may be toggles: a toggle changes its
// reported state on every press and ignores releases. Its report_changes()
// and report_states() report the filtered states (button_states stays what
// the driver wrote); dulo_Button::report_changes() bypasses the filter.
// Buttons start momentary.
//
// Alerts: with set_alerts(1), every report_changes() or report_states()
// that flips a toggle also sends one "Button Alert" message (the filtered
// states, in the "Button States" form) from this device; handlers on the
// same connection see it when the connection delivers its messages (a
// driver lights a lamp per toggle this way). Off at construction.
class dulo_Button_Filter : public dulo_Button {
 public:
  dulo_Button_Filter(const char *name, dulo_Connection *c = nullptr);

  // dulo_BUTTON_MOMENTARY, _TOGGLE_OFF or _TOGGLE_ON; momentary for a
  // button outside 0 .. dulo_MAX_BUTTONS - 1.
  int button_mode(int button) const;
  // Alerts on (non-zero) or off.
  void set_alerts(int on) { alerts_ = on != 0; }
  // The alert message type (-1 without a connection).
  dulo_int32 alert_message_type = -1;

  // Turn one button (or all) into a momentary or a toggle starting in
  // `default_state` (0 off, 1 on).
  void set_momentary(int button);
  void set_toggle(int button, int default_state = 0);
  void set_all_momentary();
  void set_all_toggle(int default_state = 0);

  int report_changes() override;
  int report_states() override;

 private:
  // Applies the toggles to the states; true when a toggle flipped.
  bool apply_toggles();
  void send_alert();
  bool alerts_ = false;
  bool toggle_[dulo_MAX_BUTTONS] = {};
  unsigned char toggled_state_[dulo_MAX_BUTTONS] = {};
  unsigned char last_raw_[dulo_MAX_BUTTONS] = {};
  unsigned char filtered_[dulo_MAX_BUTTONS] = {};
};

// A button device whose buttons the program sets.
class dulo_Button_Server : public dulo_Button_Filter {
 public:
  dulo_Button_Server(const char *name, dulo_Connection *c, int num_buttons = 1);

  // Sets a button (any non-zero state is pressed). 0, or -1 for a button
  // outside 0 .. button_count - 1.
  int set_button(int button, int new_state);
  int number_of_buttons() const { return button_count; }

  // Services the common base and sends the changes since the last pass.
  void mainloop() override;
};

// A test device: `rate` times a second every button flips.
class dulo_Button_Example_Server : public dulo_Button_Filter {
 public:
  dulo_Button_Example_Server(const char *name, dulo_Connection *c, int num_buttons = 1,
                             double rate = 1.0);
  void mainloop() override;

 private:
  double rate_;
  timeval next_flip_ = {0, 0};
};

// The client of a button device.
class dulo_Button_Remote : public dulo_BaseClass {
 public:
  dulo_Button_Remote(const char *name, dulo_Connection *c = nullptr);

  // 0, or -1 (null handler, no memory, or not registered).
  int register_change_handler(void *userdata, dulo_BUTTONCHANGEHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_BUTTONCHANGEHANDLER handler);
  int register_states_handler(void *userdata, dulo_BUTTONSTATESHANDLER handler);
  int unregister_states_handler(void *userdata, dulo_BUTTONSTATESHANDLER handler);

  void mainloop() override { client_mainloop(); }
  int register_types() override;

 private:
  static int handle_change(void *userdata, dulo_HANDLERPARAM p);
  static int handle_states(void *userdata, dulo_HANDLERPARAM p);
  void malformed(const char *what, dulo_int32 len);

  dulo_int32 change_type_ = -1;
  dulo_int32 states_type_ = -1;
  dulo_Callback_List<_dulo_BUTTONCB> change_handlers_;
  dulo_Callback_List<_dulo_BUTTONSTATECB> states_handlers_;
  bool warned_malformed_ = false;
};

#endif
